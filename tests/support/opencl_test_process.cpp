// Linked into every test program that uses OpenCL: settings for the driver
// (PoCL) under the sanitizers, and one OpenCL test process at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The sanitizer runtime looks these functions up by name, hence the default
// visibility; outside the sanitizer build nothing calls them.
//
// PoCL loads and unloads the kernel libraries it compiles; the leak checker's
// walk over the dynamic TLS of those unloaded libraries can crash, so dynamic
// TLS is not tracked (the project's code keeps no heap pointers there).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

// The driver (PoCL and the LLVM it compiles kernels with) keeps allocations of
// its own until the process exits; only the driver's libraries are listed,
// never the project's code.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libpocl.so\n"
         "leak:libpocl-devices-\n"
         "leak:libLLVM-\n";
}

namespace {

// PoCL can fail an assertion when processes build the same program into one
// cold kernel cache at once, so the OpenCL test processes of a build tree take
// turns: each holds a lock in the cache folder for its whole life (released by
// the system when it exits, however it ends).
int TakeDriverLock() {
  const char* cache = std::getenv("POCL_CACHE_DIR");
  const std::string dir = cache != nullptr ? cache : "/tmp";
  mkdir(dir.c_str(), 0755);
  const int fd = open((dir + "/.quorvel-test-lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) flock(fd, LOCK_EX);
  return fd;
}

const int kDriverLock = TakeDriverLock();

}  // namespace
