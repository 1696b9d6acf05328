/*
 * Manages the images that hold a network's tensors and moves values between them and host memory.
 * GpuCreatePoolImage builds a record, GpuMemAcquire lends it to a tensor by setting inUse, and
 * GpuMemRelease frees it for the next one. Values lie four to an RGBA texel along the width, with
 * one image row per tensor row and one slice per channel; a vector is a single row. In half
 * precision, image transfers pass through a float staging image of the same shape and a conversion
 * kernel, or are converted on the host when there is none.
 */
#include "segnet/gpu_memory.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "segnet/cl_vendor.h"
#include "segnet/cl_wrappers.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/half_float.h"
#include "segnet/kernel_slots.h"

namespace {

int32_t RoundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

}  // namespace

// The sizes are filled in before the image is created, so a failed call can leave a partly written
// record. If only the buffer view fails, record->mem still holds the image and has to be released
// through GpuReleasePoolObjects. For rank 1 the height and channels play no part beyond the side
// check, and memAsBuffer is not touched.
int32_t GpuCreatePoolImage(const GpuKernelCache* cache, int32_t rank, int32_t height, int32_t width, int32_t channels,
                           bool forceFloat, GpuMemRecord* record) {
  const cl_image_format format = {
      CL_RGBA, static_cast<cl_channel_type>(cache->precision == 1 && !forceFloat ? CL_HALF_FLOAT : CL_FLOAT)};
  // Sides that no image can have (a corrupt plan) fail before any size is
  // computed from them.
  constexpr int32_t kMaxSide = 1 << 24;
  if (width > kMaxSide || height > kMaxSide || channels > kMaxSide) return kGpuErrGpuMemory;
  // A width of 10 gives 13 / 4 = 3 texels, hence a widthCapacity of 12 floats. A width of 0 still
  // gets one texel, as an image cannot be empty.
  const int32_t texels = (width + 3) / 4 > 0 ? (width + 3) / 4 : 1;
  cl_image_desc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.image_width = static_cast<size_t>(texels);
  size_t rowPitch = 0, slicePitch = 0;
  cl_int err;
  if (rank == 1) {
    desc.image_type = CL_MEM_OBJECT_IMAGE1D;
    err = ClVendorImagePitches(cache->device, format, desc.image_width, 1, &rowPitch, &slicePitch);
    // The record keeps its pitches and sizes as int32, so a larger pitch has to fail here rather
    // than be cut off by the casts.
    if (err != CL_SUCCESS || rowPitch > static_cast<size_t>(INT32_MAX)) return kGpuErrGpuMemory;
    record->byteSize = static_cast<int32_t>(rowPitch);
    record->rowPitch = record->slicePitch = static_cast<int32_t>(rowPitch);
    record->sliceCapacity = 1;
    record->heightCapacity = 1;
    record->poolType = kGpuPoolVector;
  } else {
    const int32_t rows = RoundUp(height > 0 ? height : 1, 2);
    const int32_t slices = RoundUp(channels > 0 ? channels : 1, 2);
    desc.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
    desc.image_height = static_cast<size_t>(rows);
    desc.image_array_size = static_cast<size_t>(slices);
    err = ClVendorImagePitches(cache->device, format, desc.image_width, desc.image_height, &rowPitch, &slicePitch);
    if (err != CL_SUCCESS) return kGpuErrGpuMemory;
    // Dividing the limit instead of multiplying the pitch keeps the test itself from overflowing.
    // Past it, slicePitch * slices fits the int32 byteSize.
    if (slicePitch > static_cast<size_t>(INT32_MAX) / static_cast<size_t>(slices)) {
      return kGpuErrGpuMemory;
    }
    record->rowPitch = static_cast<int32_t>(rowPitch);
    record->slicePitch = static_cast<int32_t>(slicePitch);
    record->byteSize = static_cast<int32_t>(slicePitch) * slices;
    record->sliceCapacity = slices;
    record->heightCapacity = rows;
    record->poolType = kGpuPoolImage;
  }
  record->widthCapacity = texels * 4;
  record->mem = clCreateImage(cache->context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, &format, &desc, nullptr, &err);
  if (err != CL_SUCCESS) {
    record->mem = nullptr;
    return kGpuErrGpuMemory;
  }
  if (rank != 1) {
    record->memAsBuffer =
        ClVendorBufferFromImage(cache->context, record->mem, static_cast<size_t>(record->byteSize), &err);
    if (err != CL_SUCCESS) {
      record->memAsBuffer = nullptr;
      return kGpuErrGpuMemory;
    }
  }
  return kGpuOk;
}

