// The style renderer's own OpenCL environment (apart from the segmentation
// runtime's): one context and one in-order queue on the first device of the
// first platform, a GPU when there is one, otherwise a device of any type.
#pragma once

#include <CL/cl.h>

#include <cstdint>

// How the GPU passes choose their local work sizes.
enum ClVendorKind : int32_t {
  kClVendorOther = 1,  // fixed local sizes; the global sizes are rounded up to them
  kClVendorArm = 2,    // local sizes halved until they divide the global sizes
};

struct ClEnvironment {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_device_id* devices = nullptr;  // the devices of the chosen type, from the heap
  int32_t vendorKind = kClVendorOther;
};

// Fills the environment: 0; an OpenCL error code (CL_DEVICE_NOT_FOUND when
// there is no platform or no device); kStyleNoMemory when a host list cannot
// be had; kStyleBadArgument for null. What was made before a failure stays in
// the environment for ClEnvironmentRelease.
int32_t ClEnvironmentInit(ClEnvironment* env);

// Releases the queue, then the context, then frees the device list, clearing
// each field; fields already null are passed over.
void ClEnvironmentRelease(ClEnvironment* env);

// The program of one NUL-terminated source, built for the first device
// without options: 0 with *out set; -1 for a null argument (the driver is not
// called); the driver's error (nothing stored).
int32_t ClBuildProgramFromSource(ClEnvironment* env, const char* source, cl_program* out);

// 0 with *out set; -1 for a null program, name or out; the driver's error
// (*out untouched).
int32_t ClCreateKernelByName(ClEnvironment* env, cl_program program, const char* name, cl_kernel* out);

// The vendor kind of a CL_DEVICE_VENDOR text: kClVendorArm for exactly "ARM".
int32_t ClVendorKindOf(const char* vendor);
