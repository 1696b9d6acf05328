// What both algorithm objects check and keep around a frame: the host's
// images, the work image the engine writes into when the host's destination
// is its source, and the per-frame face record of the engine.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "quorvel/records.h"
#include "refocus/refocus_records.h"

// 0; 3 for a format other than YUYV, I420, YV12, NV12 and NV21; 2 for planes
// that cannot be read as the format says (missing, pitches shorter than a
// row, sides below 1).
int32_t CheckFrameSource(const ImageDescriptor& src);

// 0, or 2 unless `dst` has the source's format and size and planes that can
// be written as that format says.
int32_t CheckFrameDestination(const ImageDescriptor& src, const ImageDescriptor& dst);

// Whether the host's destination shares a plane with its source, so that the
// engine must write elsewhere first.
bool SharesPlanes(const quorvel::ImageDescriptor& src, const quorvel::ImageDescriptor& dst);

// Keeps `workImage` in the source's format, size and pitches, remade only
// when one of them changes: 0, or 4 (with workImage empty) without memory.
int32_t PrepareWorkImage(const ImageDescriptor& src, ImageDescriptor* workImage);

// Keeps `image` a gray image of width x height, remade only when its size
// changes and cleared when new: 0, or 4 (empty) without memory.
int32_t PrepareGrayImage(int32_t width, int32_t height, ImageDescriptor* image);

// The engine's face record of a frame: the whole frame as region, the
// frame's orientation, the object's face list.
RefocusFaceInfo FrameFaceInfo(const ImageDescriptor& src, int32_t orientation, FaceList* faces);
