// 16-bit depth or prior maps as 8-bit gray: the values other than 65535
// (which marks "no value" and maps to 255) are stretched from their minimum
// (0) to their maximum (255).
#pragma once

#include <cstdint>

#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// `count` little-endian 16-bit values at `src` to `count` bytes at `dst`,
// which may share the source's memory. Equal values map to 0; with no value
// other than 65535 every byte is 255. 0, or kRefocusNoMemory when the
// temporary copy cannot be had from `mm`.
int Depth16ToGray8(MemMgr mm, const uint8_t* src, uint8_t* dst, uint32_t count);

// The same over a whole 16-bit gray image into a gray image of its size, each
// read and written with its own pitch. kRefocusBadArgument for a missing
// plane, another format or size.
int Depth16ImageToGray8(MemMgr mm, const ImageDescriptor* src, ImageDescriptor* dst);
