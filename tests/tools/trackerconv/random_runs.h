// The tracker networks bound to random runs of their manifest's shapes, for
// tests that need a network with weights but not the trained ones.
#pragma once

#include <random>
#include <vector>

#include "tools/trackerconv/tracker_networks.h"
#include "tools/trackerconv/tracker_weights.h"

namespace trackerconv {

// Every value normal with mean 0 and deviation `spread`, the biases (each
// layer's second run) moved by `biasShift`.
inline NetworkSpec RandomlyBound(const NetworkSpec& net, unsigned seed, float spread, float biasShift) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, spread);
  NetworkSpec bound = net;
  const std::vector<std::vector<long long>> shapes = ExpectedWeightShapes(net);
  size_t k = 0;
  for (LayerSpec& l : bound.layers) {
    for (size_t t = 0; t < l.weights.size(); ++t, ++k) {
      long long count = 1;
      for (long long d : shapes[k]) count *= d;
      for (long long i = 0; i < count; ++i) l.run.push_back(t == 1 ? g(rng) + biasShift : g(rng));
    }
  }
  return bound;
}

}  // namespace trackerconv
