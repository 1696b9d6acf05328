// Records and frames for the engine's operation tests: configurations, face
// lists as a host object keeps them, per-frame parameters and YUV frames.
#pragma once

#include <cstdint>
#include <cstring>

#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/refocus_records.h"

namespace enginetest {

// A configuration without networks, the algorithm objects' flags otherwise.
inline RefocusConfig BareNetworkConfig(uint32_t flags = 0x18000) {
  RefocusConfig config{};
  config.flags = flags;
  config.runParamAC = 1;
  config.runParamBD = 4;
  return config;
}

// The video object's configuration: network A only, worker period 5.
inline RefocusConfig PreviewConfig(int32_t modelId, SegSetupFn setup, uint32_t flags = 0x18000) {
  RefocusConfig config = BareNetworkConfig(flags);
  config.modelIdA = modelId;
  config.setupA = setup;
  config.workerPeriod = 5;
  return config;
}

// The still-image object's configuration: network B only.
inline RefocusConfig StillConfig(int32_t modelId, SegSetupFn setup, uint32_t flags = 0x18000) {
  RefocusConfig config = BareNetworkConfig(flags);
  config.modelIdB = modelId;
  config.setupB = setup;
  return config;
}

// A face list as a host object holds it, with its face record.
struct Faces {
  int32_t flags[kRefocusMaxFaces] = {};
  int32_t orient[kRefocusMaxFaces] = {};
  FaceRect rects[kRefocusMaxFaces] = {};
  FaceList list{};
  RefocusFaceInfo info{};

  explicit Faces(int32_t count = 0, FaceRect rect = {0, 0, 0, 0}, int32_t orientation = 1) {
    for (int32_t i = 0; i < kRefocusMaxFaces; ++i) {
      flags[i] = i < count ? 1 : 0;
      orient[i] = orientation;
      rects[i] = rect;
    }
    list = FaceList{count, flags, orient, rects, 0};
    info.pFaceList = &list;
    info.imgOrient = orientation;
  }
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;
  RefocusFaceInfo* get() { return &info; }
};

inline RefocusParam RenderParam(float strength = 1.0f) {
  RefocusParam param{};
  param.refocusType = kRefocusTypeRender;
  param.blurParam.fStrength = strength;
  param.qualityMode = 3;
  return param;
}

inline RefocusParam BlendParam(const ImageDescriptor* rendered) {
  RefocusParam param{};
  param.refocusType = kRefocusTypeMaskBlend;
  param.blendParam.rendered = rendered;
  return param;
}

// Every luma byte `luma`, every chroma byte 128.
inline void FillFlat(ImageDescriptor* image, uint8_t luma) {
  const int32_t rows[3] = {image->height, image->height / 2, image->height / 2};
  for (int p = 0; p < 3; ++p) {
    if (!image->plane[p]) continue;
    std::memset(image->plane[p], p == 0 ? luma : 128, static_cast<size_t>(image->pitch[p]) * rows[p]);
  }
}

}  // namespace enginetest
