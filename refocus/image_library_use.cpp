/*
 * Routes the image library's allocations to a memory manager: the two hooks turn the library's
 * untyped context back into the MemMgr given at init.
 */
#include "refocus/image_library_use.h"

#include "qvx/memory.h"

namespace {

void* AllocOnManager(void* context, uint32_t size) { return NuMemAlloc(static_cast<MemMgr>(context), size); }
void FreeOnManager(void* context, void* block) { NuMemFree(static_cast<MemMgr>(context), block); }

}  // namespace

void InitImageLibrary(MemMgr mm) {
  if (!mm) {
    qvx::init(nullptr, nullptr, nullptr);
  } else {
    qvx::init(AllocOnManager, FreeOnManager, mm);
  }
}

void ShutdownImageLibrary() { qvx::shutdown(); }
