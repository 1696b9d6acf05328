/*
 * Times a 3 x 3 maximum or minimum filter on a random gray frame, through both paths of
 * Filter3x3On and through a plain two-pass loop. Source, destination and scratch planes are
 * allocated once before timing, with rows packed without padding, so the width is also the step
 * from row to row. Rates count source bytes and so compare directly between the cases.
 */
#include <algorithm>

#include "bench_frame.h"
#include "taskpool/minmax_filter.h"

namespace {

// The peer: the separable filter as one would first write it, a horizontal
// and a vertical loop with the window clipped at the borders.
template <Extremum E>
void SeparableLoop(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int32_t w, int32_t h) {
  // E is a template parameter, so the compiler can settle the choice and leave no test of it per
  // pixel.
  const auto pick = [](uint8_t a, uint8_t b) { return E == Extremum::kMax ? std::max(a, b) : std::min(a, b); };
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * w;
    uint8_t* t = tmp + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v = s[x];
      // A neighbour beyond the border is left out. For the row 5, 9, 2 the maximum gives 9, 9, 9
      // and the minimum 5, 2, 2.
      if (x > 0) v = pick(v, s[x - 1]);
      if (x + 1 < w) v = pick(v, s[x + 1]);
      t[x] = v;
    }
  }
  // Each value in tmp already covers three columns, so three rows of them cover the nine pixels.
  // This pass needs the first one finished, because row y reads row y + 1 of tmp.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* t = tmp + static_cast<size_t>(y) * w;
    uint8_t* d = dst + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v = t[x];
      if (y > 0) v = pick(v, t[x - w]);
      if (y + 1 < h) v = pick(v, t[x + w]);
      d[x] = v;
    }
  }
}

void BM_Filter3x3(benchmark::State& state, Extremum e, Impl impl) {
  const int32_t w = kFrameWidth, h = kFrameHeight;
  const std::vector<uint8_t> src = RandomFrame(static_cast<size_t>(w) * h);
  std::vector<uint8_t> dst(src.size()), tmp(src.size());
  for (auto _ : state) {
    // Only kPeer selects the loop. A kPeer128 case would run the scalar path, since PathOf maps
    // everything but kNeon to it.
    if (impl == Impl::kPeer) {
      (e == Extremum::kMax ? SeparableLoop<Extremum::kMax> : SeparableLoop<Extremum::kMin>)(src.data(), dst.data(),
                                                                                            tmp.data(), w, h);
    } else {
      Filter3x3On(PathOf(impl), e, src.data(), dst.data(), tmp.data(), w, h);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  CountBytes(state, src.size());
}

BENCHMARK_CAPTURE(BM_Filter3x3, max_neon, Extremum::kMax, Impl::kNeon)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_Filter3x3, max_scalar, Extremum::kMax, Impl::kScalar)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_Filter3x3, max_separable_loop, Extremum::kMax, Impl::kPeer)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_Filter3x3, min_neon, Extremum::kMin, Impl::kNeon)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_Filter3x3, min_scalar, Extremum::kMin, Impl::kScalar)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_Filter3x3, min_separable_loop, Extremum::kMin, Impl::kPeer)->QV_BENCH_SETTINGS;

}  // namespace
