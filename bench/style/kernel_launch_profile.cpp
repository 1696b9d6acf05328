/*
 * Defines clEnqueueNDRangeKernel in the program itself, so that calls bound to this symbol arrive
 * here and are handed on to the next definition the dynamic linker finds. Between
 * StartKernelProfile and StopKernelProfile a launch is timed and added to gTimes under its
 * kernel's name; outside that span it is passed straight on. The flag and the map have no lock, so
 * launches and the two calls must not overlap across threads.
 */
#include "bench/style/kernel_launch_profile.h"

#include <CL/cl.h>
#include <dlfcn.h>

#include <chrono>

namespace stylebench {
namespace {

bool gProfiling = false;
std::map<std::string, KernelTime> gTimes;

}  // namespace

void StartKernelProfile() {
  gTimes.clear();
  gProfiling = true;
}

std::map<std::string, KernelTime> StopKernelProfile() {
  gProfiling = false;
  // A copy: gTimes keeps its totals until the next StartKernelProfile clears them.
  return gTimes;
}

}  // namespace stylebench

// Every kernel launch of the program passes here.
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel,
                                                                  cl_uint dims, const size_t* offset,
                                                                  const size_t* global, const size_t* local,
                                                                  cl_uint waitCount, const cl_event* waitList,
                                                                  cl_event* event) CL_API_SUFFIX__VERSION_1_0 {
  using Enqueue = cl_int (*)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                             const cl_event*, cl_event*);
  // RTLD_NEXT skips this definition, which a plain lookup could find again and so recurse. The
  // lookup is done once, at the first launch.
  static const auto real = reinterpret_cast<Enqueue>(dlsym(RTLD_NEXT, "clEnqueueNDRangeKernel"));
  if (!stylebench::gProfiling) return real(queue, kernel, dims, offset, global, local, waitCount, waitList, event);
  clFinish(queue);
  const auto start = std::chrono::steady_clock::now();
  const cl_int err = real(queue, kernel, dims, offset, global, local, waitCount, waitList, event);
  clFinish(queue);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  char name[128] = {};
  // The size passed is 127, so the last byte of the zeroed array is not written and name stays
  // terminated.
  clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
  stylebench::KernelTime& t = stylebench::gTimes[name];
  // Counted whatever err is, so a refused launch adds to the totals too.
  ++t.launches;
  t.milliseconds += took.count();
  return err;
}
