/*
 * Turns the status codes of OpenCL and of the segmentation runtime into sentences for the user.
 * Most codes map straight to a text; for a missing device it also asks the driver for its name and
 * tries out the kernel cache folder, to tell an unwritable cache from a platform without devices.
 */
#include "tools/segment/opencl_failure.h"

#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "segnet/gpu_errors.h"
#include "segnet/seg_handle.h"

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The name of the first platform, which is the one the runtime uses; empty
// without one.
std::string FirstPlatformName() {
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return "";
  // The array starts as zeros and the query may fill all but its last byte, so the name is
  // terminated in any case.
  char name[256] = "";
  if (clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr) != CL_SUCCESS) return "";
  return name;
}

// Whether a file can be made in `folder` (made first if it is missing).
bool CanWriteInto(const std::string& folder) {
  std::error_code error;
  // A failure here is not looked at, because the attempt to create a file below then fails as
  // well.
  std::filesystem::create_directories(folder, error);
  std::string probe = folder + "/.quorvel-write-check-XXXXXX";
  // mkstemp replaces the X's in probe itself, so afterwards probe names the file that has to be
  // removed.
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

std::string Hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
  return text;
}

}  // namespace

// The first variable that is set and not empty decides. With only HOME=/home/user, the result is
// /home/user/.cache/pocl/kcache.
std::string PoclKernelCacheFolder() {
  const std::string configured = EnvOrEmpty("POCL_CACHE_DIR");
  if (!configured.empty()) return configured;
  const std::string xdg = EnvOrEmpty("XDG_CACHE_HOME");
  if (!xdg.empty()) return xdg + "/pocl/kcache";
  const std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home + "/.cache/pocl/kcache";
  return "";
}

std::string DescribeOpenClFailure(int32_t code) {
  switch (code) {
    case CL_PLATFORM_NOT_FOUND_KHR:
    case CL_INVALID_PLATFORM:
      return "no OpenCL platform is installed (on Debian, the package pocl-opencl-icd provides one that runs on the "
             "CPU)";
    case CL_DEVICE_NOT_FOUND: {
      const std::string platform = FirstPlatformName();
      const std::string cache = PoclKernelCacheFolder();
      // PoCL offers no device at all when it cannot write its kernel cache.
      if (platform == "Portable Computing Language" && !cache.empty() && !CanWriteInto(cache)) {
        return "the OpenCL driver (PoCL) cannot write its kernel cache folder " + cache +
               "; set POCL_CACHE_DIR to a folder it can write";
      }
      // The name is quoted when there is one and left out, together with its space, when there is
      // none.
      return "the OpenCL platform " + (platform.empty() ? std::string() : "\"" + platform + "\" ") + "offers no device";
    }
    case CL_BUILD_PROGRAM_FAILURE:
      return "the OpenCL kernels do not build on this device";
    case CL_OUT_OF_HOST_MEMORY:
    case CL_OUT_OF_RESOURCES:
    case CL_MEM_OBJECT_ALLOCATION_FAILURE:
    case kGpuErrHostMemory:
    case kGpuErrGpuMemory:
    case kSegNoMemory:
      return "out of memory";
    default:
      break;
  }
  // OpenCL's own error codes are negative and are shown in decimal, as its headers list them;
  // other codes are shown in hex.
  if (code < 0) return "OpenCL error " + std::to_string(code);
  return "the segmentation runtime failed (code " + Hex(code) + ")";
}
