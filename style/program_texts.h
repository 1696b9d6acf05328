// The renderers' OpenCL programs in their stored, encoded form (made by the
// build from style/kernels; HexTextDecoder reads them back).
#pragma once

extern const char kKelProgramText[];
extern const char kVurProgramText[];
