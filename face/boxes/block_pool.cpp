/*
 * Hands out pieces by moving a cursor through the current block, and starts another block when a
 * piece does not fit. Each block begins with a pointer to the block taken before it, so release
 * can walk from the newest to the oldest without a separate table.
 */
#include "face/boxes/block_pool.h"

#include <cstring>

namespace {

uint8_t* PreviousBlock(const uint8_t* block) {
  uint8_t* prev;
  std::memcpy(&prev, block, sizeof(prev));
  return prev;
}

}  // namespace

static_assert(sizeof(uint8_t*) <= kBlockPoolLinkBytes, "a block link must fit in the link bytes");

BlockPool* BlockPoolCreate(int32_t blockSize, MemMgr mgr) {
  if (blockSize <= 0) blockSize = kBlockPoolDefaultBlockSize;
  // Keeps the rounding below from overflowing; a size of 100 becomes 104.
  if (blockSize > INT32_MAX - 7) return nullptr;
  blockSize = (blockSize + 7) & ~7;
  if (static_cast<size_t>(blockSize) <= kBlockPoolLinkBytes) return nullptr;
  auto* pool = static_cast<BlockPool*>(NuMemAlloc(mgr, sizeof(BlockPool)));
  if (pool == nullptr) return nullptr;
  NuMemSet(pool, 0, sizeof(BlockPool));
  pool->blockSize = blockSize;
  return pool;
}

void BlockPoolRelease(BlockPool** pool, MemMgr mgr) {
  if (pool == nullptr || *pool == nullptr) return;
  uint8_t* block = (*pool)->chain;
  while (block != nullptr) {
    // The link lies inside the block, so it must be read before the block is freed.
    uint8_t* prev = PreviousBlock(block);
    NuMemFree(mgr, block);
    block = prev;
  }
  NuMemFree(mgr, *pool);
  *pool = nullptr;
}

void* BlockPoolTake(BlockPool* pool, size_t bytes, MemMgr mgr) {
  if (pool == nullptr) return nullptr;
  const size_t usable = static_cast<size_t>(pool->blockSize) - kBlockPoolLinkBytes;
  // Tested before rounding, so a huge request cannot wrap. The usable size is itself a multiple of
  // 8, so the rounded piece still fits.
  if (bytes > usable) return nullptr;
  const size_t piece = BlockPoolPieceSize(bytes);
  if (pool->block == nullptr || piece > static_cast<size_t>(pool->bytesLeft)) {
    auto* block = static_cast<uint8_t*>(NuMemAlloc(mgr, static_cast<size_t>(pool->blockSize)));
    // The pool is unchanged up to here, so a failed call leaves the current block usable.
    if (block == nullptr) return nullptr;
    std::memcpy(block, &pool->chain, sizeof(pool->chain));
    pool->chain = block;
    pool->block = block;
    pool->cursor = block + kBlockPoolLinkBytes;
    pool->bytesLeft = static_cast<int32_t>(usable);
  }
  void* out = pool->cursor;
  pool->cursor += piece;
  pool->bytesLeft -= static_cast<int32_t>(piece);
  return out;
}
