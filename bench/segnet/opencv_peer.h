// The peer of the benchmark: a converted segmentation network built layer by
// layer in OpenCV's DNN module, computing what the runtime computes.
#pragma once

#include <opencv2/dnn.hpp>

#include <cstdint>
#include <vector>

#include "tools/netconv/layer_graph.h"

namespace segbench {

struct PeerNetwork {
  cv::dnn::Net net;
  std::vector<cv::String> inputNames;  // in the graph's input order
  cv::String outputName;
};

// Throws std::runtime_error for a layer OpenCV has no counterpart of.
PeerNetwork BuildOpenCvPeer(const netconv::LayerGraph& graph);

// The Input layers' work: interleaved bytes to planes [1, C, H, W], less the
// means where the input subtracts them.
cv::Mat PeerInputBlob(const netconv::NetworkInput& input, int channels, int height, int width, const uint8_t* bytes);

}  // namespace segbench
