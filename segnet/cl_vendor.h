// The vendor extensions the runtime uses (context hints, page size, image
// pitch query, a buffer over an image's storage) and their portable fallbacks
// on devices that do not report them.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "segnet/gpu_records.h"

// Records which extensions the device reports; called once per cache build.
void ClVendorProbe(cl_platform_id platform, cl_device_id device);

// A context on the device, with the high performance and priority hints where
// the device has them.
cl_context ClVendorCreateContext(cl_device_id device, cl_int* err);

// The device's page size, or 16 without the query.
int32_t ClVendorPageSize(cl_device_id device);

// Row and slice pitch of an image of this format and size as the device lays
// it out; without the query, the packed pitches that buffer copies use.
cl_int ClVendorImagePitches(cl_device_id device, const cl_image_format& format, size_t width, size_t height,
                            size_t* rowPitch, size_t* slicePitch);

// A buffer over the image's storage; without the extension, a buffer of
// `bytes` bytes that ClVendorBufferToImage / ClVendorImageToBuffer keep in step
// with the image by copies.
cl_mem ClVendorBufferFromImage(cl_context context, cl_mem image, size_t bytes, cl_int* err);

// Whether memAsBuffer shares the image's storage (no copies needed).
bool ClVendorBufferSharesImage();

// After a kernel wrote an image through its buffer / before a kernel reads an
// image through its buffer. Nothing to do when the two share their storage.
cl_int ClVendorBufferToImage(cl_command_queue queue, const GpuMemRecord* record);
cl_int ClVendorImageToBuffer(cl_command_queue queue, const GpuMemRecord* record);
