// Writes the seed corpus of the CPU network reader's fuzz target: the small
// networks of the mutation tests, which together use every layer type of
// both library versions.
//   make_cpu_net_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "face/cnn/cnn_sample_nets.h"
#include "fuzz/cpu_net_fuzz_input.h"
#include "fuzz/seed_file.h"

using fuzzinput::EncodeCpuNetFuzzInput;
using fuzzinput::WriteSeedFile;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cpu_net_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937 rng(12);
  const cnntest::Sample a = cnntest::DetectorLike(cpunetdesc::Version::kA);
  const cnntest::Sample b = cnntest::DetectorLike(cpunetdesc::Version::kB);
  const cnntest::Sample tracker = cnntest::TrackerLike();
  const cpunetdesc::CpuNetDescWriter net12 = cnntest::Net12(rng, cpunetdesc::Version::kB);
  const bool ok =
      WriteSeedFile(dir + "/detector-a.bin", EncodeCpuNetFuzzInput(false, 3, 16, 16, a.desc, a.weights)) &&
      WriteSeedFile(dir + "/detector-b.bin", EncodeCpuNetFuzzInput(true, 3, 16, 16, b.desc, b.weights)) &&
      WriteSeedFile(dir + "/tracker-b.bin", EncodeCpuNetFuzzInput(true, 3, 16, 16, tracker.desc, tracker.weights)) &&
      WriteSeedFile(dir + "/net12-b.bin", EncodeCpuNetFuzzInput(true, 3, 12, 12, net12.Description(), net12.Weights()));
  if (!ok) {
    std::fprintf(stderr, "make_cpu_net_seeds: cannot write under %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
