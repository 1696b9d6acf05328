// Result codes of the style renderer: its handle functions, its renderers and
// the CPU routines around the GPU passes. OpenCL error codes of the driver are
// passed through unchanged beside them (all negative).
#pragma once

#include <cstdint>

enum StyleResult : int32_t {
  kStyleOk = 0,
  // A null handle, image, plane or parameter array; images of sizes that do
  // not fit together.
  kStyleBadArgument = 2,
  // A mode, format or operation the renderer does not have.
  kStyleUnsupported = 3,
  kStyleNoMemory = 4,
  // No renderer: no valid mode selected yet, or its OpenCL start failed.
  kStyleNoRenderer = 5,
  // The renderer has no built program.
  kStyleNoProgram = -30,
  // A stored program text failed the decoder's tests. (-1, CL_DEVICE_NOT_FOUND,
  // always means that there is no OpenCL device.)
  kStyleBadProgramText = -31,
};
