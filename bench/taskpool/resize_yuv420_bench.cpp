/*
 * Times resizing a random NV21 frame by ResizeYuv420On and by a pair of libyuv calls, one per
 * plane. Nv21Frame supplies both ends, with luma and chroma at the same pitch, and the scratch is
 * allocated before timing.
 */
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include "bench_frame.h"
#include "taskpool/resize_yuv420.h"

namespace {

// The frame to dw x dh in each ratio band. The peer does the same operation:
// bilinear luma and nearest chroma pairs.
void BM_ResizeYuv420(benchmark::State& state, Impl impl) {
  Nv21Frame src(kFrameWidth, kFrameHeight);
  const int32_t dw = static_cast<int32_t>(state.range(0)), dh = static_cast<int32_t>(state.range(1));
  Nv21Frame dst(dw, dh);
  // 9 values of 2 bytes per destination column, matching the 18 * dw bytes passed below: 90,000 at
  // dw = 5000.
  std::vector<uint16_t> work(9 * static_cast<size_t>(dw));
  const ImageDescriptor& s = src.desc;
  ImageDescriptor& d = dst.desc;
  const LibyuvCpuScope cpu(impl);
  for (auto _ : state) {
    if (IsPeer(impl)) {
      libyuv::ScalePlane(s.plane[0], s.pitch[0], s.width, s.height, d.plane[0], d.pitch[0], dw, dh,
                         libyuv::kFilterBilinear);
      // Sizes here count chroma pairs: 2000 pairs of 2 bytes fill a 4000-byte source row, so
      // pitch[0] fits this plane too.
      libyuv::UVScale(s.plane[1], s.pitch[0], s.width / 2, s.height / 2, d.plane[1], d.pitch[0], dw / 2, dh / 2,
                      libyuv::kFilterNone);
    } else {
      ResizeYuv420On(PathOf(impl), reinterpret_cast<uint8_t*>(work.data()), 18 * dw, &s, &d);
    }
    benchmark::DoNotOptimize(d.plane[0]);
  }
  CountBytes(state, src.bytes.size());
}

// The sides scale by 1.25, 0.8, 0.5, 0.3 and 0.2. Keep new sizes even, since the chroma plane
// takes half of each.
#define QV_RESIZE_YUV420_SIZES \
  ->Args({5000, 3750})->Args({3200, 2400})->Args({2000, 1500})->Args({1200, 900})->Args({800, 600})->QV_BENCH_SETTINGS
BENCHMARK_CAPTURE(BM_ResizeYuv420, neon, Impl::kNeon) QV_RESIZE_YUV420_SIZES;
BENCHMARK_CAPTURE(BM_ResizeYuv420, scalar, Impl::kScalar) QV_RESIZE_YUV420_SIZES;
BENCHMARK_CAPTURE(BM_ResizeYuv420, libyuv, Impl::kPeer) QV_RESIZE_YUV420_SIZES;
BENCHMARK_CAPTURE(BM_ResizeYuv420, libyuv128, Impl::kPeer128) QV_RESIZE_YUV420_SIZES;
#undef QV_RESIZE_YUV420_SIZES

}  // namespace
