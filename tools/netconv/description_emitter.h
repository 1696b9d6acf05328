// Serialises a layer graph into the segmentation runtime's network
// description and weight blob, through the runtime's description writer.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/netconv/layer_graph.h"

namespace netconv {

struct NetworkData {
  std::vector<float> description;
  std::vector<uint8_t> weights;
  int layerCount = 0;
};

// The graph must be valid (ValidateGraph) and its blobs numbered.
NetworkData EmitNetwork(const LayerGraph& graph);

}  // namespace netconv
