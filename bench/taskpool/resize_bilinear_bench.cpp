/*
 * Times bilinear resizing of a random 4000 x 3000 image by the ResizeBilinear kernels and by
 * libyuv. One function serves gray and three-channel data: channels picks the call and impl picks
 * the side. Buffers are allocated before the loop, so the times hold the resizing alone.
 */
#include <libyuv/scale.h>
#include <libyuv/scale_rgb.h>

#include "bench_frame.h"
#include "taskpool/resize_bilinear.h"

namespace {

// Gray planes and three-channel images from the frame size to dw x dh.
void BM_ResizeBilinear(benchmark::State& state, int channels, Impl impl) {
  const int32_t sw = kFrameWidth, sh = kFrameHeight;
  const int32_t dw = static_cast<int32_t>(state.range(0)), dh = static_cast<int32_t>(state.range(1));
  const std::vector<uint8_t> src = RandomFrame(static_cast<size_t>(sw) * sh * channels);
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * channels);
  // Scratch for the ResizeBilinear kernels: 8 values, or 16 bytes, per destination column, which
  // is 32,000 bytes at dw = 2000. Allocating it as uint16_t keeps the byte pointer aligned for
  // 16-bit access.
  std::vector<uint16_t> work(8 * static_cast<size_t>(dw));
  uint8_t* w = reinterpret_cast<uint8_t*>(work.data());
  const uint32_t workBytes = static_cast<uint32_t>(work.size() * 2);
  const LibyuvCpuScope cpu(impl);
  for (auto _ : state) {
    if (IsPeer(impl)) {
      if (channels == 1) {
        libyuv::ScalePlane(src.data(), sw, sw, sh, dst.data(), dw, dw, dh, libyuv::kFilterBilinear);
      } else {
        // Pitches are in bytes but widths in pixels: a source row is 3 * 4000 = 12,000 bytes.
        libyuv::RGBScale(src.data(), 3 * sw, sw, sh, dst.data(), 3 * dw, dw, dh, libyuv::kFilterBilinear);
      }
    } else if (channels == 1) {
      ResizeBilinearGrayOn(PathOf(impl), w, workBytes, src.data(), sw, sh, sw, dst.data(), dw, dh, dw);
    } else {
      ResizeBilinearRgbOn(PathOf(impl), w, workBytes, src.data(), sw, sh, 3 * sw, dst.data(), dw, dh, 3 * dw);
    }
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts source bytes, 12,000,000 for gray and 36,000,000 for three channels, whatever the
  // target size. Compare rates only within one size.
  CountBytes(state, src.size());
}

// The sides become 0.5, 0.3 and 1.25 times the frame's, so both shrinking and enlarging are timed.
#define QV_RESIZE_BILINEAR_SIZES ->Args({2000, 1500})->Args({1200, 900})->Args({5000, 3750})->QV_BENCH_SETTINGS
BENCHMARK_CAPTURE(BM_ResizeBilinear, gray_neon, 1, Impl::kNeon) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, gray_scalar, 1, Impl::kScalar) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, gray_libyuv, 1, Impl::kPeer) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, gray_libyuv128, 1, Impl::kPeer128) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, rgb_neon, 3, Impl::kNeon) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, rgb_scalar, 3, Impl::kScalar) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, rgb_libyuv, 3, Impl::kPeer) QV_RESIZE_BILINEAR_SIZES;
BENCHMARK_CAPTURE(BM_ResizeBilinear, rgb_libyuv128, 3, Impl::kPeer128) QV_RESIZE_BILINEAR_SIZES;
#undef QV_RESIZE_BILINEAR_SIZES

}  // namespace
