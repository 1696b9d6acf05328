// The still job in OpenCV, the peer of the engine's and the still object's
// benchmarks: from an NV21 frame to BGR, the half frame, the still network's
// mask (model 5 as the build converts it, through OpenCV DNN), ximgproc's
// guided filter against the half frame, a disc blur of the half frame
// through cv::filter2D at the radius of the engine's Simple path at strength
// 1.0, the blend at half size, doubled and blended with the full frame, back
// to NV21.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "platform/image_descriptor.h"

namespace stillpeer {

class OpenCvStill {
 public:
  // For frames of width x height; builds the network once per process.
  OpenCvStill(int32_t width, int32_t height);
  // One still: `frame` (NV21) into `out` (width x height x 3 / 2 bytes,
  // NV21); the subject's share of the refined mask.
  double Run(const ImageDescriptor& frame, std::vector<uint8_t>* out);
  int radius() const { return radius_; }

 private:
  int32_t width_, height_;
  int radius_;
  cv::Mat disc_;  // the lens aperture: a filled disc of radius_, normalised
};

}  // namespace stillpeer
