// The three built-in segmentation models (3: 112 with the previous mask fed
// back, 4: 192, 5: 288), their setups and the getters the algorithm objects
// hand to the engine, and the module's version record.
#pragma once

#include "platform/module_version.h"
#include "segnet/seg_handle.h"

// Each writes its model id, blob names and network set into the handle: 0; 2
// for a null handle; or the runtime's code when the network cannot be made.
int32_t SegNetSetupMaskGuided(SegHandle* handle);
int32_t SegNetSetup192(SegHandle* handle);
int32_t SegNetSetup288(SegHandle* handle);

SegSetupFn GetSegNetSetupMaskGuided();
SegSetupFn GetSegNetSetup192();
SegSetupFn GetSegNetSetup288();

// Copies the version record; null does nothing.
void GetSegNetVersion(ModuleVersion* out);
