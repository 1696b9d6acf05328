// Turning a packed 8-bit picture into the float planes a network takes: a
// fixed-point bilinear resize of packed pictures and the interleaved-to-planar
// conversion with channel reordering. Their caller is the GPU network's Input
// layer.
#pragma once

#include <cstdint>

// Destination of ImageToPlanarFloat; plane k starts at planes + k * planeStride.
// rank, packedId and channels belong to the caller and are not read here.
struct PlanarFloatImage {
  int32_t rank;
  uint32_t packedId;
  int32_t channels;
  int32_t height;
  int32_t width;
  int32_t planeStride;  // floats from one plane to the next
  float* planes;
};

// Result codes of the two routines.
constexpr int32_t kFaceInputNullImage = 610;
constexpr int32_t kFaceInputNoWorkMemory = 611;
constexpr int32_t kFaceInputBadChannels = 612;
constexpr int32_t kFaceInputNoPlanes = 578;
constexpr int32_t kFaceInputSizeMismatch = 580;

// Bilinear resize of a packed picture of 1, 3 or 4 bytes per pixel (rows of
// width * channels bytes, no gaps) with weights in 11-bit fixed point.
// 0 on success; 610 for a null picture or a side below 1; 612 (after printing
// a line to standard output) for another channel count; 611 when the work
// arrays cannot be allocated. A source side of 1 replicates its only pixel.
int32_t ResizeBilinearU8Fixed(const uint8_t* src, int32_t channels, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                              int32_t dstWidth, int32_t dstHeight);

// Spreads width * height interleaved pixels into float planes (values 0..255)
// as the layout code says (low half: source order, high half: plane order).
// 0 on success and for a code it does not know (nothing written); 580 when the
// record's size differs from width and height; 578 when it has no planes.
int32_t ImageToPlanarFloat(const uint8_t* src, int32_t width, int32_t height, int32_t layoutCode,
                           PlanarFloatImage* dst);
