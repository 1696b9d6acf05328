// The private block and manager of a face module's holder.
#pragma once

#include <cstdint>

#include "interface/module_holder.h"

// A cleared holder with its block and manager in *slot: 0; 2 for a null
// slot; 4 (with *slot null, nothing kept) without memory.
int32_t CreateFaceModuleHolder(ModuleHolder** slot);

// Frees the manager, the block and the holder (the module handle must be
// released already) and clears *slot.
void FreeFaceModuleHolder(ModuleHolder** slot);
