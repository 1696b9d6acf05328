// Putting the sharp source back into a rendered image where a level map says
// the blur is low. The map is an 8-bit gray image of the image's size, or of
// half its size when its width differs from the image's.
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "taskpool/task_pool.h"

struct LevelBlendBand {
  int32_t index;  // band number, not read by the task
  const ImageDescriptor* src;
  const ImageDescriptor* levelMap;
  ImageDescriptor* dst;
  int32_t threshold;
  int32_t rowStart;  // image rows
  int32_t rowEnd;    // exclusive
  int32_t mode;
};

struct RestoreSharpBand {
  int32_t index;  // band number, not read by the task
  const ImageDescriptor* src;
  const ImageDescriptor* levelMap;
  ImageDescriptor* dst;
  int32_t threshold;
  int32_t rowStart;  // image rows
  int32_t rowEnd;    // exclusive
};

// Plane 0: where the level m is at most max(threshold, 1) dst becomes src;
// above it, with `mode` non-zero, dst = (dst x m + src x (256 - m)) >> 8, with
// mode 0 dst stays. A half-size map decides for 2x2 blocks. At most 16 bands.
void LevelBlend(TaskPool* pool, int32_t bands, const ImageDescriptor* src, const ImageDescriptor* levelMap,
                int32_t threshold, int32_t mode, ImageDescriptor* dst);

// Copies src's luma, and the chroma of NV12, NV21 and I420, into dst where
// the level is at most max(threshold, 1); four bands.
void RestoreSharpPixels(TaskPool* pool, const ImageDescriptor* src, const ImageDescriptor* levelMap, int32_t threshold,
                        ImageDescriptor* dst);

void LevelBlendRows(const ImageDescriptor* src, const ImageDescriptor* levelMap, ImageDescriptor* dst,
                    int32_t threshold, int32_t rowStart, int32_t rowEnd, int32_t mode);
void RestoreSharpRows(const ImageDescriptor* src, const ImageDescriptor* levelMap, ImageDescriptor* dst,
                      int32_t threshold, int32_t rowStart, int32_t rowEnd);

void LevelBlendTask(void* band);
void RestoreSharpTask(void* band);
