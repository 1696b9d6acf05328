// Inputs that coverage-guided fuzzing of network creation found, each with
// the code it must now give, and the seed corpus of the fuzz target, which
// must stay made of networks that are created.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/gpu_net_fuzz_input.h"
#include "segnet/gpu_errors.h"
#include "support/segnet_nets.h"

using netdesc::NetDescWriter;
using segtest::InputDesc;
using segtest::NetData;

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int32_t CreateFromFuzzInput(const std::vector<uint8_t>& bytes) {
  fuzzinput::GpuNetFuzzInput in;
  fuzzinput::DecodeGpuNetFuzzInput(bytes.data(), bytes.size(), &in);
  GpuNet* net = nullptr;
  const int32_t err = in.Create(&net);
  EXPECT_EQ(err == kGpuOk, net != nullptr);
  GpuNetRelease(&net);
  return err;
}

class FuzzRegressions : public ::testing::Test {
 protected:
  // One network kept alive, so that the cases do not rebuild the kernel cache.
  static void SetUpTestSuite() {
    NetDescWriter w;
    const auto data = w.AddBlob({3, 1, 2, 2}, netdesc::kClassInput);
    w.Input(data);
    w.NameInput(data, "data");
    keeperData_ = new NetData(w);
    ASSERT_EQ(keeperData_->Create({InputDesc("data", 16)}, &keeper_), kGpuOk);
  }
  static void TearDownTestSuite() {
    GpuNetRelease(&keeper_);
    delete keeperData_;
  }
  static GpuNet* keeper_;
  static NetData* keeperData_;
};

GpuNet* FuzzRegressions::keeper_ = nullptr;
NetData* FuzzRegressions::keeperData_ = nullptr;

TEST_F(FuzzRegressions, EveryFindingIsRefusedWithItsCode) {
  struct Case {
    const char* file;
    int32_t code;
  };
  const Case cases[] = {
      // groups far above the channels of a chunk without dense weights
      {"F1-groups-2e28.bin", kGpuErrWeights},
      {"F1-groups-launch-count.bin", kGpuErrWeights},
      {"F5-deconv-2e28.bin", kGpuErrWeights},
      {"F5-deconv-wrap.bin", kGpuErrWeights},
      // a plane of more than 2^31 elements
      {"F2-plane-size.bin", kGpuErrBadNetwork},
      // temporaries with sides from huge pads, strides and kernels
      {"F3-pad-temporary.bin", kGpuErrBadNetwork},
      // found through its temporaries, now stopped earlier by its groups
      // (2^31 - 1 on three channels)
      {"F3-slot-bytes.bin", kGpuErrWeights},
      // weight counts beyond 64 bits
      {"F4-conv-weight-count.bin", kGpuErrWeights},
      {"F5-deconv-weight-count.bin", kGpuErrWeights},
      {"F6-inner-product-count.bin", kGpuErrWeights},
      // pooled images of gigabytes from a 177-byte description
      {"F7-image-bytes.bin", kGpuErrGpuMemory},
  };
  const std::vector<std::string> files = FilesIn(std::string(QV_FUZZ_DIR) + "/regressions/gpu_net");
  EXPECT_EQ(files.size(), std::size(cases)) << "every regression input has its case";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = ReadFile(std::string(QV_FUZZ_DIR) + "/regressions/gpu_net/" + c.file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(CreateFromFuzzInput(bytes), c.code);
  }
}

// The description gives the input's channel count, the host the arrays: a
// description with more channels than the host has values is refused before
// anything reads past them.
TEST_F(FuzzRegressions, InputChannelsBeyondTheHostMeansAndScales) {
  struct Case {
    int32_t channels, subtractMean, applyScale, values;
    bool nullArrays;
    int32_t code;
  };
  const Case cases[] = {
      {64, 1, 0, 3, false, kGpuErrBadNetwork},
      {64, 0, 1, 3, false, kGpuErrBadNetwork},
      {64, 1, 1, 63, false, kGpuErrBadNetwork},
      {64, 1, 1, 64, false, kGpuOk},
      {3, 1, 1, 3, false, kGpuOk},
      {64, 1, 1, 0, true, kGpuOk},
      // switched off, the arrays are not read at all
      {64, 0, 0, 3, false, kGpuOk},
  };
  const std::vector<float> means(64, 128.0f), scales(64, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.values << " values, switches "
                                      << c.subtractMean << c.applyScale);
    NetDescWriter w;
    const auto data = w.AddBlob({3, c.channels, 4, 4}, netdesc::kClassInput);
    w.Input(data);
    w.NameInput(data, "data");
    GpuNet* net = nullptr;
    const NetData nd(w);
    EXPECT_EQ(nd.Create({InputDesc("data", 16, c.subtractMean, c.applyScale, c.nullArrays ? nullptr : means.data(),
                                   c.nullArrays ? nullptr : scales.data(), c.values)},
                        &net),
              c.code);
    GpuNetRelease(&net);
  }
}

TEST_F(FuzzRegressions, SeedCorpusNetworksAreCreated) {
  const std::string dir = std::string(QV_FUZZ_DIR) + "/corpus/gpu_net";
  const std::vector<std::string> files = FilesIn(dir);
  EXPECT_GE(files.size(), 3u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(CreateFromFuzzInput(ReadFile(dir + "/" + file)), kGpuOk);
  }
}

}  // namespace
