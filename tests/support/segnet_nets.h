// Helpers for segnet tests: networks built with the description writer,
// created on the OpenCL device, and host tensors for their runs.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"
#include "segnet/gpu_records.h"
#include "tools/netdesc/net_desc_writer.h"

namespace segtest {

// Copies at most 20 characters; the rest of the field stays zero.
inline void SetName(char (&field)[kGpuBlobNameLength], const std::string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), name.size() < sizeof field ? name.size() : sizeof field);
}

// A host input description of the network record; `values` is the length of
// each of the two arrays (one value per colour channel unless given).
inline GpuNetInputDesc InputDesc(const std::string& name, int32_t pixelFormat, int32_t subtractMean = 0,
                                 int32_t applyScale = 0, const float* means = nullptr, const float* scales = nullptr,
                                 int32_t values = 3) {
  GpuNetInputDesc d{};
  SetName(d.name, name);
  d.subtractMean = subtractMean;
  d.applyScale = applyScale;
  d.pixelFormat = pixelFormat;
  d.means = means;
  d.scales = scales;
  d.meanCount = means != nullptr ? values : 0;
  d.scaleCount = scales != nullptr ? values : 0;
  return d;
}

// The description and blob of a writer, kept alive for the network's life.
struct NetData {
  std::vector<float> desc;
  std::vector<uint8_t> weights;

  explicit NetData(const netdesc::NetDescWriter& w) : desc(w.Description()), weights(w.Weights()) {}

  int32_t Create(const std::vector<GpuNetInputDesc>& inputs, GpuNet** out, int32_t precision = 0) const {
    return GpuNetCreate(desc.data(), reinterpret_cast<const float*>(weights.data()),
                        static_cast<uint32_t>(weights.size()), static_cast<int32_t>(desc.size()),
                        static_cast<int32_t>(inputs.size()), inputs.data(), out, precision);
  }
};

// A host tensor entry; pitches default to a packed layout.
inline GpuNetIoEntry Entry(const std::string& name, uint32_t elemType, int32_t channels, int32_t height, int32_t width,
                           void* data) {
  GpuNetIoEntry e{};
  e.elemType = elemType;
  SetName(e.name, name);
  e.channels = channels;
  e.height = height;
  e.width = width;
  e.rowPitch = width;
  e.planeSize = width * height;
  e.data = data;
  return e;
}

// n weights of a short repeating pattern, for networks whose values matter
// only as bytes.
inline std::vector<float> PatternValues(size_t n, float step = 0.125f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = step * static_cast<float>(i % 7) - 0.25f;
  return v;
}

// Convolutions with padding, ReLU, pooling, deconvolution, concatenation:
// input "data" of 3 x 8 x 8, output "topout".
inline netdesc::NetDescWriter ConvChainNetwork() {
  netdesc::NetDescWriter w;
  const netdesc::BlobId data = w.AddBlob({3, 3, 8, 8}, netdesc::kClassInput);
  const netdesc::BlobId c1 = w.AddBlob({3, 4, 8, 8}), r1 = w.AddBlob({3, 4, 8, 8}), p1 = w.AddBlob({3, 4, 4, 4});
  const netdesc::BlobId d1 = w.AddBlob({3, 4, 8, 8}), cat = w.AddBlob({3, 8, 8, 8});
  const netdesc::BlobId out = w.AddBlob({3, 8, 8, 8}, netdesc::kClassOutput);
  w.Input(data);
  netdesc::ConvSpec c;
  c.kernelH = c.kernelW = 3;
  c.padTop = c.padBottom = c.padLeft = c.padRight = 1;
  c.biasTerm = 1;
  w.Convolution(c, data, c1, {PatternValues(4 * 27), PatternValues(4), 0});
  w.ReLU(0, c1, r1);
  w.Pooling({}, r1, p1);
  w.Deconvolution({}, p1, d1, {PatternValues(4 * 4 * 4), {}, 0});
  w.Concat({r1, d1}, cat, 768);
  w.Dropout(1.0f, cat, out);
  w.NameInput(data, "data");
  w.NameOutput(out, "topout");
  return w;
}

// Releases a network when the test ends, whatever happens.
struct NetGuard {
  GpuNet* net = nullptr;
  ~NetGuard() { GpuNetRelease(&net); }
};

}  // namespace segtest

namespace segtest {

// A network record without OpenCL objects, for reading descriptions on the
// host; frees what the reader allocated.
struct HostNet {
  GpuNet net{};
  GpuNetContext ctx{};
  HostNet() { net.context = &ctx; }
  ~HostNet() {
    GpuNetFreeBlobTables(&net);
    std::free(net.layers);
    std::free(net.inputs);
    std::free(net.outputs);
    std::free(net.params);
  }
  HostNet(const HostNet&) = delete;
  HostNet& operator=(const HostNet&) = delete;
};

}  // namespace segtest
