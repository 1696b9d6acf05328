/*
 * Builds a network in stages and takes it apart again, sharing one kernel cache per process behind
 * a mutex. Creation takes a use of the cache, parses the description, loads the weights, allocates
 * the tensors and only then fetches the programs, because the slots to build are worked out from
 * the filled network. Once the context is attached, a failing stage goes through the same release
 * as a live network, so the release has to cope with one that is partly filled. Each use taken is
 * given back once, by that release or by the early exit for host memory.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "segnet/cl_wrappers.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_memory.h"
#include "segnet/gpu_net.h"
#include "segnet/kernel_cache.h"
#include "segnet/net_description.h"
#include "segnet/net_weights.h"
#include "segnet/tensor_planner.h"

namespace {

// The kernel cache shared by every network and the count of its users.
struct Runtime {
  std::mutex mutex;
  GpuKernelCache* cache = nullptr;
  // Whenever the lock is free, cache is non-null exactly while users is above 0.
  int32_t users = 0;
  int32_t builds = 0;
};

// Constructed on the first call, which C++ makes thread-safe, so it does not depend on the
// initialisation order of other globals.
Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

// Takes one use of the cache, building it for the first user. The build runs
// under the lock, so a second creator waits for a complete cache.
int32_t AcquireCache(GpuKernelCache* copy) {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.users == 0 && rt.cache == nullptr) {
    auto* cache = static_cast<GpuKernelCache*>(std::malloc(sizeof(GpuKernelCache)));
    if (cache == nullptr) return kGpuErrGpuMemory;
    const cl_int err = GpuKernelCacheCreate(cache);
    if (err != CL_SUCCESS) {
      // A failed build leaves users and cache unchanged: the caller has no use to give back, and
      // the next creator tries the build again.
      GpuKernelCacheRelease(cache);
      std::free(cache);
      return err;
    }
    rt.cache = cache;
    // Counts successful builds: two networks alive together leave it at 1, while create, release,
    // create brings it to 2.
    rt.builds += 1;
  }
  rt.users += 1;
  // The OpenCL handles are copied without being retained. They stay valid because the use just
  // counted keeps the shared cache alive until DropCache.
  std::memcpy(copy, rt.cache, sizeof *copy);
  // The empty set clears every slot of the copy, so the network holds no program until
  // AcquirePrograms hands it some.
  GpuKernelCacheCopySlots(rt.cache, GpuSlotSet(), copy);
  return kGpuOk;
}

// Builds what the cache lacks of the programs of `slots` (the float ones, and
// in half precision the half ones as well: half launchers take the half
// program, the others the float one) and hands the network those programs.
int32_t AcquirePrograms(const GpuSlotSet& slots, int32_t precision, GpuKernelCache* copy) {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.cache == nullptr) return kGpuErrBadNetwork;
  cl_int err = GpuKernelCacheBuildSlots(rt.cache, slots, false);
  if (err == CL_SUCCESS && precision == 1) err = GpuKernelCacheBuildSlots(rt.cache, slots, true);
  // The network's slots stay empty on failure, but float programs already built remain in the
  // shared cache for later networks.
  if (err != CL_SUCCESS) return err;
  GpuKernelCacheCopySlots(rt.cache, slots, copy);
  return kGpuOk;
}

// Gives one use back. With two users the first call leaves 1 and keeps the cache; the second
// reaches 0 and frees it, so the next creation builds anew.
void DropCache() {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.users > 0) rt.users -= 1;
  if (rt.users == 0 && rt.cache != nullptr) {
    GpuKernelCacheRelease(rt.cache);
    std::free(rt.cache);
    rt.cache = nullptr;
  }
}

// For records allocated one by one and owned by their descriptor; pooled records live inside the
// ctx->pool array and must not come here.
void FreeStagingRecord(GpuTensorDesc* slot) {
  if (slot->memory == nullptr) return;
  if (slot->memory->mem != nullptr) {
    ClReleaseMemChecked(slot->memory->mem);
    ClReleaseMemChecked(slot->memory->memAsBuffer);
  }
  ClReleaseEventChecked(slot->memory->event);
  std::free(slot->memory);
  slot->memory = nullptr;
}

}  // namespace

int32_t GpuRuntimeUserCount() {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.users;
}

int32_t GpuRuntimeCacheBuilds() {
  Runtime& rt = TheRuntime();
  std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.builds;
}

// Clears each pointer it frees, so a second call finds nothing left. The per-blob buffers go
// before the arrays that hold them.
void GpuNetFreeBlobTables(GpuNet* net) {
  GpuNetContext* ctx = net->context;
  if (ctx == nullptr) return;
  std::free(ctx->inputNames);
  std::free(ctx->outputNames);
  std::free(ctx->outputDescs);
  ctx->inputNames = nullptr;
  ctx->outputNames = nullptr;
  ctx->outputDescs = nullptr;
  for (int32_t i = 0; i < ctx->inputBlobCount; ++i) {
    // The context starts zeroed, so either array can still be null when creation stopped early;
    // each is tested on its own.
    if (ctx->inputHostBuffers != nullptr) {
      GpuHostFree(ctx->inputHostBuffers[i]);
      ctx->inputHostBuffers[i] = nullptr;
    }
    if (ctx->inputStaging != nullptr) {
      GpuHostFree(ctx->inputStaging[i].planes);
      ctx->inputStaging[i].planes = nullptr;
    }
  }
  std::free(ctx->inputHostBuffers);
  std::free(ctx->inputStaging);
  ctx->inputHostBuffers = nullptr;
  ctx->inputStaging = nullptr;
}

void GpuNetRelease(GpuNet** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  GpuNet* net = *slot;
  GpuNetContext* ctx = net->context;
  // Finished first: queued writes may still read the host buffers and launches
  // the images that are freed below.
  if (ctx != nullptr && ctx->cache.queue != nullptr) clFinish(ctx->cache.queue);
  // Gets the whole network, so it has to run before the layer, tensor and parameter arrays are
  // freed.
  GpuNetReleaseLayers(net);
  std::free(net->layers);
  std::free(net->inputs);
  std::free(net->outputs);
  std::free(net->params);
  net->layers = nullptr;
  net->inputs = net->outputs = nullptr;
  net->params = nullptr;
  GpuNetFreeBlobTables(net);
  if (ctx != nullptr) {
    for (int32_t i = 0; i < ctx->poolCount; ++i) {
      GpuMemRecord& r = ctx->pool[i];
      GpuReleasePoolObjects(&r);
      // A record marked as a host copy owns the array at hostPtr, such as the one a detection
      // output attaches during a run.
      if (r.storageKind == kGpuStorageHostCopy) std::free(r.hostPtr);
    }
    std::free(ctx->pool);
    ctx->pool = nullptr;
    ctx->poolCount = 0;
    for (GpuTensorDesc& s : ctx->staging) FreeStagingRecord(&s);
    for (GpuTensorDesc& s : ctx->outputBuffers) FreeStagingRecord(&s);
    FreeStagingRecord(&ctx->innerProductSlot);
    FreeStagingRecord(&ctx->yuvSource);
    std::memset(ctx->staging, 0, sizeof ctx->staging);
    std::memset(&ctx->innerProductSlot, 0, sizeof ctx->innerProductSlot);
    std::memset(ctx->outputBuffers, 0, sizeof ctx->outputBuffers);
    std::memset(&ctx->yuvSource, 0, sizeof ctx->yuvSource);
  }
  if (ctx != nullptr) {
    // The count can be set while the array is null, when its allocation failed during creation.
    // Entries never filled are null from calloc and are skipped.
    for (int32_t i = 0; i < ctx->kernelInstanceCount && ctx->kernelInstances != nullptr; ++i) {
      if (ctx->kernelInstances[i] != nullptr) clReleaseKernel(ctx->kernelInstances[i]);
    }
    std::free(ctx->kernelInstances);
  }
  // Dropped after the network's own objects are gone: the last network takes
  // the context and queue with it.
  DropCache();
  std::free(ctx);
  std::free(net);
  *slot = nullptr;
}

int32_t GpuNetCreate(const float* desc, const float* weights, uint32_t weightBytes, int32_t descWords,
                     int32_t inputCount, const GpuNetInputDesc* inputs, GpuNet** out, int32_t precision) {
  if (out == nullptr) return kGpuErrBadNetwork;
  *out = nullptr;
  // Checked before a cache use is taken, so this exit has nothing to undo.
  if (precision != 0 && precision != 1) return kGpuErrBadNetwork;
  GpuKernelCache cacheCopy;
  const int32_t acquired = AcquireCache(&cacheCopy);
  if (acquired != kGpuOk) return acquired;

  auto* net = static_cast<GpuNet*>(std::calloc(1, sizeof(GpuNet)));
  auto* ctx = static_cast<GpuNetContext*>(std::calloc(1, sizeof(GpuNetContext)));
  // GpuNetRelease needs both objects, so this exit undoes the work by hand, including the cache
  // use taken above.
  if (net == nullptr || ctx == nullptr) {
    std::free(net);
    std::free(ctx);
    DropCache();
    return kGpuErrHostMemory;
  }
  net->context = ctx;
  ctx->cache = cacheCopy;
  // The counter and the precision belong to this network; setting them in the copy leaves the
  // shared cache and other networks untouched.
  ctx->cache.enqueueCounter = 0;
  ctx->cache.precision = precision;

  int32_t err = GpuNetParseDescription(desc, descWords, inputCount, inputs, net);
  if (err == kGpuOk) {
    err =
        GpuNetLoadWeights(&ctx->cache, reinterpret_cast<const uint8_t*>(weights), weightBytes, inputs, inputCount, net);
  }
  if (err == kGpuOk) {
    ctx->kernelInstanceCount = 0;
    err = GpuNetAllocTensors(net);
  }
  if (err == kGpuOk) err = AcquirePrograms(GpuNetKernelSlots(net, precision), precision, &ctx->cache);
  if (err == kGpuOk && ctx->kernelInstanceCount >= 1) {
    ctx->kernelInstances =
        static_cast<cl_kernel*>(std::calloc(static_cast<size_t>(ctx->kernelInstanceCount), sizeof(cl_kernel)));
    if (ctx->kernelInstances == nullptr) err = kGpuErrHostMemory;
    ctx->nextKernelInstance = 0;
  }
  if (err != kGpuOk) {
    // Also gives the cache use back, so no separate DropCache belongs here.
    GpuNetRelease(&net);
    return err;
  }
  *out = net;
  return kGpuOk;
}

GpuNet** GpuNetSetCreate(int32_t count, const GpuNetRecord* records) {
  return GpuNetSetCreateReporting(count, records, nullptr);
}

GpuNet** GpuNetSetCreateReporting(int32_t count, const GpuNetRecord* records, int32_t* result) {
  int32_t ignored = kGpuOk;
  int32_t& err = result != nullptr ? *result : ignored;
  err = kGpuErrSetArgument;
  if (records == nullptr || count < 1) return nullptr;
  err = kGpuErrHostMemory;
  auto** set = static_cast<GpuNet**>(std::calloc(static_cast<size_t>(count), sizeof(GpuNet*)));
  if (set == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const GpuNetRecord& r = records[i];
    err = GpuNetCreate(r.desc, r.weights, r.weightBytes, r.descWords, r.inputCount, r.inputs, &set[i], 0);
    if (err != kGpuOk) {
      // Slot i was left null by the failed creation and the later ones are null from calloc. With
      // count 3 and a failure at i = 1, only set[0] is really released.
      GpuNetSetDestroy(count, set);
      return nullptr;
    }
  }
  return set;
}

// The array carries no length, so count has to be the one the set was created with.
void GpuNetSetDestroy(int32_t count, GpuNet** set) {
  if (set == nullptr) return;
  for (int32_t i = 0; i < count; ++i) GpuNetRelease(&set[i]);
  std::free(set);
}
