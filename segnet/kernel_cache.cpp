/*
 * Opens an OpenCL device with its context and queue, and compiles kernels on demand into two slot
 * tables, one for float and one for half. Creation compiles nothing; a later build request joins
 * the sources of the kernel families it needs into one program and makes a kernel for the slots
 * being built. Chosen slots are then copied into a network's own record as bare handles, so the
 * cache has to outlive those copies. The slot tables have no lock of their own: callers must keep
 * builds, copies and the release from overlapping.
 */
#include "segnet/kernel_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "segnet/cl_vendor.h"
#include "segnet/kernel_table.h"
#include "segnet/program_source.h"

namespace {

// A GPU when the platform has one, otherwise its first device of any type.
cl_int ChooseDevice(cl_platform_id platform, cl_device_id* device) {
  // The second pass is reached only when the platform reports no GPU; any other error ends the
  // search at once.
  for (cl_device_type type :
       {static_cast<cl_device_type>(CL_DEVICE_TYPE_GPU), static_cast<cl_device_type>(CL_DEVICE_TYPE_ALL)}) {
    cl_uint count = 0;
    const cl_int err = clGetDeviceIDs(platform, type, 0, nullptr, &count);
    if (err == CL_DEVICE_NOT_FOUND || (err == CL_SUCCESS && count == 0)) continue;
    if (err != CL_SUCCESS) return err;
    return clGetDeviceIDs(platform, type, 1, device, nullptr);
  }
  return CL_DEVICE_NOT_FOUND;
}

// Slots built together share one program, but each holds its own reference, so releasing it once
// per slot is balanced. Clearing the slot makes a second call harmless.
void ReleaseSlots(GpuKernelSlot* slots) {
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    if (slots[s].kernel != nullptr) clReleaseKernel(slots[s].kernel);
    if (slots[s].program != nullptr) clReleaseProgram(slots[s].program);
    slots[s] = {nullptr, nullptr};
  }
}

// Atomic because it is read without the lock that callers hold around a build.
std::atomic<int32_t> programBuilds{0};

}  // namespace

cl_int GpuKernelCacheBuildSlots(GpuKernelCache* cache, const GpuSlotSet& wanted, bool half) {
  const GpuKernelSlotEntry* table = GpuKernelSlotTable();
  GpuKernelSlot* slots = half ? cache->halfSlots : cache->floatSlots;
  // An entry without data for the requested precision takes no part in the build.
  const auto hasBinary = [&](int s) { return (half ? table[s].halfBinary : table[s].floatBinary).data != nullptr; };
  // A family's first program holds the kernels asked for; once a later
  // network asks for more of it, the next one holds all the rest, so that a
  // family is built at most twice.
  std::vector<bool> started(static_cast<size_t>(kGpuKernelFamilyCount), false);
  std::vector<bool> asked(static_cast<size_t>(kGpuKernelFamilyCount), false);
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const int f = table[s].family;
    if (f < 0 || !hasBinary(s)) continue;
    if (slots[s].program != nullptr) started[static_cast<size_t>(f)] = true;
    // Only a wanted slot that is still empty makes its family count as asked, so a request already
    // met leads to no build.
    if (wanted[static_cast<size_t>(s)] && slots[s].program == nullptr) asked[static_cast<size_t>(f)] = true;
  }
  GpuSlotSet building;
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const int f = table[s].family;
    if (f < 0 || !hasBinary(s) || slots[s].program != nullptr || !asked[static_cast<size_t>(f)]) continue;
    // If a family has slots 10, 11 and 12, a first request for 10 builds 10 alone. A later request
    // for 11 finds the family started and builds 11 and 12 together.
    if (wanted[static_cast<size_t>(s)] || started[static_cast<size_t>(f)]) building.set(static_cast<size_t>(s));
  }
  // The usual way out for a second network with the same layers: no program is created or
  // compiled.
  if (building.none()) return CL_SUCCESS;
  // Kernels without a slot of their own (created by name from a slot's
  // program) stay with their family.
  const auto keep = [&](const std::string& name) {
    for (int s = 0; s < kGpuKernelSlotCount; ++s) {
      if (name == table[s].name) return building[static_cast<size_t>(s)] || table[s].family < 0;
    }
    return true;
  };
  std::vector<std::string> sources;
  for (int f = 0; f < kGpuKernelFamilyCount; ++f) {
    if (!asked[static_cast<size_t>(f)]) continue;
    sources.push_back(GpuKernelsOnly(kGpuKernelFamilies[f].text, kGpuKernelFamilies[f].size, keep));
  }
  std::vector<const char*> texts;
  std::vector<size_t> sizes;
  // The pointers refer into the strings of sources, which must therefore be complete before this
  // loop and stay unchanged until the program has been created.
  for (const std::string& text : sources) {
    texts.push_back(text.c_str());
    sizes.push_back(text.size());
  }
  // Options apply to the whole program, so one call builds one precision, and a half network needs
  // two calls.
  std::string options = !half                             ? kGpuFloatBuildOptions
                        : GpuDeviceHasFp16(cache->device) ? kGpuHalfBuildOptions
                                                          : kGpuHalfStorageBuildOptions;
  if (GpuKernelItemForm(cache->device)) options += kGpuItemFormBuildOption;
  cl_int err = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithSource(cache->context, static_cast<cl_uint>(texts.size()), texts.data(), sizes.data(), &err);
  if (err != CL_SUCCESS) return err;
  // Counted before the result is known, so a build that fails to compile counts too.
  programBuilds += 1;
  err = clBuildProgram(program, 1, &cache->device, options.c_str(), nullptr, nullptr);
  // Each slot holds its own reference; the builder's own goes once they have theirs.
  for (int s = 0; s < kGpuKernelSlotCount && err == CL_SUCCESS; ++s) {
    const char* label = half ? table[s].halfLabel : table[s].floatLabel;
    if (!building[static_cast<size_t>(s)] || std::strlen(label) < 4) continue;
    clRetainProgram(program);
    slots[s].program = program;
    slots[s].kernel = clCreateKernel(program, table[s].name, &err);
  }
  // After a failed compile no slot has taken a reference, so this call frees the program.
  clReleaseProgram(program);
  return err;
}

