// The frame, or a smaller copy of it, as packed BGR at another size in one
// pass: luma (or each BGR channel) bilinear with 7-bit weights, the chroma of
// each pair of output columns the rounded mean of the source samples nearest
// to the luma samples it uses, and the engine's Q14 YUV to BGR rule. No
// intermediate YUV image is made and the chroma is never weighted.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Writes dstWidth x dstHeight BGR pixels (B, G, R; rows dstPitch bytes apart)
// from a BGR, YUYV, NV12, NV21 or I420 source. At equal sizes a BGR source is
// copied and a YUYV source converted directly; every other case takes one
// work block of `mm`.
// kRefocusUnsupported for another source format; kRefocusBadArgument for a
// null pointer or plane, a side below 1, an odd dstWidth from a YUV source
// (output pairs share one chroma value), a source CheckImage refuses, a
// dstPitch below 3 x dstWidth, or a source row of more than 65536 bytes or
// more than 65536 rows (the sample tables are 16-bit); kRefocusNoMemory when
// the work block cannot be had. Nothing is written on failure.
int ResizeToBgr(MemMgr mm, const ImageDescriptor* src, uint8_t* dst, int32_t dstWidth, int32_t dstHeight,
                int32_t dstPitch);
