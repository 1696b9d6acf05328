// The host's records (quorvel/records.h) as the modules underneath take
// them. The public header keeps its own definitions so that a host needs no
// internal header; the layouts are the same, which the checks below pin.
#pragma once

#include <cstddef>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/module_version.h"
#include "quorvel/records.h"

static_assert(sizeof(quorvel::ImageDescriptor) == sizeof(ImageDescriptor) &&
                  offsetof(quorvel::ImageDescriptor, plane) == offsetof(ImageDescriptor, plane) &&
                  offsetof(quorvel::ImageDescriptor, pitch) == offsetof(ImageDescriptor, pitch),
              "the host's image record is the modules' image record");
static_assert(sizeof(quorvel::FaceRect) == sizeof(FaceRect), "the host's face rectangle is the modules'");
static_assert(offsetof(quorvel::FaceInput, rect) == 44, "FaceInput's rectangles start at byte 44");
static_assert(sizeof(quorvel::ModuleVersion) == sizeof(ModuleVersion), "one version record");

inline ImageDescriptor FromHost(const quorvel::ImageDescriptor& image) {
  ImageDescriptor d;
  d.format = image.format;
  d.width = image.width;
  d.height = image.height;
  for (int i = 0; i < 4; ++i) {
    d.plane[i] = image.plane[i];
    d.pitch[i] = image.pitch[i];
  }
  return d;
}

inline quorvel::ImageDescriptor ToHost(const ImageDescriptor& image) {
  quorvel::ImageDescriptor d;
  d.format = image.format;
  d.width = image.width;
  d.height = image.height;
  for (int i = 0; i < 4; ++i) {
    d.plane[i] = image.plane[i];
    d.pitch[i] = image.pitch[i];
  }
  return d;
}

inline FaceRect FromHost(const quorvel::FaceRect& r) { return FaceRect{r.left, r.top, r.right, r.bottom}; }
