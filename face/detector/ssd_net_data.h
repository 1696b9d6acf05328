// What the still-image detector needs of one of its networks: the CPU
// network description and weights (version A of the network library), and the
// table indices of its three output tensors, which the network converter that
// writes the built-in networks and the detector agree on.
#pragma once

#include <cstdint>

struct SsdNetData {
  const float* description;
  int32_t descriptionWords;
  const float* weights;  // must outlive every network built from it
  int32_t weightCount;
};

// Tensor indices of the description: class confidences (rows of five: the
// background, then the four face classes), box offsets (rows of four), and
// the prior boxes (rows of four corners, then as many rows of variances).
struct SsdOutputTensors {
  int32_t conf;
  int32_t loc;
  int32_t prior;
};
constexpr SsdOutputTensors kSsdNet128Outputs = {84, 79, 81};
constexpr SsdOutputTensors kSsdNet256Outputs = {87, 82, 84};

// Side of the two networks' square inputs.
constexpr int32_t kSsdNet128Side = 128;
constexpr int32_t kSsdNet256Side = 256;
