// Every NEON row kernel of the style renderer against its scalar twin, bit for
// bit, over every tail length and a spread of factors. The buffers end at a
// page boundary, so a kernel that reads or writes past its count faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "style/adjust_rows.h"
#include "style/blend_rows.h"
#include "style/box_rows.h"
#include "style/mask_rows.h"
#include "support/guarded_buffer.h"
#include "support/random_bytes.h"

namespace {

// Counts 0 to 70 cover every tail of the 8- and 16-wide kernels several times;
// a few longer rows cover many vector steps.
std::vector<int> Counts() {
  std::vector<int> counts;
  for (int n = 0; n <= 70; ++n) counts.push_back(n);
  // With 16-wide steps, 127 leaves a tail of 15, 128 leaves none and 129 leaves 1; 4001 is 250
  // steps and one byte over.
  for (int n : {127, 128, 129, 1000, 4001}) counts.push_back(n);
  return counts;
}

// A guarded copy of `bytes`.
struct Guarded {
  GuardedBuffer buffer;
  explicit Guarded(const std::vector<uint8_t>& bytes) : buffer(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), buffer.data());
  }
  uint8_t* data() { return buffer.data(); }
  // Returns a copy as a vector, so that a whole row can be compared, and printed on failure, by
  // one ASSERT_EQ.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size()); }
};

// Runs an in-place kernel of one row on both paths.
template <typename Scalar, typename Neon>
void ExpectInPlaceTwins(Scalar scalar, Neon neon, uint32_t seed) {
  for (int n : Counts()) {
    const std::vector<uint8_t> row = RandomBytes(n, seed + n);
    Guarded a(row), b(row);
    scalar(a.data(), n);
    neon(b.data(), n);
    ASSERT_EQ(a.bytes(), b.bytes()) << "count " << n;
  }
}

TEST(StyleRowKernels, ContrastAndSaturationMatchTheirTwins) {
  for (int32_t f : {0, 64, 96, 127, 128, 129, 192, 217, 255, 256}) {
    ExpectInPlaceTwins([f](uint8_t* r, int n) { ContrastRow_C(r, n, f); },
                       [f](uint8_t* r, int n) { ContrastRow_Any_NEON(r, n, f); }, 10 + f);
    ExpectInPlaceTwins([f](uint8_t* r, int n) { SaturationRow_C(r, n, f); },
                       [f](uint8_t* r, int n) { SaturationRow_Any_NEON(r, n, f); }, 20 + f);
  }
}

TEST(StyleRowKernels, SharpeningMatchesItsTwinsWithAndWithoutMask) {
  for (int32_t a : {-128, -64, -1, 0, 1, 64, 127, 128}) {
    for (int n : Counts()) {
      const std::vector<uint8_t> luma = RandomBytes(n, 30 + n), blurred = RandomBytes(n, 31 + n);
      std::vector<uint8_t> mask = RandomBytes(n, 32 + n);
      // Puts both ends of the mask's range in every row long enough: index 0 gets 0, index 3 gets
      // 255, index 6 gets 0 again, while the bytes between stay random.
      for (int i = 0; i < n; i += 3) mask[i] = i % 2 ? 255 : 0;
      Guarded blur(blurred), m(mask);
      // Four copies of one luma row, since each kernel sharpens its first argument in place; the
      // blurred row and the mask are shared by the twins.
      Guarded s1(luma), s2(luma), s3(luma), s4(luma);
      SharpenRow_C(s1.data(), blur.data(), n, a);
      SharpenRow_Any_NEON(s2.data(), blur.data(), n, a);
      ASSERT_EQ(s1.bytes(), s2.bytes()) << "a " << a << " count " << n;
      SharpenMaskedRow_C(s3.data(), blur.data(), m.data(), n, a);
      SharpenMaskedRow_Any_NEON(s4.data(), blur.data(), m.data(), n, a);
      ASSERT_EQ(s3.bytes(), s4.bytes()) << "a " << a << " count " << n;
    }
  }
}

TEST(StyleRowKernels, BlendByMaskMatchesItsTwins) {
  for (int n : Counts()) {
    // Rows hold 2 * n bytes so that one set of buffers serves both kernels: the luma kernel is
    // given a count of 2 * n samples, the chroma kernel a count of n pairs. The guard page
    // therefore sits right behind the last byte in both cases.
    const std::vector<uint8_t> sharp = RandomBytes(2 * n, 40 + n), dst = RandomBytes(2 * n, 41 + n);
    std::vector<uint8_t> mask = RandomBytes(2 * n, 42 + n);
    for (int i = 0; i < 2 * n; i += 5) mask[i] = i % 2 ? 255 : 0;
    Guarded s(sharp), m(mask);
    Guarded l1(dst), l2(dst);
    BlendMaskLumaRow_C(s.data(), l1.data(), m.data(), 2 * n);
    BlendMaskLumaRow_Any_NEON(s.data(), l2.data(), m.data(), 2 * n);
    ASSERT_EQ(l1.bytes(), l2.bytes()) << "count " << n;
    Guarded c1(dst), c2(dst);
    BlendMaskChromaRow_C(s.data(), c1.data(), m.data(), n);
    BlendMaskChromaRow_Any_NEON(s.data(), c2.data(), m.data(), n);
    ASSERT_EQ(c1.bytes(), c2.bytes()) << "pairs " << n;
  }
}

