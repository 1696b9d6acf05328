// FloatToHalfArray against the processor's own IEEE conversion (F16C,
// round to nearest even) over every 32-bit pattern, and HalfToFloatArray over
// every 16-bit pattern.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "segnet/half_float.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The instrumented build checks every 7th pattern (all exponents, signs and
// rounding cases are still met); the optimised build checks all of them.
constexpr uint64_t kStride = 7;
#else
// A stride of 1 visits all 2^32 patterns. CheckRange and the share computed in the first test both
// scale by it, so the thread ranges stay whole batches.
constexpr uint64_t kStride = 1;
#endif

// Clearing the sign bit first lets one comparison serve both signs. 0x7F800000 is infinity and not
// a NaN, hence the strict greater-than: 0xFFC00001 becomes 0x7FC00001, which is above it.
bool IsNan(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

// The target attribute enables F16C for this function alone, so callers must check the processor
// first. It reads exactly eight floats and writes eight halves, with no alignment needed.
__attribute__((target("f16c"))) void ReferenceHalves(const float* in, uint16_t* out) {
  const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), h);
}

// Mismatches over patterns [begin, end) taken every kStride.
uint64_t CheckRange(uint64_t begin, uint64_t end, uint32_t* firstBad) {
  constexpr int kBatch = 1024;
  float in[kBatch];
  uint16_t got[kBatch], want[kBatch];
  uint64_t bad = 0;
  for (uint64_t base = begin; base < end; base += kBatch * kStride) {
    int n = 0;
    for (; n < kBatch && base + n * kStride < end; ++n) {
      // The counter is 64-bit because the end, 2^32, does not fit in 32 bits; each pattern below
      // it does.
      const auto bits = static_cast<uint32_t>(base + n * kStride);
      std::memcpy(&in[n], &bits, 4);
    }
    // The size is in bytes of destination, two per half, so a full batch of 1024 passes 2048.
    FloatToHalfArray(got, in, static_cast<uint32_t>(n) * 2u);
    for (int k = 0; k + 8 <= kBatch; k += 8) ReferenceHalves(in + k, want + k);
    for (int k = 0; k < n; ++k) {
      uint32_t bits;
      std::memcpy(&bits, &in[k], 4);
      // The processor keeps a NaN's sign and upper payload bits, while FloatToHalfArray must turn
      // every NaN into 0x7FFF, so the reference is not used for them.
      const uint16_t expected = IsNan(bits) ? 0x7FFF : want[k];
      if (got[k] != expected) {
        if (bad++ == 0) *firstBad = bits;
      }
    }
  }
  return bad;
}

TEST(FloatToHalf, MatchesRoundToNearestEvenOverAllPatterns) {
  if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "no F16C reference on this processor";
  // hardware_concurrency may return 0, which would divide by zero below.
  const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  const uint64_t total = uint64_t{1} << 32;
  // Rounds up past total / threads to a whole number of batches. With 3 threads and stride 1,
  // 1431655765 becomes 1431656448, so three shares cover a little more than 2^32 and the clamps
  // below cut the excess.
  const uint64_t share = (total / threads + kStride * 1024) / (kStride * 1024) * (kStride * 1024);
  std::vector<std::thread> pool;
  std::vector<uint64_t> bad(threads, 0);
  std::vector<uint32_t> first(threads, 0);
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const uint64_t begin = std::min(total, t * share);
      const uint64_t end = std::min(total, begin + share);
      // Each thread writes only its own slot of vectors that are never resized, so no lock is
      // needed; the results are read after the joins.
      bad[t] = CheckRange(begin, end, &first[t]);
    });
  }
  for (std::thread& t : pool) t.join();
  for (unsigned t = 0; t < threads; ++t) {
    EXPECT_EQ(bad[t], 0u) << "first wrong pattern 0x" << std::hex << first[t];
  }
}

uint16_t Half(float f) {
  uint16_t h = 0;
  FloatToHalfArray(&h, &f, 2);
  return h;
}

TEST(FloatToHalf, BoundariesAndSpecialValues) {
  EXPECT_EQ(Half(65504.0f), 0x7BFF);
  EXPECT_EQ(Half(65519.99f), 0x7BFF);
  // 65520 lies halfway between 65504, the largest finite half, and 65536. The tie goes to the even
  // mantissa, which is the upper one, and so to infinity.
  EXPECT_EQ(Half(65520.0f), 0x7C00);
  EXPECT_EQ(Half(-65520.0f), 0xFC00);
  EXPECT_EQ(Half(-0.0f), 0x8000);
  // The smallest half is 2^-24, so 2^-25 is a tie with zero, and zero is even. The next float
  // above it rounds up to 0x0001.
  EXPECT_EQ(Half(0x1p-25f), 0x0000);
  EXPECT_EQ(Half(std::nextafter(0x1p-25f, 1.0f)), 0x0001);
  EXPECT_EQ(Half(-std::nextafter(0x1p-25f, 1.0f)), 0x8001);
  uint32_t nanBits = 0xFFC00001u;
  float nan;
  std::memcpy(&nan, &nanBits, 4);
  EXPECT_EQ(Half(nan), 0x7FFF);
}

TEST(FloatToHalf, DestinationSizeCountsValues) {
  const float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  uint16_t out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  // Seven bytes hold three whole halves, so the fourth slot must keep its 0xAAAA.
  FloatToHalfArray(out, in, 7);
  EXPECT_EQ(out[0], 0x3C00);
  EXPECT_EQ(out[2], 0x4200);
  EXPECT_EQ(out[3], 0xAAAA);
  FloatToHalfArray(out, in, 1);
  EXPECT_EQ(out[0], 0x3C00);
}

TEST(FloatToHalf, OverlappingArraysConvertEveryValue) {
  float buffer[8] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
  // Half i lands at byte 2i and its float starts at byte 4i, so the output never runs ahead of the
  // input, provided each block is loaded before it is stored.
  FloatToHalfArray(reinterpret_cast<uint16_t*>(buffer), buffer, 16);
  const uint16_t want[8] = {0x3C00, 0x4000, 0x4200, 0x4400, 0x4500, 0x4600, 0x4700, 0x4800};
  EXPECT_EQ(std::memcmp(buffer, want, sizeof want), 0);
}

__attribute__((target("f16c"))) void ReferenceFloats(const uint16_t* in, float* out) {
  _mm256_storeu_ps(out, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

TEST(HalfToFloat, MatchesTheProcessorOverAllPatterns) {
  if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "no F16C reference on this processor";
  std::vector<uint16_t> halves(1u << 16);
  for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(i);
  std::vector<float> got(halves.size()), want(halves.size());
  // The last argument counts values here, not bytes as in FloatToHalfArray.
  HalfToFloatArray(got.data(), halves.data(), halves.size());
  for (size_t i = 0; i < halves.size(); i += 8) ReferenceFloats(&halves[i], &want[i]);
  for (size_t i = 0; i < halves.size(); ++i) {
    uint32_t g, w;
    std::memcpy(&g, &got[i], 4);
    std::memcpy(&w, &want[i], 4);
    // A NaN's payload may differ from the processor's; everything else must match bit for bit,
    // which also tells -0 from +0.
    if (IsNan(w)) {
      EXPECT_TRUE(IsNan(g)) << "half 0x" << std::hex << i;
    } else {
      EXPECT_EQ(g, w) << "half 0x" << std::hex << i;
    }
  }
}

TEST(HalfToFloat, InvertsTheRoundingOfEveryHalf) {
  for (uint32_t h = 0; h < (1u << 16); ++h) {
    if ((h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0) continue;  // NaNs all become 0x7FFF
    const auto half = static_cast<uint16_t>(h);
    float f;
    HalfToFloatArray(&f, &half, 1);
    EXPECT_EQ(Half(f), half) << "half 0x" << std::hex << h;
  }
}

}  // namespace
