#include <libyuv/scale.h>

#include "bench_frame.h"
#include "taskpool/resize_area_yuv.h"

namespace {

// The frame to dw x dh through each path: up to 8 columns per box (uniform 4,
// uneven 2.5), up to 16, and wider. The peer is libyuv's box filter.
void BM_ResizeAreaYuv(benchmark::State& state, Impl impl) {
  Nv21Frame src(kFrameWidth, kFrameHeight);
  const int32_t dw = static_cast<int32_t>(state.range(0)), dh = static_cast<int32_t>(state.range(1));
  Nv21Frame dst(dw, dh);
  const ImageDescriptor& s = src.desc;
  ImageDescriptor& d = dst.desc;
  const LibyuvCpuScope cpu(impl);
  for (auto _ : state) {
    if (IsPeer(impl)) {
      libyuv::NV12Scale(s.plane[0], s.pitch[0], s.plane[1], s.pitch[1], s.width, s.height, d.plane[0], d.pitch[0],
                        d.plane[1], d.pitch[0], dw, dh, libyuv::kFilterBox);
    } else {
      ResizeAreaYuvOn(PathOf(impl), &s, &d);
    }
    benchmark::DoNotOptimize(d.plane[0]);
  }
  CountBytes(state, src.bytes.size());
}

#define QV_RESIZE_AREA_SIZES \
  ->Args({1000, 750})->Args({1600, 1200})->Args({400, 300})->Args({200, 150})->QV_BENCH_SETTINGS
BENCHMARK_CAPTURE(BM_ResizeAreaYuv, neon, Impl::kNeon) QV_RESIZE_AREA_SIZES;
BENCHMARK_CAPTURE(BM_ResizeAreaYuv, scalar, Impl::kScalar) QV_RESIZE_AREA_SIZES;
BENCHMARK_CAPTURE(BM_ResizeAreaYuv, libyuv, Impl::kPeer) QV_RESIZE_AREA_SIZES;
BENCHMARK_CAPTURE(BM_ResizeAreaYuv, libyuv128, Impl::kPeer128) QV_RESIZE_AREA_SIZES;
#undef QV_RESIZE_AREA_SIZES

}  // namespace
