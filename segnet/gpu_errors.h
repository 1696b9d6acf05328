// Result codes of the GPU network runtime. Layer launchers add codes of the
// form 0x01100GGR (GG the layer group in two decimal digits, R the kind of
// failure); OpenCL codes pass through unchanged.
#pragma once

#include <cstdint>

constexpr int32_t kGpuOk = 0;
constexpr int32_t kGpuErrHostMemory = 0x1101002;    // records, tables, kernel-instance table
constexpr int32_t kGpuErrBadNetwork = 0x1101004;    // description, tables, shapes, names
constexpr int32_t kGpuErrFirstLayer = 0x1101005;    // a run whose first layer is not Input
constexpr int32_t kGpuErrLayerType = 0x1101006;     // a type without planning or run support
constexpr int32_t kGpuErrNoHostInput = 0x1101007;   // an Input layer finds no host tensor
constexpr int32_t kGpuErrOutputs = 0x1101009;       // outputs, output buffers, instance table
constexpr int32_t kGpuErrWeights = 0x110100a;       // weight chunks and loader memory
constexpr int32_t kGpuErrNoAllocSlot = 0x1101011;   // planner: an id without a slot
constexpr int32_t kGpuErrGpuMemory = 0x1101111;     // cache, pool, GPU objects, read-back
constexpr int32_t kGpuErrInputBuffer = 0x1101131;   // Input layer host buffers
constexpr int32_t kGpuErrNormBuffer = 0x1101143;    // Input normalisation buffer missing
constexpr int32_t kGpuErrNormSwitches = 0x1101144;  // Input normalisation switch pair
constexpr int32_t kGpuErrSetArgument = -1;          // GpuNetSetRun without set, records, slot
constexpr int32_t kGpuErrDescHeader = -1;           // header word 5 not zero

// Input layer (group 24) and its YUV launcher (group 32).
constexpr int32_t kGpuErrInputSize = 0x1100244;
constexpr int32_t kGpuErrYuvInstanceTable = 0x1100324;
