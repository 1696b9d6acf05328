// 16-byte-aligned blocks whose raw address is kept in the word just before
// the block. The word holds the low 32 bits of the raw address (all of it on
// 32-bit targets); the raw address is rebuilt from the block's own address,
// which lies 4 to 19 bytes past it.
#pragma once

#include <cstdint>

#include "platform/nu_mem.h"

// Bytes to ask for so that `bytes` usable bytes follow the aligned start;
// 0 when that count does not fit in 32 bits.
uint32_t AlignedBlockRequest(uint32_t bytes);

// The aligned start inside a raw block of AlignedBlockRequest bytes, with the
// raw address recorded before it.
void* AlignedBlockStart(void* raw);

// The raw address recorded before an aligned start.
void* AlignedBlockRaw(void* start);

// A block of at least n bytes from the C heap (the general heap of the
// platform layer), 16-byte aligned, not cleared; null when none is to be had.
// The CPU kernels take all their scratch from here.
void* AlignedMalloc16(uint32_t n);

// Frees a block of AlignedMalloc16; null is ignored.
void AlignedFree16(void* p);
