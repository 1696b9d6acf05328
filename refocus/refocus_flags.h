// The call flags of the per-frame engine operations and the configuration
// flags read once at creation.
#pragma once

#include <cstdint>

enum RefocusCallFlag : uint32_t {
  kCallPreviewFrame = 0x1,
  kCallStillFrame = 0x2,  // together with kCallPreviewFrame: refused
  // The worker's last result counts as stale and the temporal filter passes
  // the next mask through.
  kCallForceSegmentation = 0x2000000,
  kCallFaceRampPrior = 0x4000000,
  kCallStillHighlights = 0x8000000,
  kCallRenderPathSelect = 0x10000000,
  kCallScatterRender = 0x20000000,
  kCallHalfSizeMask = 0x40000000,
  // Preview frames without a ready mask render with a placeholder mask; the
  // pyramid renderer's fast path.
  kCallPlaceholderRender = 0x80000000,
};

enum RefocusConfigFlag : uint32_t {
  // Only the manager and the flags: no pool, networks, image library or worker.
  kConfigBareContext = 0x10,
  kConfigDirectOutput = 0x200,  // with kConfigAsyncPreview
  kConfigNoHalfDirectBlur = 0x800,
  kConfigFrameDelay = 0x1000,
  kConfigExternalMask = 0x2000,
  kConfigAsyncPreview = 0x4000,
  kConfigNoWorkerWait = 0x8000,
  kConfigMaskSmoothing = 0x10000,
  kConfigSmoothingCheck = 0x40000,
  kConfigMaskWithoutFaces = 0x80000,
  kConfigNoHalfPreBlur = 0x100000,
  kConfigWorkerRefinesMask = 0x200000,
  kConfigFineGrain = 0x400000,
  kConfigTileGrain = 0x800000,
};
