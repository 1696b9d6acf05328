// The library's two exported entry points.
#include <new>

#include "interface/algorithm_modules.h"
#include "interface/bokeh_image_algorithm.h"
#include "interface/bokeh_video_algorithm.h"
#include "quorvel/quorvel.h"

extern "C" {

// The reserved argument must be 0. The out pointer is written only on success, and the reference
// added then belongs to the caller.
QUORVEL_EXPORT int32_t Create_Quorvel_Image_Algorithm(uint32_t reserved, quorvel::ImageAlgorithm** out) {
  if (reserved != 0 || !out) return quorvel::kResultBadArgument;
  // With std::nothrow a failed allocation yields null and becomes a result code, instead of a
  // bad_alloc leaving through the C interface.
  auto* object = new (std::nothrow) BokehImageAlgorithm(&RealAlgorithmModules());
  if (!object) return quorvel::kResultNoMemory;
  *out = object;
  (*out)->AddRef();
  return quorvel::kResultOk;
}

// Follows the same argument and reference rules as the image entry point.
QUORVEL_EXPORT int32_t Create_Quorvel_Video_Algorithm(uint32_t reserved, quorvel::VideoAlgorithm** out) {
  if (reserved != 0 || !out) return quorvel::kResultBadArgument;
  auto* object = new (std::nothrow) BokehVideoAlgorithm(&RealAlgorithmModules());
  if (!object) return quorvel::kResultNoMemory;
  *out = object;
  (*out)->AddRef();
  return quorvel::kResultOk;
}

}  // extern "C"
