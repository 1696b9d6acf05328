// Result codes of the face modules and their network library.
#pragma once

#include <cstdint>

constexpr int32_t kFaceOk = 0;
constexpr int32_t kFaceBadArgument = 2;  // also a bad network description
constexpr int32_t kFaceNoMemory = 4;