// Repeats the rounding of GpuCreatePoolImage, so the two must change together. For rank 3, height
// 5, width 10 and 3 channels in halves: 3 texels * 6 rows * 4 slices * 8 bytes = 576.
int64_t GpuPoolImageBytes(int32_t rank, int32_t height, int32_t width, int32_t channels, bool halves) {
  const int64_t texels = (width + 3) / 4 > 0 ? (width + 3) / 4 : 1;
  const int64_t texelBytes = halves ? 8 : 16;
  if (rank == 1) return texels * texelBytes;
  const int64_t rows = RoundUp(height > 0 ? height : 1, 2);
  const int64_t slices = RoundUp(channels > 0 ? channels : 1, 2);
  return texels * rows * slices * texelBytes;
}

// The fields are cleared so that the record no longer names released objects and can be filled
// again.
void GpuReleasePoolObjects(GpuMemRecord* record) {
  ClReleaseEventChecked(record->event);
  ClReleaseMemChecked(record->mem);
  ClReleaseMemChecked(record->memAsBuffer);
  record->event = nullptr;
  record->mem = nullptr;
  record->memAsBuffer = nullptr;
}

namespace {

// Compares against the rounded capacities, so a record made for a width of 10 also takes a tensor
// of width 12.
bool Fits(const GpuMemRecord& r, const GpuTensorDesc& t) {
  return r.sliceCapacity >= t.channels && r.widthCapacity >= t.width && r.heightCapacity >= t.height;
}

}  // namespace

// A packedId of 0 means that no allocation was planned for the tensor, and a free record is
// searched for. Otherwise the planned allocation id decides: inUse is not consulted, and if
// several records match, the last one is taken.
int32_t GpuMemAcquire(GpuNetContext* ctx, GpuTensorDesc* request) {
  const int32_t poolType = request->rank == 1 ? kGpuPoolVector : kGpuPoolImage;
  GpuMemRecord* chosen = nullptr;
  if (request->packedId == 0) {
    // The smallest free record that fits: a candidate replaces the best one
    // unless none of its capacities is smaller.
    int32_t bestC = 0x40000000, bestW = 0x40000000, bestH = 0x40000000;
    // The starting values of 2^30 lie above every side GpuCreatePoolImage accepts, so the first
    // fitting record of such an image is taken at once and later ones are compared with it.
    for (int32_t i = 0; i < ctx->poolCount; ++i) {
      GpuMemRecord& r = ctx->pool[i];
      if (r.poolType != poolType || r.inUse != 0 || !Fits(r, *request)) continue;
      if (r.sliceCapacity < bestC || r.widthCapacity < bestW || r.heightCapacity < bestH) {
        chosen = &r;
        bestC = r.sliceCapacity;
        bestW = r.widthCapacity;
        bestH = r.heightCapacity;
      }
    }
  } else {
    const auto allocId = static_cast<int32_t>(GpuAllocOf(request->packedId));
    for (int32_t i = 0; i < ctx->poolCount; ++i) {
      GpuMemRecord& r = ctx->pool[i];
      if (r.poolType == poolType && r.allocId == allocId && Fits(r, *request)) chosen = &r;
    }
  }
  request->memory = chosen;
  if (chosen == nullptr) return kGpuErrGpuMemory;
  // Only the pointer is dropped here; releasing an event is left to GpuMemRelease and
  // GpuReleasePoolObjects.
  chosen->event = nullptr;
  chosen->inUse = 1;
  return kGpuOk;
}