TEST(StyleRowKernels, ThresholdAndMinMaxMatchTheirTwins) {
  for (int n : Counts()) {
    const std::vector<uint8_t> row = RandomBytes(n, 50 + n);
    std::vector<uint8_t> gate = RandomBytes(n, 51 + n);
    // Leaves 255 at exactly the indices divisible by 3. Elsewhere an odd random byte becomes 254
    // and an even one stays, so 37 turns into 254 and 38 remains 38. With so many values one short
    // of 255, twins that disagree on where the gate opens give different results.
    for (int i = 0; i < n; ++i) gate[i] = i % 3 == 0 ? 255 : gate[i] % 2 ? 254 : gate[i];
    Guarded src(row), g(gate);
    for (int t : {0, 1, 100, 128, 254}) {
      const std::vector<uint8_t> zeros(n);
      Guarded a(zeros), b(zeros);
      ThresholdRow_C(src.data(), a.data(), n, static_cast<uint8_t>(t));
      ThresholdRow_Any_NEON(src.data(), b.data(), n, static_cast<uint8_t>(t));
      ASSERT_EQ(a.bytes(), b.bytes()) << "t " << t << " count " << n;
    }
    // Start values inside and outside the row's range.
    for (uint8_t start : {uint8_t{0}, uint8_t{128}, uint8_t{255}}) {
      uint8_t lo1 = start, hi1 = start, lo2 = start, hi2 = start;
      MinMaxRow_C(src.data(), n, &lo1, &hi1);
      MinMaxRow_Any_NEON(src.data(), n, &lo2, &hi2);
      ASSERT_EQ(lo1, lo2);
      ASSERT_EQ(hi1, hi2);
      // The ungated pair has changed all four values, so they go back to the start value before
      // the gated pair runs.
      lo1 = hi1 = lo2 = hi2 = start;
      GatedMinMaxRow_C(src.data(), g.data(), n, &lo1, &hi1);
      GatedMinMaxRow_Any_NEON(src.data(), g.data(), n, &lo2, &hi2);
      ASSERT_EQ(lo1, lo2) << "count " << n;
      ASSERT_EQ(hi1, hi2) << "count " << n;
    }
  }
}

// A guarded array of 32-bit words.
struct GuardedWords {
  GuardedBuffer buffer;
  // The size is given in bytes, four per word, so the last word ends where the buffer ends;
  // words() divides by four again to get the count.
  explicit GuardedWords(const std::vector<uint32_t>& words) : buffer(words.size() * sizeof(uint32_t)) {
    std::copy(words.begin(), words.end(), buffer.as<uint32_t>());
  }
  uint32_t* data() { return buffer.as<uint32_t>(); }
  std::vector<uint32_t> words() { return std::vector<uint32_t>(data(), data() + buffer.size() / sizeof(uint32_t)); }
};

TEST(StyleRowKernels, BoxColumnSumsMatchTheirTwins) {
  std::mt19937 rng(60);
  for (int n : Counts()) {
    std::vector<uint32_t> col(n);
    // Sums near 0 and near 2^32 both occur: the slide wraps modulo 2^32.
    for (uint32_t& c : col) c = rng() % 3 == 0 ? rng() % 200 : rng();
    const std::vector<uint8_t> in = RandomBytes(n, 61 + n), out = RandomBytes(n, 62 + n);
    Guarded entering(in), leaving(out);
    GuardedWords a(col), b(col);
    BoxColumnAdd_C(a.data(), entering.data(), n);
    BoxColumnAdd_Any_NEON(b.data(), entering.data(), n);
    ASSERT_EQ(a.words(), b.words()) << "count " << n;
    // The slide continues from the sums that the add left in a and b, and the prefix kernels below
    // then read the result, so the three steps run on each other's output as one chain.
    BoxColumnSlide_C(a.data(), entering.data(), leaving.data(), n);
    BoxColumnSlide_Any_NEON(b.data(), entering.data(), leaving.data(), n);
    ASSERT_EQ(a.words(), b.words()) << "count " << n;
    // A random start lets the prefix sums themselves cross 2^32 partway along the row.
    const uint32_t start = rng();
    const std::vector<uint32_t> empty(n);
    GuardedWords p1(empty), p2(empty);
    BoxPrefixRow_C(a.data(), n, start, p1.data());
    BoxPrefixRow_Any_NEON(a.data(), n, start, p2.data());
    ASSERT_EQ(p1.words(), p2.words()) << "count " << n;
  }
}

TEST(StyleRowKernels, BoxMeansMatchTheirTwins) {
  std::mt19937 rng(70);
  for (int32_t radius : {0, 1, 3, 5, 23}) {
    const int32_t window = 2 * radius + 1;
    // k is 2^22 over the window's area, rounded down: radius 23 gives a window of 47, an area of
    // 2209 and k = 1898. The largest window sum, 255 times the area, multiplied by k is at most
    // 255 * 2^22 = 1069547520, which fits in 32 bits.
    const uint32_t k = (1u << 22) / uint32_t(window * window);
    for (int n : Counts()) {
      // Prefix sums of column sums of `window` rows, starting anywhere modulo 2^32.
      std::vector<uint32_t> prefix(n + window);
      uint32_t sum = rng();
      for (uint32_t& p : prefix) {
        p = sum;
        // Each step adds what one column of `window` bytes can sum to, 0 to 765 for radius 1, so
        // the difference of two entries `window` apart stays within 255 times the area. Unsigned
        // subtraction recovers it across a wrap: 4294967290 plus 10 is stored as 4, and 4 -
        // 4294967290 is 10 again.
        sum += rng() % (255u * window + 1);
      }
      GuardedWords p(prefix);
      const std::vector<uint8_t> zeros(n);
      Guarded a(zeros), b(zeros);
      BoxMeanRow_C(p.data(), window, k, a.data(), n);
      BoxMeanRow_Any_NEON(p.data(), window, k, b.data(), n);
      ASSERT_EQ(a.bytes(), b.bytes()) << "radius " << radius << " count " << n;
    }
  }
}

}  // namespace
