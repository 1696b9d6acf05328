// A tracker network's layer list, with its runs bound, as the CPU network
// library's description words and weights array (version B).
#pragma once

#include <vector>

#include "tools/trackerconv/tracker_networks.h"

namespace trackerconv {

struct CpuNetworkData {
  std::vector<float> description;
  std::vector<float> weights;
};

// Throws std::runtime_error for a layer whose run does not fit its shapes.
CpuNetworkData CpuDescriptionOf(const NetworkSpec& net);

// The description words as a C++ initializer: integers as they are, other
// values as exact float literals, `perLine` to a line.
std::string DescriptionText(const std::vector<float>& words, int perLine);

}  // namespace trackerconv
