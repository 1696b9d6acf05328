// Seeded mutations of a description and its weight blob: every network is
// either created (and released) or rejected with one of the runtime's codes;
// nothing is read out of bounds (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <vector>

#include "support/segnet_nets.h"

using segtest::InputDesc;
using segtest::NetData;

namespace {

TEST(DescriptionFuzz, MutationsAreCreatedOrRejectedWithACode) {
  const NetData base(segtest::ConvChainNetwork());
  const std::vector<GpuNetInputDesc> inputs = {InputDesc("data", 2, 1, 0, nullptr)};
  // Keeps the kernel cache alive, so that the mutations do not rebuild it.
  segtest::NetGuard keeper;
  ASSERT_EQ(base.Create(inputs, &keeper.net), kGpuOk);

  const std::set<int32_t> codes = {kGpuOk,         kGpuErrHostMemory,  kGpuErrBadNetwork, kGpuErrLayerType,
                                   kGpuErrWeights, kGpuErrNoAllocSlot, kGpuErrGpuMemory,  kGpuErrDescHeader};
  std::mt19937 rng(20240611);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int truncatedAccepted = 0, tried = 0;
  for (; tried < 3000 && std::chrono::steady_clock::now() < deadline; ++tried) {
    NetData m = base;
    const int kind = static_cast<int>(rng() % 5);
    bool truncated = false;
    if (kind == 0) {
      m.desc.resize(rng() % m.desc.size());
      truncated = true;
    } else if (kind == 1) {
      m.weights.resize(rng() % m.weights.size() / 4 * 4);
      truncated = true;
    } else if (kind == 2) {
      const int32_t values[] = {0, 1, -1, 3, 7, 255, 4096, 0x5501, 0x5503, 0xAAAA, 0x877001, 0x888002, 1 << 24, -123};
      m.desc[rng() % m.desc.size()] = static_cast<float>(values[rng() % 14]);
    } else if (kind == 3) {
      const uint32_t bit = 1u << (rng() % 32);
      uint32_t word;
      const size_t at = rng() % m.desc.size();
      std::memcpy(&word, &m.desc[at], 4);
      word ^= bit;
      std::memcpy(&m.desc[at], &word, 4);
    } else {
      m.weights[rng() % m.weights.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    GpuNet* net = nullptr;
    const int32_t err = m.Create(inputs, &net);
    ASSERT_TRUE(codes.count(err)) << "mutation " << tried << " gave 0x" << std::hex << err;
    if (err == kGpuOk) {
      ASSERT_NE(net, nullptr);
      if (truncated) ++truncatedAccepted;
      GpuNetRelease(&net);
    } else {
      EXPECT_EQ(net, nullptr);
    }
  }
  EXPECT_EQ(truncatedAccepted, 0) << "a truncated description or blob was accepted";
  EXPECT_GT(tried, 500);
}

}  // namespace
