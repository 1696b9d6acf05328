// The pooled GPU memory of a network: creating the pooled images, handing
// them to tensors at run time and back, reading network outputs back into host
// memory and writing network inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "segnet/gpu_records.h"

// Creates the image of a pool record: a 1-D image of (width + 3) / 4 texels for
// rank 1, else a 2-D image array (height and channels rounded up to even), of
// the network precision unless `forceFloat`; with its buffer view for arrays.
// Fills the record's sizes and pitches. 0 or kGpuErrGpuMemory.
int32_t GpuCreatePoolImage(const GpuKernelCache* cache, int32_t rank, int32_t height, int32_t width, int32_t channels,
                           bool forceFloat, GpuMemRecord* record);

// Bytes of the image GpuCreatePoolImage makes for these sides, as laid out
// before the device pads its rows (sides of at most 2^20 keep this far inside
// int64).
int64_t GpuPoolImageBytes(int32_t rank, int32_t height, int32_t width, int32_t channels, bool halves);

// Releases a record's event, image and buffer view (not the record itself).
void GpuReleasePoolObjects(GpuMemRecord* record);

// 0 with request->memory set, or kGpuErrGpuMemory with it null.
int32_t GpuMemAcquire(GpuNetContext* ctx, GpuTensorDesc* request);
// Gives the request's record back; a request without record does nothing.
void GpuMemRelease(GpuTensorDesc* request);

// Copies `count` elements of a mapped image into floats: the images of a half
// network hold halves, its staging images and a float network's images floats.
void GpuCopyImageElements(float* destination, const unsigned char* mapped, size_t count, bool halves);

// 0, kGpuErrOutputs or kGpuErrGpuMemory.
int32_t GpuReadOutput(GpuNetContext* ctx, const GpuTensorDesc* tensor, GpuNetIoEntry* host);

// Uploads channels planes of floats (pitches in floats) into the tensor's
// image; 0 or an OpenCL code. In float precision the write does not block: the
// host data must stay unchanged until the queue has run.
int32_t GpuWriteInput(GpuNetContext* ctx, const float* data, int32_t channels, int32_t height, int32_t width,
                      int32_t rank, int32_t rowPitch, int32_t planeSize, GpuTensorDesc* tensor);

// Conversions between a float staging image and a half tensor image.
int32_t LaunchFloat2Half(GpuNetContext* ctx, const GpuTensorDesc* floatImage, const GpuTensorDesc* halfImage);
int32_t LaunchHalf2Float(GpuNetContext* ctx, const GpuTensorDesc* halfImage, const GpuTensorDesc* floatImage);
