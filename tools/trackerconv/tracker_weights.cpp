/*
 * Turns a manifest entry and a network's layer list into bound weights, throwing
 * std::runtime_error at the first mismatch. Shapes are worked out layer by layer from the build
 * size, and the shapes of the weight tensors follow from them. The manifest must list the same
 * names and shapes, back to back and in the same order, because binding then cuts the floats into
 * one run per layer by position. Reading the weights file checks only its size and digest; the
 * comparison with the layers happens when the weights are bound.
 */
#include "tools/trackerconv/tracker_weights.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tools/trackerconv/sha256.h"

namespace trackerconv {

namespace {

[[noreturn]] void Refuse(const std::string& what) { throw std::runtime_error(what); }

std::string ShapeText(const std::vector<long long>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string(shape[i]);
  return s + "]";
}

// The integer division drops a last step that does not fit: side 12 with kernel 3, stride 2 and no
// padding gives 9 / 2 + 1 = 5.
int OutputSide(int side, int kernel, int stride, int pad) { return (side + 2 * pad - kernel) / stride + 1; }

// Pooling rounds up, and a last window that would start in the padding is
// dropped.
int PooledSide(int side, int kernel, int stride, int pad) {
  // Side 10 with kernel 3, stride 2 and no padding gives ceil(3.5) + 1 = 5, where OutputSide would
  // give 4.
  const float steps = std::ceil(static_cast<float>(side + 2 * pad - kernel) / static_cast<float>(stride));
  int out = static_cast<int>(static_cast<double>(steps) + 1.0);
  // Side 5 with kernel 2, stride 2 and pad 1 first gives 4 windows; the last would start at 6,
  // which is side + pad, so 3 remain.
  if (pad > 0 && (out - 1) * stride >= side + pad) --out;
  return out;
}

}  // namespace

ManifestEntry ReadManifestEntry(const JsonValue& manifest, const std::string& network) {
  const JsonValue& n = manifest.at(network);
  ManifestEntry e;
  e.file = n.at("file").string();
  e.floats = static_cast<long long>(n.at("floats").number());
  e.sha256 = n.at("sha256").string();
  for (const JsonValue& t : n.at("tensors").array()) {
    ManifestTensor mt;
    mt.name = t.at("name").string();
    mt.shape = t.at("shape").integers();
    mt.offset = static_cast<long long>(t.at("offset_floats").number());
    mt.count = static_cast<long long>(t.at("count").number());
    e.tensors.push_back(mt);
  }
  // ReadWeightsFile joins this name to its folder with a slash, so the name has to be a plain file
  // name.
  if (e.file.empty() || e.file.find('/') != std::string::npos || e.file.find("..") != std::string::npos) {
    Refuse(network + ": the manifest names a file outside its folder");
  }
  return e;
}

std::vector<TensorShape> InferShapes(const NetworkSpec& net) {
  std::vector<TensorShape> shapes(static_cast<size_t>(net.tensorCount));
  auto in = [&](const LayerSpec& l, size_t k) -> TensorShape& {
    if (k >= l.inputs.size() || l.inputs[k] < 0 || l.inputs[k] >= net.tensorCount) Refuse(net.name + ": bad input");
    TensorShape& s = shapes[static_cast<size_t>(l.inputs[k])];
    // Zero channels mark a tensor that is still unwritten, so the layer list must be in running
    // order, with writers before readers.
    if (s.c == 0) Refuse(net.name + ": a layer reads a tensor no layer wrote");
    return s;
  };
  for (const LayerSpec& l : net.layers) {
    if (l.outputs.size() != 1 || l.outputs[0] < 0 || l.outputs[0] >= net.tensorCount) Refuse(net.name + ": bad output");
    TensorShape out;
    switch (l.kind) {
      case LayerKind::kInput:
        out = {net.channels, net.height, net.width};
        break;
      case LayerKind::kConvolution: {
        const TensorShape& s = in(l, 0);
        // Each group sees s.c / group input channels and makes numOutput / group outputs, so both
        // divisions must come out even.
        if (l.group < 1 || s.c % l.group != 0 || l.numOutput % l.group != 0) Refuse(net.name + ": bad group");
        out = {l.numOutput, OutputSide(s.h, l.kernel, l.stride, l.pad), OutputSide(s.w, l.kernel, l.stride, l.pad)};
        break;
      }
      case LayerKind::kPooling: {
        const TensorShape& s = in(l, 0);
        out = l.global ? TensorShape{s.c, 1, 1}
                       : TensorShape{s.c, PooledSide(s.h, l.kernel, l.stride, l.pad),
                                     PooledSide(s.w, l.kernel, l.stride, l.pad)};
        break;
      }
      case LayerKind::kInnerProduct:
        // Called for its checks alone: the output does not depend on the input's size, but the
        // weight shape in ExpectedWeightShapes does.
        in(l, 0);
        out = {l.numOutput, 1, 1};
        break;
      case LayerKind::kEltwiseSum: {
        const TensorShape& a = in(l, 0);
        const TensorShape& b = in(l, 1);
        if (a.c != b.c || a.h != b.h || a.w != b.w) Refuse(net.name + ": a sum of different shapes");
        out = a;
        break;
      }
      case LayerKind::kPRelu:
      case LayerKind::kRelu:
      case LayerKind::kSoftmax:
        out = in(l, 0);
        break;
    }
    // Catches kernels larger than their padded input: side 2 with kernel 5, stride 1 and no
    // padding gives -2.
    if (out.h < 1 || out.w < 1) Refuse(net.name + ": a layer's output is empty");
    shapes[static_cast<size_t>(l.outputs[0])] = out;
  }
  return shapes;
}

// Names and shapes are later paired by index, so a convolution or inner product has to name two
// tensors, weights then biases, and a PReLU one.
std::vector<std::vector<long long>> ExpectedWeightShapes(const NetworkSpec& net) {
  const std::vector<TensorShape> shapes = InferShapes(net);
  std::vector<std::vector<long long>> out;
  for (const LayerSpec& l : net.layers) {
    if (l.weights.empty()) continue;
    const TensorShape& s = shapes[static_cast<size_t>(l.inputs[0])];
    switch (l.kind) {
      case LayerKind::kConvolution:
        // 32 outputs from 32 input channels in 32 groups with kernel 3 take [32,1,3,3]; with one
        // group they take [32,32,3,3].
        out.push_back({l.numOutput, s.c / l.group, l.kernel, l.kernel});
        out.push_back({l.numOutput});
        break;
      case LayerKind::kInnerProduct:
        // The input plane is flattened: 16 outputs from a 64 x 3 x 3 tensor take [16,576].
        out.push_back({l.numOutput, s.count()});
        out.push_back({l.numOutput});
        break;
      case LayerKind::kPRelu:
        out.push_back({s.c});
        break;
      default:
        Refuse(net.name + ": weights on a layer that has none");
    }
  }
  return out;
}

void CheckManifestAgainstNetwork(const ManifestEntry& entry, const NetworkSpec& net) {
  std::vector<std::string> names;
  for (const LayerSpec& l : net.layers) names.insert(names.end(), l.weights.begin(), l.weights.end());
  const std::vector<std::vector<long long>> shapes = ExpectedWeightShapes(net);
  if (entry.tensors.size() != names.size()) {
    Refuse(net.name + ": the manifest lists " + std::to_string(entry.tensors.size()) + " tensors, the layers take " +
           std::to_string(names.size()));
  }
  long long offset = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const ManifestTensor& t = entry.tensors[i];
    // The name is compared as well as the shape, since two swapped tensors of equal shape would
    // pass every other test here.
    if (t.name != names[i]) Refuse(net.name + ": tensor " + std::to_string(i) + " is " + t.name + ", not " + names[i]);
    if (t.shape != shapes[i]) {
      Refuse(net.name + ": " + t.name + " has shape " + ShapeText(t.shape) + ", the layer takes " +
             ShapeText(shapes[i]));
    }
    long long count = 1;
    for (long long d : t.shape) count *= d;
    // The running offset rules out gaps and overlaps: after [10,3,3,3] with 270 floats at 0, a
    // bias of [10] must sit at 270 and the next tensor at 280.
    if (t.count != count || t.offset != offset) Refuse(net.name + ": " + t.name + " is not where its shape puts it");
    offset += count;
  }
  if (offset != entry.floats)
    Refuse(net.name + ": the tensors do not fill the file's " + std::to_string(entry.floats) + " floats");
}

