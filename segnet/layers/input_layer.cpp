/*
 * Brings one host input into the output tensor of the network's input layer. The context's cursor
 * selects the staging record and host buffer, which are made once and reused, and it moves on to
 * the next input after a completed run. Planar data and interleaved bytes become float planes in
 * the output's pitch, and are then written straight to the output or to a temporary that a
 * normalizing kernel reads. Two-plane YUV goes its own way: the raw bytes are uploaded and one
 * kernel converts and normalizes them.
 */
#include "segnet/layers/input_layer.h"

#include <cstdlib>
#include <cstring>

#include "face/input/network_input.h"
#include "segnet/cl_vendor.h"
#include "segnet/cl_wrappers.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_launch.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layer_params.h"

namespace {

// The layout conversion writes up to four planes whatever the network's
// channel count, so the staging planes always have room for four.
constexpr int32_t kMinStagingPlanes = 4;

// Both factors are widened before the multiplication, so the product is not bound to 32 bits.
// Arguments must not be negative, since they would turn into huge sizes.
size_t Floats(int32_t planes, int32_t planeFloats) {
  return static_cast<size_t>(planes) * static_cast<size_t>(planeFloats);
}

// Staging record and host buffer of the input at the cursor, made on first use.
int32_t PrepareBuffers(GpuNetContext* ctx, const GpuTensorDesc* out, PlanarFloatImage** staging, float** hostBuffer) {
  const int32_t cursor = ctx->inputCursor;
  // The cursor must name an existing input; with a blob count of 0 every cursor is refused.
  if (ctx->inputStaging == nullptr || ctx->inputHostBuffers == nullptr || cursor < 0 || cursor >= ctx->inputBlobCount) {
    return kGpuErrInputBuffer;
  }
  PlanarFloatImage* s = &ctx->inputStaging[cursor];
  s->rank = out->rank;
  s->packedId = out->packedId;
  s->channels = out->channels;
  s->height = out->height;
  s->width = out->width;
  // The plane stride is rounded up to a multiple of 4 floats: a 5 x 5 plane of 25 values takes 28.
  s->planeStride = (out->width * out->height + 3) & ~3;
  // Allocation happens once per cursor position, with the size of the output at that time. Later
  // calls refresh the shape fields above but keep the planes. One channel at a stride of 28 still
  // gets 4 x 28 = 112 floats.
  if (s->planes == nullptr) {
    const int32_t planes = out->channels > kMinStagingPlanes ? out->channels : kMinStagingPlanes;
    s->planes =
        static_cast<float*>(GpuHostAlloc(static_cast<uint32_t>(Floats(planes, s->planeStride) * sizeof(float))));
    if (s->planes == nullptr) return kGpuErrInputBuffer;
  }
  float*& host = ctx->inputHostBuffers[cursor];
  // Unlike the staging planes, whose rows are packed, this buffer has the output's row pitch and
  // plane size, as the upload expects.
  if (host == nullptr) {
    host =
        static_cast<float*>(GpuHostAlloc(static_cast<uint32_t>(Floats(out->channels, out->planeSize) * sizeof(float))));
    if (host == nullptr) return kGpuErrInputBuffer;
  }
  *staging = s;
  *hostBuffer = host;
  return kGpuOk;
}

void AdvanceCursor(GpuNetContext* ctx) {
  // With three inputs the cursor runs 0, 1, 2, 0. The test for a positive count avoids a remainder
  // by zero.
  ctx->inputCursor = ctx->inputBlobCount > 0 ? (ctx->inputCursor + 1) % ctx->inputBlobCount : 0;
}

// Rows of `rowFloats` floats from planes `srcPlane` apart, into the upload
// layout of `out` (host row pitch and plane size).
void CopyToPitch(const float* src, int32_t srcPlane, const GpuTensorDesc* out, float* dst) {
  // Copying goes row by row because the two sides have different pitches. With a width of 5 and a
  // row pitch of 8, row 2 is read from float 10 and written at float 16; the three padding floats
  // of each row are left as they are.
  for (int32_t c = 0; c < out->channels; ++c) {
    for (int32_t y = 0; y < out->height; ++y) {
      std::memcpy(dst + Floats(c, out->planeSize) + Floats(y, out->rowPitch),
                  src + Floats(c, srcPlane) + Floats(y, out->width), static_cast<size_t>(out->width) * sizeof(float));
    }
  }
}

int32_t PrepareYuv(GpuNetContext* ctx, const void* data, int32_t width, int32_t height) {
  GpuTensorDesc& yuv = ctx->yuvSource;
  // A full-size luma plane and a quarter-size chroma pair take 1.5 bytes per pixel: 640 x 480
  // gives 460800. The caller has made sure that both sides are even, so the result is a whole
  // number. Starting in double keeps the product out of 32-bit integers.
  const auto bytes = static_cast<size_t>(static_cast<double>(height) * 1.5 * width);
  if (yuv.memory == nullptr) {
    yuv.memory = static_cast<GpuMemRecord*>(std::calloc(1, sizeof(GpuMemRecord)));
    if (yuv.memory == nullptr) return kGpuErrGpuMemory;
    yuv.height = height;
    yuv.width = width;
    yuv.channels = 3;
    yuv.memory->storageKind = kGpuStorageBuffer;
    yuv.memory->byteSize = static_cast<int32_t>(bytes);
    if (ClCreateBufferChecked(&ctx->cache, &yuv.memory->mem, bytes) != CL_SUCCESS) {
      return kGpuErrGpuMemory;
    }
  }
  // The buffer is created for the first frame's size and kept, so a later frame of another size is
  // refused instead of being written into it.
  if (yuv.height != height || yuv.width != width) return kGpuErrInputSize;
  return ClWriteBufferBlocking(&ctx->cache, yuv.memory->mem, bytes, data);
}

}  // namespace

int32_t ForwardInput(void* params) {
  auto* p = static_cast<InputLayerParams*>(params);
  return RunInputLayer(p->ctx, p->channels, p->width, p->height, p->data, p->pixelFormat, p->elemType, p->subtractMean,
                       p->applyScale, &p->means, &p->scales, p->tempId, &p->out);
}

int32_t RunInputLayer(GpuNetContext* ctx, int32_t channels, int32_t width, int32_t height, const void* data,
                      int32_t pixelFormat, uint32_t elemType, int32_t subtractMean, int32_t applyScale,
                      const GpuFloatBuffer* means, const GpuFloatBuffer* scales, uint32_t tempId, GpuTensorDesc* out) {
  if (out->memory == nullptr || data == nullptr) return kGpuErrNoHostInput;
  PlanarFloatImage* staging = nullptr;
  float* hostBuffer = nullptr;
  // This runs for every pixel format, so the cursor check also guards the YUV path, which uses
  // neither buffer.
  const int32_t prepared = PrepareBuffers(ctx, out, &staging, &hostBuffer);
  if (prepared != kGpuOk) return prepared;
  const int32_t H = out->height, W = out->width, C = out->channels;
  const bool sameSize = height == H && width == W;
  // The upload source starts as the host buffer and is redirected below where the data already has
  // the output's row pitch, which saves a copy.
  const float* upload = hostBuffer;

  if (pixelFormat == kInputPlanar) {
    // Planar input is never resized. Channels beyond those of the output are allowed and ignored.
    if (!sameSize || channels < C) return kGpuErrInputSize;
    if (elemType == kGpuElemU8) {
      const auto* src = static_cast<const uint8_t*>(data);
      for (int32_t c = 0; c < C; ++c) {
        for (int32_t y = 0; y < H; ++y) {
          float* row = hostBuffer + Floats(c, out->planeSize) + Floats(y, out->rowPitch);
          const uint8_t* in = src + Floats(c, H * W) + Floats(y, W);
          // Bytes become floats of the same value, 0 to 255; scaling is left to the normalizing
          // kernel.
          for (int32_t x = 0; x < W; ++x) row[x] = static_cast<float>(in[x]);
        }
      }
    } else if (elemType == kGpuElemF32) {
      // Without row padding the caller's floats are uploaded directly, so they must stay valid
      // until the upload has read them.
      if (out->rowPitch == W) {
        upload = static_cast<const float*>(data);
      } else {
        CopyToPitch(static_cast<const float*>(data), H * W, out, hostBuffer);
      }
    } else {
      return kGpuErrInputSize;
    }
  } else if (pixelFormat == kInputNV12 || pixelFormat == kInputNV21) {
    // Each chroma pair covers 2 x 2 pixels, so both sides must be even, and the conversion yields
    // exactly three channels.
    if (!sameSize || C != 3 || channels != 3 || (width & 1) != 0 || (height & 1) != 0) {
      return kGpuErrInputSize;
    }
    int32_t err = PrepareYuv(ctx, data, width, height);
    if (err != kGpuOk) return err;
    err = LaunchNVxxToRGB(ctx, pixelFormat == kInputNV12 ? 0 : 1, means, scales, subtractMean, applyScale,
                          &ctx->yuvSource, out);
    // The conversion kernel writes through the record's memAsBuffer, so this step must follow it
    // and is skipped if it failed.
    if (err == kGpuOk) err = ClVendorBufferToImage(ctx->cache.queue, out->memory);
    // The cursor moves only on success here, so a repeated call after a failure uses the same
    // position. The branch returns at once because mean and scale were already applied by the
    // kernel.
    if (err == kGpuOk) AdvanceCursor(ctx);
    return err;
  } else {
    int32_t err;
    if (sameSize) {
      err = ImageToPlanarFloat(static_cast<const uint8_t*>(data), W, H, pixelFormat, staging);
    } else {
      // The plane stride is at least W x H, so there is room for every resized byte: three
      // channels of 5 x 5 need 75 bytes and get 84. A channel count of 0 or less is counted as 1
      // for the allocation.
      auto* resized = static_cast<uint8_t*>(std::malloc(Floats(channels > 0 ? channels : 1, staging->planeStride)));
      if (resized == nullptr) return kGpuErrInputBuffer;
      err = ResizeBilinearU8Fixed(static_cast<const uint8_t*>(data), channels, width, height, resized, W, H);
      if (err == kGpuOk) err = ImageToPlanarFloat(resized, W, H, pixelFormat, staging);
      // The resized bytes are released whether or not the conversion succeeded, as the planes hold
      // their own floats.
      std::free(resized);
    }
    if (err != kGpuOk) return err;
    // With no row padding and a width divisible by 4, W x H is also divisible by 4. The staging
    // stride then has no rounding and the planes follow each other as in the upload layout.
    if (out->rowPitch == W) {
      upload = staging->planes;
    } else {
      CopyToPitch(staging->planes, staging->planeStride, out, hostBuffer);
    }
  }

  // With both switches off the data goes straight to the output, with no temporary. The cursor
  // moves on even if this write fails.
  if (subtractMean == 0 && applyScale == 0) {
    const int32_t err = GpuWriteInput(ctx, upload, C, H, W, out->rank, out->rowPitch, out->planeSize, out);
    AdvanceCursor(ctx);
    return err;
  }
  // The temporary copies the output's shape and pitches, so the same upload layout fits both.
  GpuTensorDesc temp{out->rank, tempId, H, W, C, out->rowPitch, out->planeSize, nullptr};
  int32_t err = GpuMemAcquire(ctx, &temp);
  if (err != kGpuOk) return err;
  err = GpuWriteInput(ctx, upload, C, H, W, out->rank, out->rowPitch, out->planeSize, &temp);
  if (err != kGpuOk) return err;
  err = LaunchInputNormalize(ctx, subtractMean, applyScale, means, scales, &temp, out);
  // The temporary is given back whatever the launch returned, since nothing after this point reads
  // it.
  GpuMemRelease(&temp);
  AdvanceCursor(ctx);
  return err;
}

int32_t LaunchNVxxToRGB(GpuNetContext* ctx, int32_t nvType, const GpuFloatBuffer* means, const GpuFloatBuffer* scales,
                        int32_t subtractMean, int32_t applyScale, const GpuTensorDesc* yuvSource,
                        const GpuTensorDesc* out) {
  const GpuMemRecord* dst = out->memory;
  if (dst == nullptr || dst->memAsBuffer == nullptr || yuvSource->memory == nullptr) {
    return kGpuErrNoHostInput;
  }
  // One work item per output pixel; the kernel writes all channels of that pixel.
  GpuLaunch launch = GpuLaunchOf(kSlotNVxx_to_R_G_B, 2,
                                 {static_cast<size_t>(out->width), static_cast<size_t>(out->height), 1}, {8, 8, 0});
  launch.hasHalf = true;
  launch.tableFull = kGpuErrYuvInstanceTable;
  // Row and slice pitch come from the memory record, not from the tensor's host pitches, because
  // the kernel addresses the record's own buffer.
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(yuvSource->memory->mem), ArgInt(nvType), ArgInt(out->channels), ArgInt(out->height),
                          ArgInt(out->width), ArgInt(dst->rowPitch), ArgInt(dst->slicePitch), ArgMem(means->buffer),
                          ArgMem(scales->buffer), ArgInt(subtractMean), ArgInt(applyScale), ArgMem(dst->memAsBuffer)});
}

namespace {

// Each item covers one texel of four values in one row and channel: a 10 x 6 output with 3
// channels gives 3 x 6 x 3 items.
GpuLaunch NormalizeLaunch(int slot, const GpuTensorDesc* out) {
  GpuLaunch launch = GpuLaunchOf(slot, 3,
                                 {static_cast<size_t>((out->width + 3) >> 2), static_cast<size_t>(out->height),
                                  static_cast<size_t>(out->channels)},
                                 {8, 8, 8});
  launch.hasHalf = true;
  return launch;
}

// Tests the memory records only, not the memory objects inside them.
bool Bound(const GpuTensorDesc* in, const GpuTensorDesc* out) {
  return in->memory != nullptr && out->memory != nullptr;
}

}  // namespace

int32_t LaunchInputNormalize(GpuNetContext* ctx, int32_t subtractMean, int32_t applyScale, const GpuFloatBuffer* means,
                             const GpuFloatBuffer* scales, const GpuTensorDesc* in, const GpuTensorDesc* out) {
  // Only the value 1 switches a step on. A pair such as 2 and 0 passes the non-zero test in
  // RunInputLayer but is refused here.
  const bool sub = subtractMean == 1, scale = applyScale == 1;
  if (!sub && !scale) return kGpuErrNormSwitches;
  // A buffer is required only for a step that is on. The three launchers below do not repeat this
  // check, so a direct caller has to make it.
  if ((sub && means->buffer == nullptr) || (scale && scales->buffer == nullptr)) {
    return kGpuErrNormBuffer;
  }
  if (sub && scale) return LaunchSubMeanAndNorm(ctx, means, scales, in, out);
  return sub ? LaunchSubMean(ctx, means, in, out) : LaunchNorm(ctx, scales, in, out);
}

int32_t LaunchSubMean(GpuNetContext* ctx, const GpuFloatBuffer* means, const GpuTensorDesc* in,
                      const GpuTensorDesc* out) {
  if (!Bound(in, out)) return kGpuErrNormBuffer;
  return GpuLaunchKernel(ctx, NormalizeLaunch(kSlotSubMean, out),
                         {ArgMem(in->memory->mem), ArgMem(out->memory->mem), ArgMem(means->buffer), ArgInt(in->width),
                          ArgInt(in->height), ArgInt(in->channels)});
}

int32_t LaunchNorm(GpuNetContext* ctx, const GpuFloatBuffer* scales, const GpuTensorDesc* in,
                   const GpuTensorDesc* out) {
  if (!Bound(in, out)) return kGpuErrNormBuffer;
  return GpuLaunchKernel(ctx, NormalizeLaunch(kSlotNorm, out),
                         {ArgMem(in->memory->mem), ArgMem(out->memory->mem), ArgMem(scales->buffer), ArgInt(in->width),
                          ArgInt(in->height), ArgInt(in->channels)});
}

int32_t LaunchSubMeanAndNorm(GpuNetContext* ctx, const GpuFloatBuffer* means, const GpuFloatBuffer* scales,
                             const GpuTensorDesc* in, const GpuTensorDesc* out) {
  if (!Bound(in, out)) return kGpuErrNormBuffer;
  GpuLaunch launch = NormalizeLaunch(kSlotSubMeanAndNorm, out);
  // This launcher sets its own creation failure code; the two single-step ones keep what
  // GpuLaunchOf sets.
  launch.creationFailure = -30;
  return GpuLaunchKernel(ctx, launch,
                         {ArgMem(in->memory->mem), ArgMem(out->memory->mem), ArgMem(means->buffer),
                          ArgMem(scales->buffer), ArgInt(in->width), ArgInt(in->height), ArgInt(in->channels)});
}
