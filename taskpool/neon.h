// The one place that chooses the NEON intrinsics: the compiler's own on ARM,
// SIMDe's portable translation of them elsewhere. Kernels use ARMv7 (A32)
// intrinsics only, so that the same source builds for armhf.
#pragma once

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif
