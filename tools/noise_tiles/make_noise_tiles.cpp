// make_noise_tiles OUTPUT.cpp: writes the grain noise tiles as C++ source.
#include <cstdio>
#include <string>

#include "tools/noise_tiles/noise_tile_generator.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  const std::string source = NoiseTilesSource(MakeNoiseTiles());
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  // Both results count: fwrite may only fill the buffer, so a full disc can first show at fclose,
  // which stands first in the test to close the file even after a short write.
  const bool written = std::fwrite(source.data(), 1, source.size(), f) == source.size();
  if (std::fclose(f) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
