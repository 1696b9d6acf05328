// Upsampling of a low-resolution person mask to the size of a YUV frame, with
// the mask's transitions re-estimated along the frame's colour edges: inside a
// band around the transitions every pixel becomes a weighted mean of 20 sparse
// neighbours of the plainly upscaled mask, weighted by distance and by colour
// similarity in the frame; elsewhere the upscaled value stands.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "taskpool/task_pool.h"

// Width of the margins of the padded guide and mask: the farthest tap.
constexpr int32_t kJointBilateralBorder = 12;
constexpr int32_t kJointBilateralTapCount = 20;
// Colour distances run from 0 to 3 x 255.
constexpr int32_t kJointBilateralRangeEntries = 768;

struct JointBilateralTap {
  int32_t dx;
  int32_t dy;
};

// The neighbours, in order of dy, then dx: 4 x (i, j) for i, j in -3..3 with
// |i| + |j| of 1 or 2, or (|i|, |j|) of (3, 0), (0, 3) or (3, 3).
extern const JointBilateralTap kJointBilateralTaps[kJointBilateralTapCount];

// 1024 x exp(-0.005 c^2), rounded: the weight of colour distance c.
uint32_t JointBilateralRangeWeight(int32_t c);
// 1024 x exp(-0.02 (dx^2 + dy^2)), rounded: the weight of a tap's distance.
uint32_t JointBilateralSpatialWeight(const JointBilateralTap& tap);

// What the row tasks share. The guide and mask are the padded copies; the
// offsets of tap k are relative to a pixel's own sample in each plane.
struct JointBilateralJob {
  int32_t border;
  ImageDescriptor guide;
  ImageDescriptor* output;
  ImageDescriptor mask;
  ImageDescriptor* band;
  int32_t width;
  const int32_t* lumaOffsets;
  const int32_t* chromaOffsets;  // U plane (I420) or chroma pairs (NV12, NV21)
  const int32_t* vOffsets;       // V plane (I420); null for NV12 and NV21
  const int32_t* maskOffsets;
  int32_t uIndex;  // position of U, V within a chroma pair
  int32_t vIndex;
  const uint32_t* spatialWeights;
  const uint32_t* rangeTable;
};

// Output rows [range[0], range[1]) for an NV12/NV21 and an I420 guide.
void JointBilateralRowsNv(const JointBilateralJob* job, const int32_t range[2]);
void JointBilateralRowsPlanar(const JointBilateralJob* job, const int32_t range[2]);

// Rows [start, end) split into `count` stripes of nearly equal height.
struct JointBilateralStripes {
  int32_t start;
  int32_t end;
  int32_t count;
  const JointBilateralJob* job;
};

// The loop bodies: the rows of stripe `stripe` of a JointBilateralStripes.
void JointBilateralStripeNv(int32_t stripe, void* context);
void JointBilateralStripePlanar(int32_t stripe, void* context);

// Makes `dst` (gray, the guide's size, on mm) from `lowMask` (gray, any size)
// and `guide` (NV12, NV21 or I420 with even sides). The mask goes through a
// resize to a quarter (both sides multiples of 4 and the guide taller than
// the mask) or a half of the guide's size and back up; the joint-bilateral
// estimate runs on the image library's parallel loop, `pool` serves the
// resize, upscale and band widening. The reserved arguments are not read.
// Returns 0; kRefocusBadArgument for a null image, a mask that is not gray or
// an odd guide side; kRefocusUnsupported for another guide format;
// kRefocusNoMemory when the weight tables cannot be had; else the first
// failing step's result (dst may then hold a partial result). Every work image
// and table is released on every path.
int UpsampleMaskJointBilateral(MemMgr mm, TaskPool* pool, const ImageDescriptor* lowMask, const ImageDescriptor* guide,
                               int32_t reserved1, int32_t reserved2, ImageDescriptor* dst, float reserved3);
