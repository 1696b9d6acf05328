// Memory managers over caller-supplied blocks, and the memory functions that
// every subsystem allocates through (the base platform library's interface).
#pragma once

#include <cstddef>

extern "C" {

// Opaque handle of a memory manager. A null handle stands for the general heap.
typedef struct NuMemManager* MemMgr;

// Builds a manager that serves allocations from [block, block + size). The
// manager's own bookkeeping lives inside the block. Null when the block is null
// or too small to hold the bookkeeping and one allocation.
MemMgr NuMemMgrCreate(void* block, size_t size);

// Ends the manager; the block belongs to the caller again. Null is ignored.
void NuMemMgrDestroy(MemMgr mgr);

// A block of at least `size` bytes aligned to NU_MEM_ALIGNMENT, or null when
// the manager (or, for a null manager, the heap) cannot serve it. Thread-safe.
void* NuMemAlloc(MemMgr mgr, size_t size);

// Returns a block of NuMemAlloc to the manager it came from. Null is ignored.
void NuMemFree(MemMgr mgr, void* p);

void NuMemSet(void* dst, int value, size_t size);
void NuMemCpy(void* dst, const void* src, size_t size);

}  // extern "C"

constexpr size_t NU_MEM_ALIGNMENT = 16;

// Test support: make the n-th allocation from now on (1 = the next one) of
// `mgr` fail, or of the heap for a null manager; 0 turns the failure off. The
// failure fires once.
void NuMemTestFailNth(MemMgr mgr, long n);

// Bytes currently handed out by `mgr` (not counting the manager's overhead).
size_t NuMemTestBytesInUse(MemMgr mgr);

// The most bytes `mgr` has handed out at once since it was made.
size_t NuMemTestPeakBytesInUse(MemMgr mgr);
