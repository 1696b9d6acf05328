// Lens blur kernels: the pixels of the lens aperture inside the (2r+1) x (2r+1)
// square around an output pixel, as a list of axis-aligned rectangles (spans)
// whose sums are read from integral images with four lookups each.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/heap_allocator.h"
#include "qvx/mat.h"

// A growable list of the kernel; growing it when the heap is exhausted throws
// std::bad_alloc.
using KernelList = std::vector<int32_t, HeapAllocator<int32_t>>;

struct BlurKernel {
  int32_t radius = 0;
  // Pixels covered by all spans together.
  int32_t area = 0;
  // Per span: top dy, bottom dy (exclusive), left dx, right dx (exclusive),
  // relative to the centre pixel.
  KernelList bounds;
  // Per span: the top-left, top-right, bottom-left and bottom-right corner
  // cells relative to the centre's cell, in an integral image with one value
  // per pixel. A span's sum is cell 4 - cell 3 - cell 2 + cell 1.
  KernelList weightOffsets;
  // The same corners in an integral image with `channels` interleaved values
  // per pixel.
  KernelList valueOffsets;
  // 1 (a plane) or 3 (interleaved BGR).
  int32_t channels = 0;
};

// The default kernel: a filled disc of `radius`, with rim pixels that widen
// the axis ends and fill the diagonals of the small discs (radius 3 to 6),
// rows of equal extent merged into taller spans. `stride` is the number of
// values in one row of the value integral image (its width in pixels times
// `channels`). The lists are cleared first. Returns `kernel`, or null without
// touching it when kernel is null, channels is not 1 or 3, the radius is
// negative, or the offsets would not fit 32 bits. Throws the image library's
// error when the drawing mask cannot be allocated, std::bad_alloc when a list
// cannot grow.
BlurKernel* BuildDiscKernel(BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius);

// The kernel of a custom aperture: `shape` (8-bit, one channel) is shrunk to
// the kernel square by pixel-area means and every horizontal run of pixels at
// or above `shapeThreshold` becomes a span of one row. A null shape, or one
// without data, gives the default disc. Returns `kernel`, or null for the bad
// arguments of BuildDiscKernel and for a shape of another type.
BlurKernel* BuildBlurKernel(BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius, const qvx::Mat* shape,
                            int32_t shapeThreshold);
