/*
 * Rewrites a network so that zeros padded in by max pooling cannot win over real values. For each
 * pooling at risk it bounds the input channel by channel with interval arithmetic, inserts a
 * convolution that adds the needed offset, and subtracts the offset's effect from the biases of
 * the convolutions that read the pooling. Layers are handled in order on a copy, so later poolings
 * are judged on the network as already changed. The runs must be bound beforehand, since both the
 * bounds and the corrections read them.
 */
#include "tools/trackerconv/pooling_lift.h"

#include <algorithm>
#include <stdexcept>

#include "tools/trackerconv/tracker_weights.h"

namespace trackerconv {

namespace {

[[noreturn]] void Refuse(const NetworkSpec& net, const std::string& what) {
  throw std::runtime_error(net.name + ": " + what);
}

struct Range {
  double lo, hi;
};

double PRelu(double x, double slope) { return x < 0 ? x * slope : x; }

// Per-channel bounds of every tensor the bounds can follow, from input
// samples of 0 to 255; tensors after a layer they cannot follow stay empty.
std::vector<std::vector<Range>> ChannelRanges(const NetworkSpec& net, const std::vector<TensorShape>& shapes) {
  // An empty entry means no bounds are known. In-place activations overwrite their tensor's entry,
  // so what remains is the range after the last layer that wrote it.
  std::vector<std::vector<Range>> ranges(static_cast<size_t>(net.tensorCount));
  for (const LayerSpec& l : net.layers) {
    const size_t out = static_cast<size_t>(l.outputs[0]);
    const std::vector<Range>* in = l.inputs.empty() ? nullptr : &ranges[static_cast<size_t>(l.inputs[0])];
    if (l.kind != LayerKind::kInput && in->empty()) continue;
    // Built apart from *in, because an in-place layer reads and replaces the same entry.
    std::vector<Range> r;
    switch (l.kind) {
      case LayerKind::kInput:
        for (int c = 0; c < net.channels; ++c) {
          const double mean = l.means.size() == 1 ? l.means[0] : l.means[static_cast<size_t>(c)];
          // With scale 1/128 and mean 128, samples of 0 to 255 give -1 to 0.9921875.
          r.push_back({l.scale * (0.0 - mean), l.scale * (255.0 - mean)});
        }
        break;
      case LayerKind::kConvolution: {
        // A padded convolution also sees zeros.
        const int inPerGroup = shapes[static_cast<size_t>(l.inputs[0])].c / l.group;
        const int outPerGroup = l.numOutput / l.group;
        const int taps = l.kernel * l.kernel;
        for (int o = 0; o < l.numOutput; ++o) {
          const double bias = l.run[static_cast<size_t>(l.numOutput * inPerGroup * taps + o)];
          Range sum{bias, bias};
          for (int ci = 0; ci < inPerGroup; ++ci) {
            // o / outPerGroup is the output's group, and that group's input channels start at this
            // number times inPerGroup.
            Range x = (*in)[static_cast<size_t>((o / outPerGroup) * inPerGroup + ci)];
            if (l.pad > 0) x = {std::min(x.lo, 0.0), std::max(x.hi, 0.0)};
            for (int k = 0; k < taps; ++k) {
              const double w = l.run[static_cast<size_t>((o * inPerGroup + ci) * taps + k)];
              // A negative weight swaps the ends, so both products are compared: weight -2 on the
              // range -1 to 3 adds -6 to the low bound and 2 to the high one.
              sum.lo += std::min(w * x.lo, w * x.hi);
              sum.hi += std::max(w * x.lo, w * x.hi);
            }
          }
          r.push_back(sum);
        }
        break;
      }
      case LayerKind::kPRelu:
        for (size_t c = 0; c < in->size(); ++c) {
          const Range x = (*in)[c];
          const double a = PRelu(x.lo, l.run[c]);
          const double b = PRelu(x.hi, l.run[c]);
          Range y{std::min(a, b), std::max(a, b)};
          // With a negative slope the ends alone can miss the minimum. For slope -0.5 and the
          // range -2 to 1 both ends map to 1, yet an input of 0 gives 0, so zero is added to the
          // range.
          if (x.lo < 0 && x.hi > 0) y = {std::min(y.lo, 0.0), std::max(y.hi, 0.0)};
          r.push_back(y);
        }
        break;
      case LayerKind::kRelu:
        for (const Range& x : *in) r.push_back({std::max(x.lo, 0.0), std::max(x.hi, 0.0)});
        break;
      case LayerKind::kPooling:
        // A maximum or a mean of values within a range stays within it.
        r = *in;
        break;
      default:
        continue;
    }
    ranges[out] = r;
  }
  return ranges;
}

bool WindowsCanOverhang(const NetworkSpec& net, const LayerSpec& pool, const TensorShape& in, const TensorShape& out) {
  // At some input size a window may reach past the edge, so such a network is treated as if it
  // does.
  if (net.anySize) return true;
  // The last window's end is compared with the input's size. For kernel 3, stride 2 and no
  // padding, 22 cells with 11 windows give 10 * 2 + 3 = 23, past the edge; 9 cells with 4 windows
  // end exactly at 9.
  return (out.h - 1) * pool.stride - pool.pad + pool.kernel > in.h ||
         (out.w - 1) * pool.stride - pool.pad + pool.kernel > in.w;
}

// Takes lift[c] out of every convolution that reads tensor `t`.
void TakeLiftOut(NetworkSpec& net, int t, const std::vector<double>& lift, const std::vector<TensorShape>& shapes) {
  for (LayerSpec& l : net.layers) {
    if (std::find(l.inputs.begin(), l.inputs.end(), t) == l.inputs.end()) continue;
    // Padding would bring in zeros that never had the lift, so a constant bias change could not
    // cancel it at the borders.
    if (l.kind != LayerKind::kConvolution || l.pad != 0)
      Refuse(net, "a lifted pooling feeds a layer that cannot take the lift out");
    const int inPerGroup = shapes[static_cast<size_t>(t)].c / l.group;
    const int outPerGroup = l.numOutput / l.group;
    const int taps = l.kernel * l.kernel;
    const size_t biasAt = static_cast<size_t>(l.numOutput * inPerGroup * taps);
    for (int o = 0; o < l.numOutput; ++o) {
      double bias = l.run[biasAt + static_cast<size_t>(o)];
      for (int ci = 0; ci < inPerGroup; ++ci) {
        const double b = lift[static_cast<size_t>((o / outPerGroup) * inPerGroup + ci)];
        // Adding b to a channel raises the output by b times the sum of that channel's weights, so
        // this much leaves the bias. Four taps of 0.5 with a lift of 2 take out 4. The sum stays
        // in double and is rounded once at the end.
        for (int k = 0; k < taps; ++k) bias -= l.run[static_cast<size_t>((o * inPerGroup + ci) * taps + k)] * b;
      }
      l.run[biasAt + static_cast<size_t>(o)] = static_cast<float>(bias);
    }
  }
}

}  // namespace

NetworkSpec LiftPoolingInputs(const NetworkSpec& net) {
  NetworkSpec out = net;
  for (size_t i = 0; i < out.layers.size(); ++i) {
    const LayerSpec pool = out.layers[i];
    if (pool.kind != LayerKind::kPooling || pool.global || pool.average) continue;
    // Inferred anew for each pooling, because an earlier lift has added a tensor.
    const std::vector<TensorShape> shapes = InferShapes(out);
    const int from = pool.inputs[0];
    if (!WindowsCanOverhang(out, pool, shapes[static_cast<size_t>(from)],
                            shapes[static_cast<size_t>(pool.outputs[0])])) {
      continue;
    }
    const std::vector<Range> range = ChannelRanges(out, shapes)[static_cast<size_t>(from)];
    if (range.empty()) Refuse(out, "no bounds for the input of a pooling that needs a lift");
    std::vector<double> lift;
    bool needed = false;
    for (const Range& r : range) {
      // The lift as the library will add it, so that the biases take out
      // exactly that.
      lift.push_back(r.lo < 0 ? static_cast<double>(static_cast<float>(-r.lo)) : 0.0);
      needed = needed || r.lo < 0;
    }
    if (!needed) continue;
    TakeLiftOut(out, pool.outputs[0], lift, shapes);
    LayerSpec up;
    up.kind = LayerKind::kConvolution;
    up.inputs = {from};
    // The new tensor takes the next free index, so existing indices, the network's outputs among
    // them, stay valid. Other layers that read `from` still see the values without the lift.
    up.outputs = {out.tensorCount++};
    const int channels = static_cast<int>(lift.size());
    // One group per channel with weight 1 passes each channel through and adds only its own bias,
    // which is zero for a channel that needs no lift.
    up.numOutput = up.group = channels;
    up.kernel = 1;
    up.run.assign(static_cast<size_t>(channels), 1.0f);
    for (double b : lift) up.run.push_back(static_cast<float>(b));
    out.layers[i].inputs = {up.outputs[0]};
    out.layers.insert(out.layers.begin() + static_cast<std::ptrdiff_t>(i), up);
    // The insertion moved the pooling to i + 1; this step keeps the loop from visiting it again.
    ++i;
  }
  return out;
}

}  // namespace trackerconv
