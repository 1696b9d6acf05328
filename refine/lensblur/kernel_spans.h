// Spans of a lens blur kernel while it is being built, and their conversion
// into the kernel's corner offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/heap_allocator.h"
#include "refine/lensblur/lens_kernel.h"

// Pixels (x .. x + w - 1, y .. y + h - 1) of the kernel's mask square, whose
// centre is (radius, radius).
struct KernelSpan {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
};

using SpanList = std::vector<KernelSpan, HeapAllocator<KernelSpan>>;

// Whether a kernel can be built for these values: channels 1 or 3, a radius of
// at least 0, and every offset and the area within 32 bits.
bool KernelArgumentsValid(const BlurKernel* kernel, int32_t stride, int32_t channels, int32_t radius);

// Empties the lists and sets radius, channels and a zero area.
void ResetKernel(BlurKernel* kernel, int32_t channels, int32_t radius);

// Appends the bounds and the corner offsets of every span, in order.
void AppendSpanOffsets(BlurKernel* kernel, const SpanList& spans, int32_t stride);
