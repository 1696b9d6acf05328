// The same network for OpenCV's DNN module: a CPU network description (and
// its weights) read word by word and rebuilt layer by layer with OpenCV's own
// layers, for the benchmarks' peer. It knows the layer types of the
// benchmarked networks: Input (as a per-channel Scale), Convolution, ReLU,
// PReLU, Pooling, Eltwise, Softmax, Concat, Permute, Flatten and Reshape.
#pragma once

#include <opencv2/dnn.hpp>
#include <vector>

namespace cnnbench {

// The OpenCV network of the description, its input named "data"; throws
// std::runtime_error for a layer type it does not know.
cv::dnn::Net BuildOpenCvPeer(const std::vector<float>& desc, const std::vector<float>& weights);

}  // namespace cnnbench
