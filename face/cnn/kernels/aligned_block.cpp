/*
 * Makes 16-byte-aligned blocks out of raw heap blocks: the request is enlarged, the start is moved
 * up with the raw address noted before it, and freeing reads that note to get back the address the
 * heap knows.
 */
#include "face/cnn/kernels/aligned_block.h"

#include <cstring>

namespace {

// The start lies at least this far past the raw address, so that the word
// before it is inside the raw block.
constexpr uintptr_t kHeaderBytes = 4;
// Covers the largest shift, 4 + 15 = 19 bytes.
constexpr uint32_t kExtraBytes = 20;

}  // namespace

uint32_t AlignedBlockRequest(uint32_t bytes) {
  if (bytes > UINT32_MAX - kExtraBytes) return 0;
  return bytes + kExtraBytes;
}

void* AlignedBlockStart(void* raw) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  // A raw address ending in hex C moves up by 4, one ending in D by 19.
  const uintptr_t start = (address + kHeaderBytes + 15) & ~uintptr_t{15};
  const uint32_t low = static_cast<uint32_t>(address);
  char* p = static_cast<char*>(raw) + (start - address);
  std::memcpy(p - kHeaderBytes, &low, sizeof low);
  return p;
}

void* AlignedBlockRaw(void* start) {
  uint32_t low;
  std::memcpy(&low, static_cast<char*>(start) - kHeaderBytes, sizeof low);
  // Unsigned 32-bit subtraction gives the right gap even if the low word wrapped between the two
  // addresses.
  const uint32_t gap = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start)) - low;
  return static_cast<char*>(start) - gap;
}

void* AlignedMalloc16(uint32_t n) {
  const uint32_t request = AlignedBlockRequest(n);
  if (request == 0) return nullptr;
  void* raw = NuMemAlloc(nullptr, request);
  return raw ? AlignedBlockStart(raw) : nullptr;
}

void AlignedFree16(void* p) {
  if (p) NuMemFree(nullptr, AlignedBlockRaw(p));
}
