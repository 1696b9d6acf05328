// The frames the kernel benchmarks run on, and the implementations they set
// side by side.
#pragma once

#include <benchmark/benchmark.h>
#include <libyuv/cpu_id.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/image_descriptor.h"
#include "taskpool/kernel_path.h"

constexpr int32_t kFrameWidth = 4000;
constexpr int32_t kFrameHeight = 3000;

// Our NEON kernels, their scalar twins, and the peer (libyuv, or a plain
// separable loop where libyuv has no such operation). kPeer128 is libyuv held
// to 128-bit SSE code, the vector width that SIMDe makes of NEON here.
enum class Impl { kNeon, kScalar, kPeer, kPeer128 };

inline KernelPath PathOf(Impl impl) { return impl == Impl::kNeon ? KernelPath::kNeon : KernelPath::kScalar; }

inline bool IsPeer(Impl impl) { return impl == Impl::kPeer || impl == Impl::kPeer128; }

// Holds libyuv to the instruction sets of `impl` while it lives.
class LibyuvCpuScope {
 public:
  explicit LibyuvCpuScope(Impl impl) {
    constexpr int kWide = libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C |
                          libyuv::kCpuHasGFNI | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                          libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI | libyuv::kCpuHasAVX512VBMI2 |
                          libyuv::kCpuHasAVX512VBITALG | libyuv::kCpuHasAVX512VPOPCNTDQ;
    libyuv::MaskCpuFlags(impl == Impl::kPeer128 ? ~kWide : -1);
  }
  ~LibyuvCpuScope() { libyuv::MaskCpuFlags(-1); }
  LibyuvCpuScope(const LibyuvCpuScope&) = delete;
  LibyuvCpuScope& operator=(const LibyuvCpuScope&) = delete;
};

inline std::vector<uint8_t> RandomFrame(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  std::mt19937 rng(1234);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// An NV21 frame in one block: luma rows, then the chroma rows, one pitch.
struct Nv21Frame {
  Nv21Frame(int32_t w, int32_t h) : bytes(RandomFrame(static_cast<size_t>(w) * h * 3 / 2)) {
    desc = ImageDescriptor{kPixelFormatNv21,
                           w,
                           h,
                           {bytes.data(), bytes.data() + static_cast<size_t>(w) * h, nullptr, nullptr},
                           {w, w, 0, 0}};
  }
  std::vector<uint8_t> bytes;
  ImageDescriptor desc;
};

// Millisecond times, and with --benchmark_repetitions the best repetition
// besides the mean and median: the machine is shared, and the best run is the
// one least disturbed.
inline double BestOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
#define QV_BENCH_SETTINGS Unit(benchmark::kMillisecond)->ComputeStatistics("best", BestOf)

inline void CountBytes(benchmark::State& state, size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytesPerIteration));
}
