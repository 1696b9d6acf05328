/*
 * Times one plane rotation by 90, 180 or 270 degrees on the NEON and scalar paths and in libyuv.
 * The source frame and the destination are made once before the timed loop, so allocation and
 * filling stay out of the measurement. Each registration at the end fixes one angle and one
 * implementation.
 */
#include <libyuv/rotate.h>

#include "bench_frame.h"
#include "taskpool/rotate_plane.h"

namespace {

void BM_RotatePlane(benchmark::State& state, int32_t angle, Impl impl) {
  const int32_t w = kFrameWidth, h = kFrameHeight;
  const std::vector<uint8_t> src = RandomFrame(static_cast<size_t>(w) * h);
  std::vector<uint8_t> dst(src.size());
  const bool quarter = angle != 180;
  // A quarter turn swaps the sides: a 640 by 480 source gives 640 rows of 480 bytes. A half turn
  // keeps both.
  const int32_t dw = quarter ? h : w, dh = quarter ? w : h;
  const libyuv::RotationMode mode = angle == 90    ? libyuv::kRotate90
                                    : angle == 180 ? libyuv::kRotate180
                                                   : libyuv::kRotate270;
  // Lives until the function returns, so it spans the whole timed loop.
  const LibyuvCpuScope cpu(impl);
  for (auto _ : state) {
    if (IsPeer(impl)) {
      // libyuv takes the source size here and derives the destination's from the mode, while the
      // call below is given both.
      libyuv::RotatePlane(src.data(), w, dst.data(), dw, w, h, mode);
    } else {
      RotatePlane90On(PathOf(impl), angle, src.data(), w, w, h, dst.data(), dw, dw, dh);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  CountBytes(state, src.size());
}

BENCHMARK_CAPTURE(BM_RotatePlane, 90_neon, 90, Impl::kNeon)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 90_scalar, 90, Impl::kScalar)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 90_libyuv, 90, Impl::kPeer)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 90_libyuv128, 90, Impl::kPeer128)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 180_neon, 180, Impl::kNeon)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 180_scalar, 180, Impl::kScalar)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 180_libyuv, 180, Impl::kPeer)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 180_libyuv128, 180, Impl::kPeer128)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 270_neon, 270, Impl::kNeon)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 270_scalar, 270, Impl::kScalar)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 270_libyuv, 270, Impl::kPeer)->QV_BENCH_SETTINGS;
BENCHMARK_CAPTURE(BM_RotatePlane, 270_libyuv128, 270, Impl::kPeer128)->QV_BENCH_SETTINGS;

}  // namespace
