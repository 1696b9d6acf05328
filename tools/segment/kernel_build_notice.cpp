/*
 * Watches the kernel cache from a second thread while its owner waits for the driver. The
 * constructor counts the cached programs and starts the thread, which counts again every 100 ms
 * and prints its line once when the number has grown. The destructor stops and joins it.
 */
#include "tools/segment/kernel_build_notice.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/segment/opencl_failure.h"

namespace {

// PoCL keeps each program it has built in <folder>/<2 letters>/<hash>/ (and
// the kernels it specialises at launch below that).
size_t CachedPrograms(const std::string& folder) {
  size_t count = 0;
  // With an error code, a folder that does not exist gives an empty iteration and a count of 0
  // instead of an exception.
  std::error_code error;
  for (const auto& group : std::filesystem::directory_iterator(folder, error)) {
    if (!group.is_directory(error)) continue;
    for (const auto& program : std::filesystem::directory_iterator(group.path(), error)) {
      count += program.is_directory(error) ? 1 : 0;
    }
  }
  return count;
}

}  // namespace

KernelBuildNotice::KernelBuildNotice(const std::string& program)
    : folder_(PoclKernelCacheFolder()),
      line_(program +
            ": building the OpenCL kernels for this device, once; later runs take them from the kernel cache " +
            folder_),
      programsBefore_(CachedPrograms(folder_)),
      watcher_([this] { Watch(); }) {}

KernelBuildNotice::~KernelBuildNotice() {
  {
    // Set under the mutex, so the change cannot fall between the watcher's test of done_ and its
    // sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  watcher_.join();
}

void KernelBuildNotice::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
    if (CachedPrograms(folder_) > programsBefore_) {
      std::fprintf(stderr, "%s\n", line_.c_str());
      std::fflush(stderr);
      return;
    }
  }
}