// Slots outside the set are overwritten with null, so the copy reflects the last set alone and not
// the sum of several calls. Both precisions are copied, since a half network uses float programs
// too.
void GpuKernelCacheCopySlots(const GpuKernelCache* cache, const GpuSlotSet& slots, GpuKernelCache* copy) {
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const bool wanted = slots[static_cast<size_t>(s)];
    copy->floatSlots[s] = wanted ? cache->floatSlots[s] : GpuKernelSlot{nullptr, nullptr};
    copy->halfSlots[s] = wanted ? cache->halfSlots[s] : GpuKernelSlot{nullptr, nullptr};
  }
}

// The environment variable decides when it is exactly gpu or cpu; with any other value, or none,
// the device type does. A failed query counts as not a GPU.
bool GpuKernelItemForm(cl_device_id device) {
  const char* forced = std::getenv(kGpuKernelFormVariable);
  if (forced != nullptr && std::strcmp(forced, "gpu") == 0) return true;
  if (forced != nullptr && std::strcmp(forced, "cpu") == 0) return false;
  cl_device_type type = 0;
  if (clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) return false;
  return (type & CL_DEVICE_TYPE_GPU) != 0;
}

int32_t GpuKernelCacheProgramBuilds() { return programBuilds.load(); }

bool GpuDeviceHasFp16(cl_device_id device) {
  size_t size = 0;
  if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) != CL_SUCCESS) return false;
  // One byte more than reported, so that the text is terminated even if the driver fills the whole
  // size.
  std::vector<char> text(size + 1, '\0');
  if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, text.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  // Spaces around both the list and the name make this a whole-word match: the first and last
  // extensions are still found, while a longer name that merely starts with cl_khr_fp16 is not.
  return (" " + std::string(text.data()) + " ").find(" cl_khr_fp16 ") != std::string::npos;
}

// On failure, handles obtained so far stay in the record, and the caller passes it to
// GpuKernelCacheRelease. A failure at the queue, for example, leaves a context to release.
cl_int GpuKernelCacheCreate(GpuKernelCache* cache) {
  // Zeroed first: with no platform or device, nothing unset reaches OpenCL
  // and the release skips every handle.
  std::memset(cache, 0, sizeof *cache);
  cl_uint platforms = 0;
  cl_int err = clGetPlatformIDs(0, nullptr, &platforms);
  if (err != CL_SUCCESS) return err;
  if (platforms == 0) return CL_INVALID_PLATFORM;
  err = clGetPlatformIDs(1, &cache->platform, nullptr);
  if (err != CL_SUCCESS) return err;
  err = ChooseDevice(cache->platform, &cache->device);
  if (err != CL_SUCCESS) {
    // The release tests the handles for null, so a failed step resets its own instead of trusting
    // what the call left there.
    cache->device = nullptr;
    return err;
  }
  ClVendorProbe(cache->platform, cache->device);

  cache->context = ClVendorCreateContext(cache->device, &err);
  if (err != CL_SUCCESS) {
    cache->context = nullptr;
    return err;
  }
  cache->queue = clCreateCommandQueue(cache->context, cache->device, CL_QUEUE_PROFILING_ENABLE, &err);
  if (err != CL_SUCCESS) {
    cache->queue = nullptr;
    return err;
  }
  cache->pageSize = ClVendorPageSize(cache->device);
  cache->enqueueCounter = 0;
  return CL_SUCCESS;
}

// Goes from dependents to owners: kernels and programs, then the queue once its work has finished,
// then the context and the device. The record itself stays with the caller, who frees it.
void GpuKernelCacheRelease(GpuKernelCache* cache) {
  ReleaseSlots(cache->floatSlots);
  ReleaseSlots(cache->halfSlots);
  if (cache->queue != nullptr) {
    clFinish(cache->queue);
    if (clReleaseCommandQueue(cache->queue) != CL_SUCCESS) return;
    cache->queue = nullptr;
  }
  if (cache->context != nullptr) {
    if (clReleaseContext(cache->context) != CL_SUCCESS) return;
    cache->context = nullptr;
  }
  if (cache->device != nullptr) {
    clReleaseDevice(cache->device);
    cache->device = nullptr;
  }
}
