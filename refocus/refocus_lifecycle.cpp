// RefocusInit, RefocusUninit and the engine's version record.
#include <new>

#include "refocus/entry_guard.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/image_library_use.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/segmentation_worker.h"
#include "segnet/seg_catalogue.h"

namespace {

// Creates and destroys the engine context that the other calls work on. Creation takes one block
// from the caller's memory manager, constructs a zeroed context in it and fills it in steps:
// thread pool, networks, configuration flags, image library and, last, the segmentation worker. A
// failing step returns at once, and RefocusInit then passes the half-built context to the same
// release routine that RefocusUninit uses. Release therefore has to cope with fields that were
// never filled.
constexpr uint32_t kPoolThreads = 4;

const char kLegalNotice[] =
    "Quorvel refocus engine: synthetic depth of field for single-camera pictures. The person masks come from "
    "networks converted from the MediaPipe selfie segmentation model, Copyright Google LLC, licensed under the "
    "Apache License, Version 2.0.";

const ModuleVersion kVersion = {
    0, 4, 67, 9, "Veltrum_Kestrane_4.67.12021.9 (Feb 17 2020 17:21:15)", "02/17/2020", kLegalNotice,
};

// Reduces the bit to exactly 0 or 1, so results can be joined with & or subtracted from 1 in
// CopyConfigFlags.
uint32_t FlagSet(uint32_t flags, uint32_t flag) { return (flags & flag) != 0 ? 1u : 0u; }

// One network's settings plus the addresses of the context fields that CreateNetwork fills, so a
// single loop serves all four networks.
struct NetworkSlot {
  int32_t modelId;
  SegSetupFn setup;
  int32_t runParam;
  SegHandle** handle;
  int32_t* inputWidth;
  int32_t* inputHeight;
};

int CreateNetwork(const NetworkSlot& slot) {
  // An unconfigured network counts as success: its handle stays null and its input size zero, as
  // the context's construction left them.
  if (slot.modelId < 1) return kRefocusOk;
  // Handles live on the heap: the worker runs network A on its own thread.
  int r = SegHandleCreate(nullptr, slot.modelId, slot.setup, slot.handle);
  if (r != kSegOk) return r;
  // The handle is already stored in the context if this or the next call fails, so nothing is
  // undone here; ReleaseContext destroys it.
  if ((r = SegGetModelInputSize(slot.modelId, slot.inputWidth, slot.inputHeight)) != kSegOk) return r;
  return SegHandleSetParam(*slot.handle, slot.runParam);
}

void CopyConfigFlags(RefocusContext* ctx, const RefocusConfig& config) {
  const uint32_t f = config.flags;
  ctx->workerPeriod = config.workerPeriod;
  ctx->cfgMaskSmoothing = FlagSet(f, kConfigMaskSmoothing);
  ctx->cfgNoWorkerWait = FlagSet(f, kConfigNoWorkerWait);
  ctx->cfgSmoothingCheck = FlagSet(f, kConfigSmoothingCheck);
  ctx->cfgMaskWithoutFaces = FlagSet(f, kConfigMaskWithoutFaces);
  ctx->cfgExternalMask = FlagSet(f, kConfigExternalMask);
  // Inverted against the other flags: 1 when kConfigWorkerRefinesMask is absent, 0 when it is set.
  ctx->cfgBit21Clear = 1u - FlagSet(f, kConfigWorkerRefinesMask);
  ctx->cfgAsyncPreview = FlagSet(f, kConfigAsyncPreview);
  ctx->cfgFrameDelay = FlagSet(f, kConfigFrameDelay);
  ctx->cfg800 = FlagSet(f, kConfigNoHalfDirectBlur);
  // Needs both bits: flags 0x4200 give 1, while 0x200 alone gives 0.
  ctx->directOutput = FlagSet(f, kConfigAsyncPreview) & FlagSet(f, kConfigDirectOutput);
  ctx->facelessFrames = -1;
}

// Builds a context that holds its block; on failure the caller releases what
// was made.
int BuildContext(RefocusContext* ctx, const RefocusConfig& config) {
  TaskPool* pool = TaskPoolCreate(ctx->memMgr, kPoolThreads);
  if (!pool) return kRefocusBadArgument;
  // One field receives the pool and the other stays null, so release destroys it once. The render
  // code passes on kernelPool, which is null when the pool goes to ownPool.
  if (config.poolToKernels) {
    ctx->kernelPool = pool;
  } else {
    ctx->ownPool = pool;
  }
  ctx->modelIdA = config.modelIdA;
  ctx->modelIdB = config.modelIdB;
  ctx->modelIdC = config.modelIdC;
  ctx->modelIdD = config.modelIdD;
  const NetworkSlot networks[] = {
      {config.modelIdA, config.setupA, config.runParamAC, &ctx->segHandleA, &ctx->inputWidthA, &ctx->inputHeightA},
      {config.modelIdB, config.setupB, config.runParamBD, &ctx->segHandleB, &ctx->inputWidthB, &ctx->inputHeightB},
      {config.modelIdC, config.setupC, config.runParamAC, &ctx->segHandleC, &ctx->inputWidthC, &ctx->inputHeightC},
      {config.modelIdD, config.setupD, config.runParamBD, &ctx->segHandleD, &ctx->inputWidthD, &ctx->inputHeightD},
  };
  // The first failure ends the loop. If C fails, A and B are already in the context and D's handle
  // is still null.
  for (const NetworkSlot& slot : networks) {
    const int r = CreateNetwork(slot);
    if (r != kRefocusOk) return r;
  }
  CopyConfigFlags(ctx, config);
  InitImageLibrary(nullptr);
  // Set only once the library has been started, so a creation that fails earlier does not lead to
  // a shutdown without a matching start.
  ctx->imageLibraryStarted = 1;
  // Comes last, when handles, flags and library are in place. Whatever code the worker reports,
  // the caller sees kRefocusNoMemory.
  return SegmentationWorkerAlloc(ctx->memMgr, &ctx->worker) == kRefocusOk ? kRefocusOk : kRefocusNoMemory;
}

// Stores the context in `made` as soon as it is constructed, before the steps that can fail, so
// RefocusInit can release it after an error.
int Init(MemMgr mm, const RefocusConfig* config, RefocusContext** made) {
  if (!config) return kRefocusBadArgument;
  void* block = NuMemAlloc(mm, sizeof(RefocusContext));
  if (!block) return kRefocusNoMemory;
  // Value-initialised: every plain field starts at zero.
  RefocusContext* ctx = new (block) RefocusContext();
  *made = ctx;
  // Needed even by a bare context, because ReleaseContext returns the block through this manager.
  ctx->memMgr = mm;
  ctx->configFlags = config->flags;
  if (config->flags & kConfigBareContext) return kRefocusOk;
  return BuildContext(ctx, *config);
}

void ReleaseContextImages(RefocusContext* ctx) {
  MemMgr mm = ctx->memMgr;
  ImageDescriptor* images[] = {
      &ctx->stillHighlight, &ctx->previewHighlight, &ctx->halfMask,         &ctx->quarterMask, &ctx->fitMask,
      &ctx->netMask,        &ctx->netInput,         &ctx->fitBgr,           &ctx->fitFrame,    &ctx->quarterBgr,
      &ctx->halfFrame,      &ctx->quarterFrame,     &ctx->halfFrameBlurred, &ctx->delayFrameA, &ctx->delayFrameB,
      &ctx->delayHalf,      &ctx->delayHalfBlurred, &ctx->delayQuarter,
  };
  for (ImageDescriptor* image : images) ReleaseImage(mm, image);
  // Views of the caller's images are never freed.
  if (ctx->ownWorkImages) {
    ReleaseImage(mm, &ctx->workSrcImage);
    ReleaseImage(mm, &ctx->workDstImage);
  }
}

void ReleaseContext(RefocusContext* ctx) {
  // Copied out because the manager is still needed after the context's destructor has run.
  MemMgr mm = ctx->memMgr;
  // The worker thread is joined before anything it reads goes away.
  SegmentationWorkerFree(mm, &ctx->worker);
  TemporalMaskFilterDestroy(&ctx->temporalFilter);
  SegHandleDestroy(&ctx->segHandleA);
  SegHandleDestroy(&ctx->segHandleB);
  SegHandleDestroy(&ctx->segHandleC);
  SegHandleDestroy(&ctx->segHandleD);
  if (ctx->kernelPool) TaskPoolDestroy(ctx->kernelPool);
  if (ctx->ownPool) TaskPoolDestroy(ctx->ownPool);
  ctx->kernelPool = nullptr;
  ctx->ownPool = nullptr;
  RampPriorDestroy(&ctx->stillRampPrior);
  RampPriorDestroy(&ctx->previewRampPrior);
  ctx->rampPrior = nullptr;
  ReleaseContextImages(ctx);
  // Read before the destructor ends the context's life; the shutdown itself waits until the images
  // and the block are released.
  const bool startedImageLibrary = ctx->imageLibraryStarted != 0;
  ctx->~RefocusContext();
  NuMemFree(mm, ctx);
  if (startedImageLibrary) ShutdownImageLibrary();
}

// A release cannot fail: nothing it might meet leaves the engine.
void ReleaseContextGuarded(RefocusContext* ctx) {
  RunGuarded([ctx] {
    ReleaseContext(ctx);
    return kRefocusOk;
  });
}

}  // namespace

// Writes `*out` on success only; after an error the caller's pointer keeps its former value.
int RefocusInit(MemMgr mm, const RefocusConfig* config, RefocusContext** out) {
  if (!out) return kRefocusBadArgument;
  RefocusContext* ctx = nullptr;
  const int r = RunGuarded([&] { return Init(mm, config, &ctx); });
  if (r != kRefocusOk) {
    if (ctx) ReleaseContextGuarded(ctx);
    return r;
  }
  *out = ctx;
  return kRefocusOk;
}

// A null handle, or one already cleared, is a success. The caller's pointer is cleared before the
// release, so a second call through it does nothing.
int RefocusUninit(RefocusContext** handle) {
  if (!handle || !*handle) return kRefocusOk;
  RefocusContext* ctx = *handle;
  *handle = nullptr;
  ReleaseContextGuarded(ctx);
  return kRefocusOk;
}

void GetRefocusVersion(ModuleVersion* out) {
  if (out) *out = kVersion;
}
