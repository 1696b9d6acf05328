// The peer of the detector's benchmark: the converted 128 x 128 network built
// layer by layer in OpenCV's DNN module, computing what the CPU network
// library computes, behind the detection pass's network interface.
#pragma once

#include <opencv2/dnn.hpp>

#include <vector>

#include "face/detector/ssd_face_model.h"
#include "tools/faceconv/cpu_graph.h"

namespace facebench {

struct PeerNetwork {
  cv::dnn::Net net;
  std::vector<cv::String> outputs;  // layers of the confidences, offsets and priors
  std::vector<cv::Mat> results;     // of the last run
  std::vector<cv::String> layers;   // the layer that computes each layer of the graph, in its order
};

// The prior boxes do not depend on the input: each PriorBox layer becomes a
// constant of the values the library's layer wrote (priorValues, one per
// PriorBox layer in the graph's order). Throws std::runtime_error for a layer
// OpenCV has no counterpart of.
PeerNetwork BuildOpenCvPeer(const faceconv::CpuGraph& graph, const std::vector<std::vector<float>>& priorValues);

// The detection pass's forward step on the peer (context: a PeerNetwork).
void PeerForward(MemMgr mgr, SsdNet* net, void* context);

}  // namespace facebench
