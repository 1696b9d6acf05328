#include "segnet/kernel_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "segnet/cl_vendor.h"
#include "segnet/kernel_table.h"

namespace {

// A GPU when the platform has one, otherwise its first device of any type.
cl_int ChooseDevice(cl_platform_id platform, cl_device_id* device) {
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

void ReleaseSlots(GpuKernelSlot* slots) {
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    if (slots[s].kernel != nullptr) clReleaseKernel(slots[s].kernel);
    if (slots[s].program != nullptr) clReleaseProgram(slots[s].program);
    slots[s] = {nullptr, nullptr};
  }
}

std::atomic<int32_t> programBuilds{0};

bool InFamilies(uint64_t families, int family) { return family >= 0 && ((families >> family) & 1u) != 0; }

}  // namespace

cl_int GpuKernelCacheBuildFamilies(GpuKernelCache* cache, uint64_t families, bool half) {
  const GpuKernelSlotEntry* table = GpuKernelSlotTable();
  GpuKernelSlot* slots = half ? cache->halfSlots : cache->floatSlots;
  // The families asked for that have a slot of this precision without its program.
  uint64_t missing = 0;
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const GpuKernelSlotEntry& e = table[s];
    const GpuProgramBinary& binary = half ? e.halfBinary : e.floatBinary;
    if (binary.data != nullptr && InFamilies(families, e.family) && slots[s].program == nullptr) {
      missing |= uint64_t{1} << e.family;
    }
  }
  if (missing == 0) return CL_SUCCESS;
  std::vector<const char*> texts;
  std::vector<size_t> sizes;
  for (int f = 0; f < kGpuKernelFamilyCount; ++f) {
    if (!InFamilies(missing, f)) continue;
    texts.push_back(kGpuKernelFamilies[f].text);
    sizes.push_back(kGpuKernelFamilies[f].size);
  }
  std::string options = !half                             ? kGpuFloatBuildOptions
                        : GpuDeviceHasFp16(cache->device) ? kGpuHalfBuildOptions
                                                          : kGpuHalfStorageBuildOptions;
  if (GpuKernelItemForm(cache->device)) options += kGpuItemFormBuildOption;
  cl_int err = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithSource(cache->context, static_cast<cl_uint>(texts.size()), texts.data(), sizes.data(), &err);
  if (err != CL_SUCCESS) return err;
  programBuilds += 1;
  err = clBuildProgram(program, 1, &cache->device, options.c_str(), nullptr, nullptr);
  // Each slot holds its own reference; the builder's own goes once they have theirs.
  for (int s = 0; s < kGpuKernelSlotCount && err == CL_SUCCESS; ++s) {
    const GpuKernelSlotEntry& e = table[s];
    const GpuProgramBinary& binary = half ? e.halfBinary : e.floatBinary;
    const char* label = half ? e.halfLabel : e.floatLabel;
    if (binary.data == nullptr || std::strlen(label) < 4 || !InFamilies(missing, e.family)) continue;
    clRetainProgram(program);
    slots[s].program = program;
    slots[s].kernel = clCreateKernel(program, e.name, &err);
  }
  clReleaseProgram(program);
  return err;
}

void GpuKernelCacheCopyFamilies(const GpuKernelCache* cache, uint64_t families, GpuKernelCache* copy) {
  const GpuKernelSlotEntry* table = GpuKernelSlotTable();
  for (int s = 0; s < kGpuKernelSlotCount; ++s) {
    const bool wanted = InFamilies(families, table[s].family);
    copy->floatSlots[s] = wanted ? cache->floatSlots[s] : GpuKernelSlot{nullptr, nullptr};
    copy->halfSlots[s] = wanted ? cache->halfSlots[s] : GpuKernelSlot{nullptr, nullptr};
  }
}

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
  std::vector<char> text(size + 1, '\0');
  if (clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, text.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  return (" " + std::string(text.data()) + " ").find(" cl_khr_fp16 ") != std::string::npos;
}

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
