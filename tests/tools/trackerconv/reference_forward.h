// A plain-loop forward pass of the tracker's layer lists, in double
// precision, as the CPU network library defines each layer: the reference that
// the trained weights and the converted networks are checked against.
#pragma once

#include <vector>

#include "tools/trackerconv/tracker_networks.h"

namespace trackerconv {

// How a max pooling treats the windows of its last row and column that reach
// past the map.
enum class PoolingEdge {
  kClipWindows,  // over the cells inside the map (how the networks were trained)
  kZeroBorder,   // over a border of zeros (the CPU network library)
};

// Every tensor of the network (its runs bound) after a pass over `input`
// (channels planes of height x width, the size the network is built for),
// each dense in channel, row, column order.
std::vector<std::vector<double>> ReferenceForward(const NetworkSpec& net, const std::vector<float>& input,
                                                  PoolingEdge edge);

}  // namespace trackerconv
