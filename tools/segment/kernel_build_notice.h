// One line on standard error while the OpenCL driver builds the kernels into
// its cache, which a first run does for tens of seconds; a later run finds
// them there and stays quiet.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class KernelBuildNotice {
 public:
  // Watches PoCL's kernel cache folder (which need not exist yet): a program
  // built from source adds a folder of its own there. When the first such
  // folder appears, one line shows, starting with the name of the `program`
  // that waits and naming the cache.
  explicit KernelBuildNotice(const std::string& program);
  // The build is over: nothing more shows.
  ~KernelBuildNotice();
  KernelBuildNotice(const KernelBuildNotice&) = delete;
  KernelBuildNotice& operator=(const KernelBuildNotice&) = delete;

 private:
  void Watch();

  const std::string folder_, line_;
  const size_t programsBefore_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;  // last: it starts once the members it uses exist
};
