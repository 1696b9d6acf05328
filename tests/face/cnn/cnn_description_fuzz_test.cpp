// Seeded mutations of network descriptions and weights arrays: every mutant
// is built (and run at two sizes, and released) or refused with 2 or 4;
// nothing is read or written out of bounds and nothing is left allocated
// (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cnn_sample_nets.h"
#include "cnn_test_nets.h"
#include "support/block_manager.h"

namespace {

using cnntest::DetectorLike;
using cnntest::Sample;
using cnntest::TrackerLike;
using cnntest::VersionA;
using cnntest::VersionB;

// Replacements that Mutate writes over a description value in two of its eight cases, a mix of
// small integers, fractions and large magnitudes of both signs.
const float kInteresting[] = {0,     1,     -1,    2,    3,    4,     5,     7,     16,    17,
                              22,    23,    24,    25,   255,  9999,  10000, 10001, 10015, 19999,
                              20000, 20001, 20016, 1e6f, 1e9f, -1e9f, 0.5f,  -0.5f, 65536, 2147483648.0f};

// Applies one to three random changes to a copy, so the base stays usable for the next mutant. The
// description must not be empty, since its size is a divisor below; the cases that shorten it keep
// at least one value.
Sample Mutate(const Sample& base, std::mt19937& rng) {
  Sample m = base;
  const int32_t rounds = 1 + static_cast<int32_t>(rng() % 3);
  for (int32_t r = 0; r < rounds; ++r) {
    const size_t at = rng() % m.desc.size();
    switch (rng() % 8) {
      case 0:
      case 1:
        m.desc[at] = kInteresting[rng() % (sizeof kInteresting / sizeof kInteresting[0])];
        break;
      case 2: {
        uint32_t bits;
        std::memcpy(&bits, &m.desc[at], 4);
        // Flips one bit of the float's pattern, which can give any kind of value: bit 31 turns 1.0
        // into -1.0, while an exponent bit changes the magnitude by a power of two.
        bits ^= 1u << (rng() % 32);
        std::memcpy(&m.desc[at], &bits, 4);
        break;
      }
      case 3:
        m.desc[at] = std::nanf("");
        break;
      case 4:
        m.desc.resize(at + 1);
        break;
      case 5:
        m.desc.erase(m.desc.begin() + static_cast<std::ptrdiff_t>(at));
        if (m.desc.empty()) m.desc.push_back(1.0f);
        break;
      case 6:
        // The new length lies below the old one, so the weights always come up short, possibly
        // with none left.
        m.weights.resize(m.weights.empty() ? 0 : rng() % m.weights.size());
        break;
      default:
        if (!m.weights.empty()) m.weights[rng() % m.weights.size()] = (rng() % 2) ? INFINITY : -3e38f;
    }
  }
  return m;
}

// Checks one sample from build to release on a memory manager of its own, so a leak shows up as a
// non-zero inUse for that very sample. A refused build must leave the net pointer null and hold no
// memory.
template <class V>
void Exercise(const Sample& m, int32_t side, int32_t* built) {
  testsupport::BlockManager mm(8 << 20);
  typename V::Net* net = nullptr;
  const int32_t result = V::Build(mm.get(), &net, m.desc, m.weights, 3, side, side);
  ASSERT_TRUE(result == 0 || result == 2 || result == 4) << result;
  if (result != 0) {
    ASSERT_EQ(net, nullptr);
    ASSERT_EQ(mm.inUse(), 0u);
    return;
  }
  ++*built;
  // Sized for the largest of the three runs: with side 16 that is 3 * 20 * 20 = 1200 floats, while
  // the runs use 16 x 16, 13 x 11 and 20 x 18.
  std::vector<float> input(static_cast<size_t>(3 * (side + 4) * (side + 4)), 77.0f);
  const int32_t f0 = V::Forward(mm.get(), net, input.data(), 3, side, side, 0);
  const int32_t f1 = V::Forward(mm.get(), net, input.data(), 3, side - 3, side - 5, 1);
  const int32_t f2 = V::Forward(mm.get(), net, input.data(), 3, side + 4, side + 2, 1);
  for (int32_t f : {f0, f1, f2}) ASSERT_TRUE(f == 0 || f == 2 || f == 4) << f;
  V::Release(mm.get(), net);
  ASSERT_EQ(mm.inUse(), 0u);
}

TEST(DescriptionFuzz, MutantsAreBuiltAndRunOrRefusedWithACode) {
  const Sample bases[] = {DetectorLike(cpunetdesc::Version::kA), DetectorLike(cpunetdesc::Version::kB), TrackerLike()};
  int32_t built = 0;
  // The unchanged networks must build first, or a broken base could make all mutants look properly
  // refused.
  Exercise<VersionA>(bases[0], 16, &built);
  Exercise<VersionB>(bases[1], 16, &built);
  Exercise<VersionB>(bases[2], 16, &built);
  ASSERT_EQ(built, 3) << "every base network builds";
  // The fixed seed gives the same sequence of mutants in every run; the deadline changes just how
  // far along it the test gets.
  std::mt19937 rng(20240613);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int32_t tried = 0;
  built = 0;
  for (; tried < 6000 && std::chrono::steady_clock::now() < deadline; ++tried) {
    const size_t which = rng() % 3;
    const Sample m = Mutate(bases[which], rng);
    if (which == 0) {
      Exercise<VersionA>(m, 16, &built);
    } else {
      Exercise<VersionB>(m, 16, &built);
    }
    // An ASSERT inside Exercise returns from Exercise alone, so the loop has to look for the
    // failure itself and name the mutant.
    if (testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "mutant " << tried;
      return;
    }
  }
  RecordProperty("mutants", tried);
  RecordProperty("built", built);
  EXPECT_GT(tried, 300);
  EXPECT_GT(built, tried / 20);  // mutants that still build run their forward passes
}

}  // namespace
