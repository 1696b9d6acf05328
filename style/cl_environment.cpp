/*
 * Sets up an OpenCL context and queue on one device, and builds programs and kernels for it.
 * Initialisation stores each object in the environment as soon as it exists, so a failure halfway
 * leaves a state that the release function can take down. Programs need an initialised
 * environment, and kernels need a built program.
 */
#include "style/cl_environment.h"

#include <cstring>

#include "platform/nu_mem.h"
#include "style/style_result.h"

namespace {

constexpr size_t kVendorTextBytes = 64;

// Frees the platform list on every exit.
struct PlatformList {
  cl_platform_id* ids = nullptr;
  ~PlatformList() { NuMemFree(nullptr, ids); }
};

// The device type to use: a GPU when the platform has one, otherwise any.
cl_int ChooseDeviceType(cl_platform_id platform, cl_device_type* type, cl_uint* count) {
  *count = 0;
  cl_int err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, count);
  if (err == CL_SUCCESS && *count > 0) {
    *type = CL_DEVICE_TYPE_GPU;
    return CL_SUCCESS;
  }
  // A platform without a GPU reports CL_DEVICE_NOT_FOUND, which leads to the wider search; other
  // errors end it here.
  if (err != CL_SUCCESS && err != CL_DEVICE_NOT_FOUND) return err;
  *type = CL_DEVICE_TYPE_ALL;
  err = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, count);
  // Success with a count of zero becomes an error, so the caller can rely on devices[0] once the
  // list is filled.
  if (err == CL_SUCCESS && *count == 0) err = CL_DEVICE_NOT_FOUND;
  return err;
}

}  // namespace

int32_t ClVendorKindOf(const char* vendor) {
  return vendor && std::strcmp(vendor, "ARM") == 0 ? kClVendorArm : kClVendorOther;
}

// Fields are overwritten without being released, so pass a fresh or already released environment.
// The results mix OpenCL codes with the kStyle codes.
int32_t ClEnvironmentInit(ClEnvironment* env) {
  if (!env) return kStyleBadArgument;
  cl_uint platforms = 0;
  cl_int err = clGetPlatformIDs(0, nullptr, &platforms);
  if (err != CL_SUCCESS) return err;
  if (platforms == 0) return CL_DEVICE_NOT_FOUND;
  PlatformList list;
  list.ids = static_cast<cl_platform_id*>(NuMemAlloc(nullptr, sizeof(cl_platform_id) * platforms));
  if (!list.ids) return kStyleNoMemory;
  if ((err = clGetPlatformIDs(platforms, list.ids, nullptr)) != CL_SUCCESS) return err;

  cl_device_type type = CL_DEVICE_TYPE_GPU;
  cl_uint count = 0;
  if ((err = ChooseDeviceType(list.ids[0], &type, &count)) != CL_SUCCESS) return err;
  env->devices = static_cast<cl_device_id*>(NuMemAlloc(nullptr, sizeof(cl_device_id) * count));
  if (!env->devices) return kStyleNoMemory;
  if ((err = clGetDeviceIDs(list.ids[0], type, count, env->devices, nullptr)) != CL_SUCCESS) return err;
  // The list may hold several devices, but the context takes only the first; the queue and the
  // program build must name that same device.
  env->context = clCreateContext(nullptr, 1, env->devices, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) return err;
  env->queue = clCreateCommandQueue(env->context, env->devices[0], 0, &err);
  if (err != CL_SUCCESS) return err;
  // Zeroed so that the comparison below still sees a terminated text if the query writes nothing.
  char vendor[kVendorTextBytes] = {};
  err = clGetDeviceInfo(env->devices[0], CL_DEVICE_VENDOR, sizeof vendor, vendor, nullptr);
  env->vendorKind = ClVendorKindOf(vendor);
  // A vendor text too long for the buffer is not "ARM".
  return err == CL_INVALID_VALUE ? CL_SUCCESS : err;
}

// Clearing the handles means a second call does not release the queue or context twice.
void ClEnvironmentRelease(ClEnvironment* env) {
  if (!env) return;
  if (env->queue) clReleaseCommandQueue(env->queue);
  env->queue = nullptr;
  if (env->context) clReleaseContext(env->context);
  env->context = nullptr;
  NuMemFree(nullptr, env->devices);
  env->devices = nullptr;
}

int32_t ClBuildProgramFromSource(ClEnvironment* env, const char* source, cl_program* out) {
  if (!env || !source || !out) return -1;
  cl_int err = CL_SUCCESS;
  // The null length array tells OpenCL that the source ends at its NUL.
  cl_program program = clCreateProgramWithSource(env->context, 1, &source, nullptr, &err);
  if (err != CL_SUCCESS) return err;
  // A missing device list is turned into an error code here, so it shares the path below that
  // releases the program.
  err = env->devices ? clBuildProgram(program, 1, env->devices, nullptr, nullptr, nullptr) : CL_INVALID_DEVICE;
  if (err != CL_SUCCESS) {
    clReleaseProgram(program);
    return err;
  }
  *out = program;
  return 0;
}

int32_t ClCreateKernelByName(ClEnvironment*, cl_program program, const char* name, cl_kernel* out) {
  if (!program || !name || !out) return -1;
  cl_int err = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(program, name, &err);
  if (err != CL_SUCCESS) return err;
  *out = kernel;
  return 0;
}
