// libFuzzer target: the host programs' photo reader (LoadPhoto) on fuzzed
// file contents, PNG or JPEG as the content says. Every input must give an
// image whose pixels fill its size, or std::runtime_error; the sanitizers
// report everything else (a size taken from a header and allocated before the
// data is checked shows as an allocation beyond libFuzzer's malloc limit).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tools/photo/photo_files.h"

namespace {

// One file in memory for the whole run, opened by path as LoadPhoto opens
// photographs, so that the inputs never touch the disk.
int MemoryFile() {
  static const int fd = memfd_create("photo_fuzzer", 0);
  if (fd < 0) std::abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = MemoryFile();
  if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) std::abort();
  try {
    const photo::RgbImage image = photo::LoadPhoto("/proc/self/fd/" + std::to_string(fd));
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    if (image.width < 1 || image.height < 1 || image.rgb.size() != pixels * 3) std::abort();
  } catch (const std::runtime_error&) {
    // refused with a message: the expected end of most inputs
  }
  return 0;
}
