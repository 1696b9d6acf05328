// The tracker weights as the training delivered them: one little-endian
// float32 file per network, its tensors back to back as the manifest lists
// them. Reading checks the file against the manifest (size and SHA-256) and
// the manifest against the network's layer list (names, order and shapes).
#pragma once

#include <string>
#include <vector>

#include "tools/trackerconv/json_value.h"
#include "tools/trackerconv/tracker_networks.h"

namespace trackerconv {

struct ManifestTensor {
  std::string name;
  std::vector<long long> shape;
  long long offset = 0;  // floats
  long long count = 0;
};

struct ManifestEntry {
  std::string file;
  long long floats = 0;
  std::string sha256;
  std::vector<ManifestTensor> tensors;
};

// The manifest's entry for one network; throws std::runtime_error when it is
// missing or malformed.
ManifestEntry ReadManifestEntry(const JsonValue& manifest, const std::string& network);

// Channels, rows and columns of a tensor; rows and columns are 1 for the
// outputs of inner products.
struct TensorShape {
  int c = 0, h = 0, w = 0;
  long long count() const { return static_cast<long long>(c) * h * w; }
};

// The shape of every tensor of the network at its build size (pooling sizes
// round up); throws std::runtime_error for a layer list that does not fit
// together.
std::vector<TensorShape> InferShapes(const NetworkSpec& net);

// The shapes the layer list expects for its weight tensors, in order.
std::vector<std::vector<long long>> ExpectedWeightShapes(const NetworkSpec& net);

// Throws std::runtime_error unless the manifest's tensors are contiguous,
// fill `floats` exactly and match the layer list's weight names and shapes
// in order.
void CheckManifestAgainstNetwork(const ManifestEntry& entry, const NetworkSpec& net);

// The network with each layer's run taken from the file's floats, after
// CheckManifestAgainstNetwork.
NetworkSpec BindWeights(const NetworkSpec& net, const ManifestEntry& entry, const std::vector<float>& floats);

// The runs of all layers back to back: the network's weights array.
std::vector<float> WeightsArray(const NetworkSpec& net);

// Reads `dir`/entry.file: throws std::runtime_error unless it holds exactly
// entry.floats floats whose bytes have the manifest's SHA-256.
std::vector<float> ReadWeightsFile(const std::string& dir, const ManifestEntry& entry);

// Floats from little-endian bytes.
std::vector<float> FloatsFromLittleEndian(const std::string& bytes);

}  // namespace trackerconv
