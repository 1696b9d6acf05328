// The Quorvel portrait library: synthetic shallow depth of field for
// single-camera pictures. A host creates an algorithm object here, then
// calls Init, SetParam, (LoadResource,) Process for each frame, Uninit and
// Release.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include <cstdint>

#include "quorvel/image_algorithm.h"
#include "quorvel/records.h"
#include "quorvel/video_algorithm.h"

#if defined(_WIN32)
#define QUORVEL_EXPORT
#else
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// A new still-image object with one reference into *out. 0;
// kResultBadArgument for a non-zero `reserved` or a null `out` (nothing is
// made, *out untouched); kResultNoMemory.
QUORVEL_EXPORT int32_t Create_Quorvel_Image_Algorithm(uint32_t reserved, quorvel::ImageAlgorithm** out);

// A new video object, as Create_Quorvel_Image_Algorithm.
QUORVEL_EXPORT int32_t Create_Quorvel_Video_Algorithm(uint32_t reserved, quorvel::VideoAlgorithm** out);

}  // extern "C"

#endif  // QUORVEL_QUORVEL_H
