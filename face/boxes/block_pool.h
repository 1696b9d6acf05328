// A small pool that cuts pieces from blocks of one size taken from a memory
// manager, and gives all of them back at once. The face modules' candidate
// lists take their headers and pages from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nu_mem.h"

constexpr int32_t kBlockPoolDefaultBlockSize = 8064;
// The first bytes of every block hold the link to the previous block.
constexpr size_t kBlockPoolLinkBytes = 8;

struct BlockPool {
  int32_t blockSize;  // bytes of each block, a multiple of 8
  uint8_t* block;     // the current block, null before the first
  uint8_t* cursor;    // next free byte of the current block
  int32_t bytesLeft;  // bytes from cursor to the end of the current block
  uint8_t* chain;     // the newest block; each block's first word links to the one before
};

// A pool of blocks of blockSize bytes (0 or below: 8064), rounded up to a
// multiple of 8; null when the record cannot be had or the size is too
// small to hold the links.
BlockPool* BlockPoolCreate(int32_t blockSize, MemMgr mgr);

// Frees every block and the record, and sets *pool to null. Null is ignored.
void BlockPoolRelease(BlockPool** pool, MemMgr mgr);

// A piece of `bytes` rounded up to a multiple of 8, 8-byte aligned and not
// cleared, from the current block or a new one; null when `bytes` does not
// fit in a block less its links or no block can be had.
void* BlockPoolTake(BlockPool* pool, size_t bytes, MemMgr mgr);

// Rounds a piece size up to the pool's granularity.
constexpr size_t BlockPoolPieceSize(size_t bytes) { return (bytes + 7) & ~size_t{7}; }
