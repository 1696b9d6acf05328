/*
 * Computes a network layer by layer in double precision and returns all its tensors, so that a
 * test can compare any of them. Each layer reads its inputs from the tensors already stored, fills
 * a new buffer and stores it under its output's number, so the list must be in an order where
 * inputs come before their use. Weights are drawn from the layer's run through a cursor, and a run
 * that is too short or too long throws. The pooling edge passed in affects max pooling alone.
 */
#include "reference_forward.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tools/trackerconv/tracker_weights.h"

namespace trackerconv {

std::vector<std::vector<double>> ReferenceForward(const NetworkSpec& net, const std::vector<float>& input,
                                                  PoolingEdge edge) {
  const std::vector<TensorShape> shapes = InferShapes(net);
  // A tensor that no layer writes stays an empty vector.
  std::vector<std::vector<double>> t(static_cast<size_t>(net.tensorCount));
  for (const LayerSpec& l : net.layers) {
    size_t w = 0;  // next value of the layer's run
    // Hands out the next n values and moves the cursor past them, so the calls must follow the
    // order of the run: kernel first, then biases.
    auto take = [&](size_t n) {
      if (w + n > l.run.size()) throw std::runtime_error(net.name + ": a layer's run is too short");
      const float* p = l.run.data() + w;
      w += n;
      return p;
    };
    const TensorShape& os = shapes[static_cast<size_t>(l.outputs[0])];
    // The input layer has no source tensor, so its own shape stands in and plane is right for it
    // too.
    const TensorShape is = l.kind == LayerKind::kInput ? os : shapes[static_cast<size_t>(l.inputs[0])];
    const std::vector<double> x =
        l.kind == LayerKind::kInput ? std::vector<double>() : t[static_cast<size_t>(l.inputs[0])];
    // Because y is apart from the stored tensors, a layer whose output number is also its input
    // number still reads old values throughout.
    std::vector<double> y(static_cast<size_t>(os.count()), 0.0);
    const int plane = is.h * is.w;
    switch (l.kind) {
      case LayerKind::kInput:
        for (int c = 0; c < os.c; ++c) {
          // A single mean serves all channels; otherwise there is one for each.
          const float mean = l.means.size() == 1 ? l.means[0] : l.means[static_cast<size_t>(c)];
          for (int i = 0; i < plane; ++i) {
            y[static_cast<size_t>(c * plane + i)] = l.scale * (input[static_cast<size_t>(c * plane + i)] - mean);
          }
        }
        break;
      case LayerKind::kConvolution: {
        // With as many groups as input channels, as in the lift's layer, inPerGroup is 1 and an
        // output sees just its own channel.
        const int inPerGroup = is.c / l.group;
        const int outPerGroup = l.numOutput / l.group;
        const float* k = take(static_cast<size_t>(l.numOutput * inPerGroup * l.kernel * l.kernel));
        const float* bias = take(static_cast<size_t>(l.numOutput));
        for (int o = 0; o < os.c; ++o) {
          const int g = o / outPerGroup;
          for (int oy = 0; oy < os.h; ++oy) {
            for (int ox = 0; ox < os.w; ++ox) {
              double sum = bias[o];
              for (int ci = 0; ci < inPerGroup; ++ci) {
                const int c = g * inPerGroup + ci;
                for (int ky = 0; ky < l.kernel; ++ky) {
                  const int iy = oy * l.stride - l.pad + ky;
                  // Cells in the padding count as zero, so leaving them out gives the same sum.
                  // With pad 1, output row 0 and ky 0 give iy = -1.
                  if (iy < 0 || iy >= is.h) continue;
                  for (int kx = 0; kx < l.kernel; ++kx) {
                    const int ix = ox * l.stride - l.pad + kx;
                    if (ix < 0 || ix >= is.w) continue;
                    // The kernel is laid out by output, input within the group, row and column.
                    sum += static_cast<double>(k[((o * inPerGroup + ci) * l.kernel + ky) * l.kernel + kx]) *
                           x[static_cast<size_t>((c * is.h + iy) * is.w + ix)];
                  }
                }
              }
              y[static_cast<size_t>((o * os.h + oy) * os.w + ox)] = sum;
            }
          }
        }
        break;
      }
      case LayerKind::kPRelu: {
        const float* slope = take(static_cast<size_t>(is.c));
        for (size_t i = 0; i < x.size(); ++i) {
          const double v = x[i];
          // One slope per channel, for negative values only. With planes of 4 cells, element 9
          // uses slope 9 / 4 = 2.
          y[i] = v < 0 ? v * slope[i / static_cast<size_t>(plane)] : v;
        }
        break;
      }
      case LayerKind::kRelu:
        for (size_t i = 0; i < x.size(); ++i) y[i] = std::max(x[i], 0.0);
        break;
      case LayerKind::kPooling:
        for (int c = 0; c < os.c; ++c) {
          if (l.global) {
            double sum = 0.0;
            for (int i = 0; i < plane; ++i) sum += x[static_cast<size_t>(c * plane + i)];
            y[static_cast<size_t>(c)] = l.average ? sum / plane : sum;
            continue;
          }
          for (int oy = 0; oy < os.h; ++oy) {
            for (int ox = 0; ox < os.w; ++ox) {
              // Starting from 0 would turn a window of negative values into 0; from minus infinity
              // its true maximum survives.
              double best = -std::numeric_limits<double>::infinity();
              for (int ky = 0; ky < l.kernel; ++ky) {
                for (int kx = 0; kx < l.kernel; ++kx) {
                  const int iy = oy * l.stride - l.pad + ky;
                  const int ix = ox * l.stride - l.pad + kx;
                  const bool inside = iy >= 0 && iy < is.h && ix >= 0 && ix < is.w;
                  if (inside) {
                    best = std::max(best, x[static_cast<size_t>((c * is.h + iy) * is.w + ix)]);
                  } else if (edge == PoolingEdge::kZeroBorder) {
                    best = std::max(best, 0.0);
                  }
                }
              }
              y[static_cast<size_t>((c * os.h + oy) * os.w + ox)] = best;
            }
          }
        }
        break;
      case LayerKind::kInnerProduct: {
        // The input is taken flat, in channel, row, column order, with one row of n weights per
        // output.
        const size_t n = x.size();
        const float* k = take(static_cast<size_t>(l.numOutput) * n);
        const float* bias = take(static_cast<size_t>(l.numOutput));
        for (int o = 0; o < l.numOutput; ++o) {
          double sum = bias[o];
          for (size_t i = 0; i < n; ++i) sum += static_cast<double>(k[static_cast<size_t>(o) * n + i]) * x[i];
          y[static_cast<size_t>(o)] = sum;
        }
        break;
      }
      case LayerKind::kEltwiseSum: {
        const std::vector<double>& b = t[static_cast<size_t>(l.inputs[1])];
        for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] + b[i];
        break;
      }
      case LayerKind::kSoftmax:
        for (int i = 0; i < plane; ++i) {
          // Softmax runs over the channels at each position. Taking the largest value off first
          // leaves the ratios alone and prevents overflow: exp(800) exceeds a double, while two
          // scores of 800 become exp(0) each and give 0.5.
          double top = -std::numeric_limits<double>::infinity();
          for (int c = 0; c < is.c; ++c) top = std::max(top, x[static_cast<size_t>(c * plane + i)]);
          double sum = 0.0;
          for (int c = 0; c < is.c; ++c) sum += std::exp(x[static_cast<size_t>(c * plane + i)] - top);
          for (int c = 0; c < is.c; ++c) {
            y[static_cast<size_t>(c * plane + i)] = std::exp(x[static_cast<size_t>(c * plane + i)] - top) / sum;
          }
        }
        break;
    }
    // Left-over values mean that the run and the layer disagree. This also catches a run bound to
    // a layer that takes no weights.
    if (w != l.run.size()) throw std::runtime_error(net.name + ": a layer's run is too long");
    t[static_cast<size_t>(l.outputs[0])] = std::move(y);
  }
  return t;
}

}  // namespace trackerconv
