// Edge-preserving smoothing of an 8-bit plane by its own edges: the domain
// transform in its normalised-convolution form. Every row and then every
// column is box-averaged in a transformed coordinate in which the step from a
// sample to its neighbour counts 1 + (sigmaS / sigmaR) x their difference,
// so strong edges of the plane stop the smoothing while flat areas are
// averaged over about 2 x sigmaS x sqrt(3) samples.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "qvx/mat.h"
#include "taskpool/task_pool.h"

// Bands of rows each pass is split into.
constexpr int32_t kDomainTransformBands = 8;

// The box radius of iteration i (1 to iterations): sigmaS x sqrt(3) x
// 2^(iterations - i) / sqrt(4^iterations - 1), times sqrt(3), rounded half
// up, in single precision. 0 when that is below 0 or not a number; at most
// 2^32, which already spans every coordinate.
int64_t DomainTransformRadius(float sigmaS, int32_t iterations, int32_t i);

// Smooths `plane` (8-bit, one channel) in place with `iterations` row and
// column passes; the coordinates are built even when there are none. Returns
// 0; kRefocusBadArgument, with the plane untouched, when sigmaS / sigmaR is
// not a positive whole number (sigmaR 0 among them), when the plane is not
// 8-bit with one channel, or when the longer side times (1 + 255 x the ratio)
// exceeds 2^32 - 1, so that the 32-bit coordinates could wrap;
// kRefocusNoMemory, untouched too, when the block of band records and band
// scratch cannot be had from the heap. The work planes are matrices of the
// image library, which reports their allocation failures its own way.
//
// With a pool every pass runs in kDomainTransformBands bands on its workers
// (a band it refuses runs on the calling thread); the result does not depend
// on the pool.
int DomainTransformFilter(TaskPool* pool, qvx::Mat& plane, float sigmaS, float sigmaR, int32_t iterations);

// DomainTransformFilter over plane 0 of `gray` (width x height samples at
// pitch 0; the format is not read). kRefocusBadArgument also for a null image
// or plane, or a pitch below the width; an image with a side below 1 is left
// as it is.
int DomainTransformSmoothPlane(TaskPool* pool, ImageDescriptor* gray, float sigmaS, float sigmaR, int32_t iterations);