// request->memory keeps pointing at the record after the release, although another tensor may
// acquire that record from then on.
void GpuMemRelease(GpuTensorDesc* request) {
  GpuMemRecord* r = request->memory;
  if (r == nullptr) return;
  r->inUse = 0;
  ClReleaseEventChecked(r->event);
  r->event = nullptr;
}

void GpuCopyImageElements(float* destination, const unsigned char* mapped, size_t count, bool halves) {
  if (!halves) {
    std::memcpy(destination, mapped, count * sizeof(float));
    return;
  }
  HalfToFloatArray(destination, reinterpret_cast<const uint16_t*>(mapped), count);
}

namespace {

// Looks through the three staging entries from `first` for one with exactly this shape and a live
// image. Null is a normal answer that sends the callers to host conversion.
const GpuTensorDesc* FindStaging(const GpuNetContext* ctx, int first, const GpuTensorDesc* t) {
  for (int i = first; i < first + 3; ++i) {
    const GpuTensorDesc& s = ctx->staging[i];
    if (s.height == t->height && s.width == t->width && s.channels == t->channels && s.memory != nullptr &&
        s.memory->mem != nullptr) {
      return &s;
    }
  }
  return nullptr;
}

int64_t Product(int64_t a, int64_t b, int64_t c) { return a * b * c; }

// Copies a mapped image (pitches in bytes; of halves when `halves`) into the
// host entry as far as the shapes allow; false for a shape the entry cannot
// take.
bool CopyMapped(const unsigned char* mapped, size_t rowPitch, size_t slicePitch, bool halves, const GpuTensorDesc* t,
                GpuNetIoEntry* h) {
  auto* out = static_cast<float*>(h->data);
  const int32_t H = t->height, W = t->width, C = t->channels;
  const size_t elementBytes = halves ? 2u : 4u;
  // Mapped pitches count bytes while the host entry's planeSize and rowPitch count floats. A
  // tensor smaller than the entry is accepted, and the remaining host elements stay unchanged.
  if (C <= h->channels && H <= h->height && W <= h->width) {
    for (int32_t c = 0; c < C; ++c) {
      for (int32_t y = 0; y < H; ++y) {
        GpuCopyImageElements(out + static_cast<size_t>(c) * static_cast<size_t>(h->planeSize) +
                                 static_cast<size_t>(y) * static_cast<size_t>(h->rowPitch),
                             mapped + static_cast<size_t>(c) * slicePitch + static_cast<size_t>(y) * rowPitch,
                             static_cast<size_t>(W), halves);
      }
    }
    return true;
  }
  // A vector of 10 read into an entry of 10 channels of 1 x 1 lands here, as its width exceeds the
  // entry's 1. Element i goes to the start of host plane i.
  if (t->rank == 1 && C == 1 && H == 1 && h->width == 1 && h->height == 1 && W == h->channels) {
    for (int32_t i = 0; i < W; ++i) {
      GpuCopyImageElements(out + static_cast<size_t>(i) * static_cast<size_t>(h->planeSize),
                           mapped + static_cast<size_t>(i) * elementBytes, 1, halves);
    }
    return true;
  }
  // The reverse case: 10 channels of 1 x 1 become one host row of 10, each value taken from the
  // start of its own slice.
  if (t->rank == 3 && W == 1 && H == 1 && h->channels == 1 && h->height == 1 && C == h->width) {
    for (int32_t c = 0; c < C; ++c) {
      GpuCopyImageElements(out + c, mapped + static_cast<size_t>(c) * slicePitch, 1, halves);
    }
    return true;
  }
  return false;
}

}  // namespace