NetworkSpec BindWeights(const NetworkSpec& net, const ManifestEntry& entry, const std::vector<float>& floats) {
  CheckManifestAgainstNetwork(entry, net);
  // With the check above, this keeps every slice taken below inside the floats.
  if (floats.size() != static_cast<size_t>(entry.floats))
    Refuse(net.name + ": the weights are not the manifest's size");
  // Works on a copy, so the caller's layer list stays unbound.
  NetworkSpec bound = net;
  // Counts tensors across all layers and is not reset per layer, which keeps it in step with the
  // manifest's order.
  size_t next = 0;
  for (LayerSpec& l : bound.layers) {
    l.run.clear();
    for (size_t k = 0; k < l.weights.size(); ++k, ++next) {
      const ManifestTensor& t = entry.tensors[next];
      l.run.insert(l.run.end(), floats.begin() + t.offset, floats.begin() + t.offset + t.count);
    }
  }
  return bound;
}

std::vector<float> WeightsArray(const NetworkSpec& net) {
  std::vector<float> out;
  for (const LayerSpec& l : net.layers) out.insert(out.end(), l.run.begin(), l.run.end());
  return out;
}

std::vector<float> FloatsFromLittleEndian(const std::string& bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t word = 0;
    // Builds the word from its highest byte down, whatever the host's byte order: 00 00 80 3F
    // becomes 0x3F800000, which is 1.0f. The cast to uint8_t keeps a negative char from setting
    // the upper bits.
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<uint8_t>(bytes[4 * i + static_cast<size_t>(b)]);
    std::memcpy(&out[i], &word, sizeof(word));
  }
  return out;
}

std::vector<float> ReadWeightsFile(const std::string& dir, const ManifestEntry& entry) {
  const std::string path = dir + "/" + entry.file;
  const std::string bytes = ReadTextFile(path);
  if (bytes.size() != static_cast<size_t>(entry.floats) * 4) {
    Refuse(path + " holds " + std::to_string(bytes.size()) + " bytes, the manifest says " +
           std::to_string(entry.floats) + " floats");
  }
  const std::string digest = Sha256Hex(bytes.data(), bytes.size());
  // Compared as text, so the manifest's digest must use the same letter case as Sha256Hex.
  if (digest != entry.sha256) Refuse(path + " has SHA-256 " + digest + ", the manifest says " + entry.sha256);
  return FloatsFromLittleEndian(bytes);
}

}  // namespace trackerconv
