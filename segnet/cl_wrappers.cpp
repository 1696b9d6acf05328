/*
 * Creates, fills and releases OpenCL memory with checked results, and hands out aligned host
 * memory. GpuUploadFloatBuffer builds on the wrappers above it: it creates a buffer, converts the
 * values to half floats if the cache's precision is 1, and writes them. Its result is either an
 * OpenCL code or one of the runtime's own. GpuHostAlloc and GpuHostFree stand apart from OpenCL
 * and must be used as a pair.
 */
#include "segnet/cl_wrappers.h"

#include <cstdlib>
#include <cstring>

#include "segnet/gpu_errors.h"
#include "segnet/half_float.h"

cl_int ClCreateBufferChecked(const GpuKernelCache* cache, cl_mem* out, size_t size) {
  cl_int err = CL_SUCCESS;
  *out = clCreateBuffer(cache->context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, size, nullptr, &err);
  // A null handle on failure lets cleanup pass it to ClReleaseMemChecked.
  if (err != CL_SUCCESS) *out = nullptr;
  return err;
}

// The write blocks, so the caller may free or reuse host on return; GpuUploadFloatBuffer relies on
// this for its zeros.
cl_int ClWriteBufferBlocking(const GpuKernelCache* cache, cl_mem buffer, size_t size, const void* host) {
  return clEnqueueWriteBuffer(cache->queue, buffer, CL_TRUE, 0, size, host, 0, nullptr, nullptr);
}

cl_int ClCreateImageChecked(const GpuKernelCache* cache, int32_t height, int32_t rowFloats, cl_mem* out) {
  const cl_image_format format = {CL_RGBA,
                                  static_cast<cl_channel_type>(cache->precision == 1 ? CL_HALF_FLOAT : CL_FLOAT)};
  cl_image_desc desc;
  // With no host pointer the pitches must be 0, and so must the mip level and sample counts.
  std::memset(&desc, 0, sizeof desc);
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  // Four floats make one RGBA texel, so rowFloats should be a multiple of 4; 10 would give 2
  // texels.
  desc.image_width = static_cast<size_t>(rowFloats / 4);
  desc.image_height = static_cast<size_t>(height);
  cl_int err = CL_SUCCESS;
  *out = clCreateImage(cache->context, CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR, &format, &desc, nullptr, &err);
  if (err != CL_SUCCESS) *out = nullptr;
  return err;
}

void ClReleaseMemChecked(cl_mem mem) {
  if (mem != nullptr) clReleaseMemObject(mem);
}

void ClReleaseEventChecked(cl_event event) {
  if (event != nullptr) clReleaseEvent(event);
}

namespace {

// Running out of host memory is reported through failure while the return value stays CL_SUCCESS,
// so the caller has to look at both.
cl_int WriteHalves(const GpuKernelCache* cache, cl_mem buffer, const float* host, int32_t n, int32_t* failure) {
  const size_t bytes = static_cast<size_t>(n) * 2u;
  auto* halves = static_cast<uint16_t*>(std::malloc(bytes));
  if (halves == nullptr) {
    *failure = kGpuErrWeights;
    return CL_SUCCESS;
  }
  FloatToHalfArray(halves, host, static_cast<uint32_t>(bytes));
  cl_int err = CL_SUCCESS;
  // The blocking map makes the pointer usable at once, and after the memcpy the halves can be
  // freed without waiting for the unmap.
  void* mapped = clEnqueueMapBuffer(cache->queue, buffer, CL_TRUE, CL_MAP_WRITE, 0, bytes, 0, nullptr, nullptr, &err);
  if (err == CL_SUCCESS) {
    std::memcpy(mapped, halves, bytes);
    err = clEnqueueUnmapMemObject(cache->queue, buffer, mapped, 0, nullptr, nullptr);
  }
  std::free(halves);
  return err;
}

}  // namespace

int32_t GpuUploadFloatBuffer(const GpuKernelCache* cache, const float* host, int32_t n, GpuFloatBuffer* record) {
  if (n < 0) return kGpuErrWeights;
  // A zero-length buffer is not allowed by OpenCL; one float stands for it.
  const size_t floats = n > 0 ? static_cast<size_t>(n) : 1u;
  // Four bytes per value even at half precision, where 100 values fill only 200 of the 400 bytes.
  // Any buffer already in the record is overwritten, so release it first. After a later failure
  // the new one stays there for GpuReleaseFloatBuffer.
  cl_int err = ClCreateBufferChecked(cache, &record->buffer, floats * 4u);
  if (err != CL_SUCCESS) return err;

  float* zeros = nullptr;
  // A null host asks for a buffer of zeros.
  if (host == nullptr) {
    zeros = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (zeros == nullptr) return kGpuErrWeights;
    host = zeros;
  }
  int32_t failure = kGpuOk;
  if (cache->precision == 1) {
    err = WriteHalves(cache, record->buffer, host, static_cast<int32_t>(floats), &failure);
  } else {
    err = ClWriteBufferBlocking(cache, record->buffer, floats * 4u, host);
  }
  std::free(zeros);
  if (failure != kGpuOk) return failure;
  if (err != CL_SUCCESS) return err;
  // Set only on success, and to n itself, so an empty upload has count 0 although its buffer holds
  // one float.
  record->count = n;
  return kGpuOk;
}

void GpuReleaseFloatBuffer(GpuFloatBuffer* record) {
  ClReleaseMemChecked(record->buffer);
  // Clearing the handle makes a second release do nothing.
  record->buffer = nullptr;
}

// The block's start is kept in the 32-bit word below the handed-out address,
// as its low 32 bits; the gap of 4 to 19 bytes lets the full pointer be
// rebuilt from the handed-out address on every word size.
void* GpuHostAlloc(uint32_t bytes) {
  // The aligned address lies at most 19 bytes above the start, so 20 extra bytes always suffice. A
  // start of 0x1004 gives 0x1010, a gap of 12.
  auto* raw = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes) + 20u));
  if (raw == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + 4u + 15u) & ~static_cast<uintptr_t>(15u);
  const auto low = static_cast<uint32_t>(start & 0xFFFFFFFFu);
  std::memcpy(reinterpret_cast<unsigned char*>(aligned) - 4, &low, sizeof low);
  return reinterpret_cast<void*>(aligned);
}

// Takes only addresses from GpuHostAlloc, because it reads the word below p.
void GpuHostFree(void* p) {
  if (p == nullptr) return;
  uint32_t low;
  std::memcpy(&low, static_cast<unsigned char*>(p) - 4, sizeof low);
  const uint64_t aligned = reinterpret_cast<uintptr_t>(p);
  uint64_t start = (aligned & ~static_cast<uint64_t>(0xFFFFFFFFu)) | low;
  // For example, start 0x1FFFFFFF8 was handed out as 0x200000000; joining the upper half of that
  // with the stored word gives 0x2FFFFFFF8, which is above p, and taking off 4 GiB restores the
  // start.
  if (start > aligned) start -= static_cast<uint64_t>(1) << 32;  // the block began below a 4 GiB line
  std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(start)));
}
