/*
 * Gives a face module its own memory: a holder, a block and a manager on that block, made and
 * freed together.
 */
#include "interface/face_module_block.h"

int32_t CreateFaceModuleHolder(ModuleHolder** slot) {
  if (!slot) return 2;
  *slot = nullptr;
  auto* holder = static_cast<ModuleHolder*>(NuMemAlloc(nullptr, sizeof(ModuleHolder)));
  if (!holder) return 4;
  *holder = ModuleHolder{};
  *slot = holder;
  holder->block = NuMemAlloc(nullptr, kFaceModuleBlockBytes);
  if (holder->block) holder->manager = NuMemMgrCreate(holder->block, kFaceModuleBlockBytes);
  // Also true when the block could not be allocated, as no manager is made then.
  if (!holder->manager) {
    FreeFaceModuleHolder(slot);
    return 4;
  }
  return 0;
}

void FreeFaceModuleHolder(ModuleHolder** slot) {
  ModuleHolder* holder = *slot;
  if (!holder) return;
  // The manager goes before the block it was built on.
  if (holder->manager) NuMemMgrDestroy(holder->manager);
  if (holder->block) NuMemFree(nullptr, holder->block);
  NuMemFree(nullptr, holder);
  *slot = nullptr;
}