// The record's storageKind picks the path: a plain buffer is read in one piece, a host copy needs
// no OpenCL call, and anything else is mapped as an image. The tests up front want room for all
// elements, rows no longer than rowPitch and planes no larger than planeSize; the 64-bit product
// avoids int32 overflow.
int32_t GpuReadOutput(GpuNetContext* ctx, const GpuTensorDesc* tensor, GpuNetIoEntry* host) {
  const int32_t H = tensor->height, W = tensor->width, C = tensor->channels;
  GpuMemRecord* rec = tensor->memory;
  if (rec == nullptr) return kGpuErrOutputs;
  if (Product(host->height, host->width, host->channels) < Product(H, W, C) || host->width > host->rowPitch ||
      static_cast<int64_t>(host->height) * host->rowPitch > host->planeSize) {
    return kGpuErrOutputs;
  }
  if (rec->storageKind == kGpuStorageBuffer) {
    // One contiguous read cannot rearrange rows or planes, so the shapes must match exactly here.
    // The low four bits of elemType serve as the bytes per element.
    if (host->height != H || host->width != W || tensor->rank != 3 || host->channels != C) {
      return kGpuErrOutputs;
    }
    if (host->data == nullptr) return kGpuErrOutputs;
    const size_t bytes = static_cast<size_t>(Product(H, W, C)) * (host->elemType & 15u);
    const cl_int err =
        clEnqueueReadBuffer(ctx->cache.queue, rec->mem, CL_TRUE, 0, bytes, host->data, 0, nullptr, nullptr);
    return err == CL_SUCCESS ? kGpuOk : kGpuErrGpuMemory;
  }
  if (rec->storageKind == kGpuStorageHostCopy) {
    if (host->data == nullptr || rec->hostPtr == nullptr) return kGpuErrOutputs;
    const auto* src = static_cast<const float*>(rec->hostPtr);
    auto* out = static_cast<float*>(host->data);
    // Planes of the host copy start at multiples of four floats, while its rows are tight: 5 x 5
    // gives 25 floats, padded to 28.
    const size_t plane = (static_cast<size_t>(W) * static_cast<size_t>(H) + 3u) & ~size_t{3};
    for (int32_t c = 0; c < C; ++c) {
      for (int32_t y = 0; y < H; ++y) {
        std::memcpy(out + static_cast<size_t>(c) * static_cast<size_t>(host->planeSize) +
                        static_cast<size_t>(y) * static_cast<size_t>(host->rowPitch),
                    src + static_cast<size_t>(c) * plane + static_cast<size_t>(y) * static_cast<size_t>(W),
                    static_cast<size_t>(W) * sizeof(float));
      }
    }
    return kGpuOk;
  }

  // A half tensor is read through its float staging image; vectors have none
  // and are converted on the host.
  GpuMemRecord* mapRec = rec;
  if (ctx->cache.precision == 1) {
    if (const GpuTensorDesc* staging = FindStaging(ctx, kGpuStagingOutputs, tensor)) {
      // No event links this launch to the map below, so the conversion finishing first rests on
      // the queue running its commands in order.
      const int32_t err = LaunchHalf2Float(ctx, tensor, staging);
      if (err != kGpuOk) return err;
      mapRec = staging->memory;
    }
  }
  // True only when a half network found no staging image, so that the tensor's own image is
  // mapped.
  const bool halves = ctx->cache.precision == 1 && mapRec == rec;
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {static_cast<size_t>((W + 3) / 4), static_cast<size_t>(H > 0 ? H : 1),
                            static_cast<size_t>(C > 0 ? C : 1)};
  size_t rowPitch = 0, slicePitch = 0;
  cl_int err = CL_SUCCESS;
  void* mapped = clEnqueueMapImage(ctx->cache.queue, mapRec->mem, CL_TRUE, CL_MAP_READ, origin, region, &rowPitch,
                                   &slicePitch, 0, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return kGpuErrGpuMemory;
  mapRec->hostPtr = mapped;
  mapRec->rowPitch = static_cast<int32_t>(rowPitch);
  mapRec->slicePitch = static_cast<int32_t>(slicePitch);
  // A 1-D image reports no slice pitch; its one row is its one slice.
  if (slicePitch == 0) slicePitch = rowPitch;
  int32_t result = kGpuOk;
  // A null destination is noticed only after the map, so it sets a result instead of returning:
  // the image still has to be unmapped below.
  if (host->data == nullptr) {
    result = kGpuErrOutputs;
  } else if (!CopyMapped(static_cast<const unsigned char*>(mapped), rowPitch, slicePitch, halves, tensor, host)) {
    result = kGpuErrOutputs;
  }
  err = clEnqueueUnmapMemObject(ctx->cache.queue, mapRec->mem, mapped, 0, nullptr, nullptr);
  mapRec->hostPtr = nullptr;
  if (result != kGpuOk) return result;
  return err == CL_SUCCESS ? kGpuOk : kGpuErrGpuMemory;
}

int32_t GpuWriteInput(GpuNetContext* ctx, const float* data, int32_t channels, int32_t height, int32_t width,
                      int32_t rank, int32_t rowPitch, int32_t planeSize, GpuTensorDesc* tensor) {
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {static_cast<size_t>((width + 3) / 4), static_cast<size_t>(height),
                            static_cast<size_t>(channels)};
  const size_t row = static_cast<size_t>(rowPitch);
  // OpenCL requires a slice pitch of 0 when writing a 1-D image.
  const size_t plane = rank == 1 ? 0u : static_cast<size_t>(planeSize);
  if (ctx->cache.precision != 1) {
    return clEnqueueWriteImage(ctx->cache.queue, tensor->memory->mem, CL_FALSE, origin, region, row * 4u, plane * 4u,
                               data, 0, nullptr, nullptr);
  }
  // Vectors have no staging image: they are converted on the host.
  const GpuTensorDesc* staging = rank == 1 ? nullptr : FindStaging(ctx, kGpuStagingInputs, tensor);
  if (staging != nullptr) {
    // Blocking, so unlike the float path above the caller may change its data as soon as this
    // returns.
    cl_int err = clEnqueueWriteImage(ctx->cache.queue, staging->memory->mem, CL_TRUE, origin, region, row * 4u,
                                     plane * 4u, data, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) return err;
    return LaunchFloat2Half(ctx, staging, tensor);
  }
  // Counts whole planes with their padding, since the write below steps through the halves with
  // the same pitches. The two extra bytes keep the request above zero for an empty input.
  const size_t count = static_cast<size_t>(channels) * static_cast<size_t>(planeSize);
  auto* halves = static_cast<uint16_t*>(std::malloc(count * 2u + 2u));
  if (halves == nullptr) return kGpuErrGpuMemory;
  FloatToHalfArray(halves, data, static_cast<uint32_t>(count * 2u));
  // Must block, because the temporary is freed on the next line.
  const cl_int err = clEnqueueWriteImage(ctx->cache.queue, tensor->memory->mem, CL_TRUE, origin, region, row * 2u,
                                         plane * 2u, halves, 0, nullptr, nullptr);
  std::free(halves);
  return err;
}

namespace {

// Works in texels and takes its extent from the half tensor in both directions. A 10 x 20 tensor
// with 3 channels asks for 3 x 20 x 3 items, which GpuLaunchKernel rounds up to 8 x 24 x 8. The
// image arguments are bound at the first run only, so a given launch must meet the same two images
// in later runs.
int32_t LaunchPrecision(GpuNetContext* ctx, int slot, const GpuTensorDesc* in, const GpuTensorDesc* out,
                        const GpuTensorDesc* halfSide) {
  if (in->memory == nullptr || out->memory == nullptr) return kGpuErrOutputs;
  GpuLaunch launch = GpuLaunchOf(slot, 3,
                                 {static_cast<size_t>((halfSide->width + 3) >> 2),
                                  static_cast<size_t>(halfSide->height), static_cast<size_t>(halfSide->channels)},
                                 {8, 8, 8});
  launch.hasHalf = true;
  return GpuLaunchKernel(ctx, launch, {ArgMem(in->memory->mem), ArgMem(out->memory->mem)});
}

}  // namespace

int32_t LaunchFloat2Half(GpuNetContext* ctx, const GpuTensorDesc* floatImage, const GpuTensorDesc* halfImage) {
  return LaunchPrecision(ctx, kSlotFloat2Half, floatImage, halfImage, halfImage);
}

int32_t LaunchHalf2Float(GpuNetContext* ctx, const GpuTensorDesc* halfImage, const GpuTensorDesc* floatImage) {
  return LaunchPrecision(ctx, kSlotHalf2Float, halfImage, floatImage, halfImage);
}
