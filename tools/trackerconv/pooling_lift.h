// The trained networks' rounded-up max pooling takes each window over the
// cells that lie inside the map; the CPU network library instead pads the
// map with zeros for the last row and column of windows, which wins over
// negative values. Lifting the map that feeds such a pooling above zero
// (a 1x1 per-channel convolution adding a bound of its most negative value)
// makes the zeros lose everywhere; the next convolution takes the lift out
// again through its biases. The result computes the trained function on the
// library.
#pragma once

#include "tools/trackerconv/tracker_networks.h"

namespace trackerconv {

// The network (with its runs bound) with every max pooling lifted whose
// windows can reach past its input (at the build size, or at any size for a
// network that runs at any size) and whose input can be negative for input
// samples of 0 to 255. Throws std::runtime_error when a lifted pooling is fed
// by a layer the bounds cannot follow or feeds anything but convolutions
// without padding.
NetworkSpec LiftPoolingInputs(const NetworkSpec& net);

}  // namespace trackerconv
