/*
 * Evaluates a network layer by layer on the CPU and returns the resulting tensors. RunReference
 * walks the graph's layers in their stored order, sending Input layers to RunInputLayer and the
 * rest to RunLayerInto, which checks the input and output counts and then picks a kernel by the
 * type held in the layer's parameters. The kernels here take their inputs as const and return
 * fresh tensors, so the only state passed between layers is RunReference's table of blobs. A
 * mismatch found on the way ends the run through Fail, which throws. A layer must therefore come
 * after the layers that write its inputs.
 */
#include "tools/netconv/reference_executor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tools/netconv/conversion_error.h"
#include "tools/netconv/reference_layers.h"

namespace netconv {
namespace {

// Does not return, so the code after a failed check may rely on the condition it tested.
void Fail(const std::string& what) { throw ConversionError("reference executor: " + what); }

bool SameShape(const Tensor& a, const Tensor& b) {
  return a.channels == b.channels && a.height == b.height && a.width == b.width;
}

// The input surrounded by the given rows and columns, filled with `value`
// (constant mode) or with the nearest edge value (any other mode).
Tensor Pad(const Tensor& x, int top, int bottom, int left, int right, int mode, float value) {
  Tensor out(x.channels, x.height + top + bottom, x.width + left + right);
  for (int c = 0; c < out.channels; ++c) {
    for (int y = 0; y < out.height; ++y) {
      for (int col = 0; col < out.width; ++col) {
        // Source coordinates go negative in the top and left borders and reach the input's size or
        // more in the bottom and right ones.
        const int sy = y - top, sx = col - left;
        const bool inside = sy >= 0 && sy < x.height && sx >= 0 && sx < x.width;
        if (inside) {
          out.at(c, y, col) = x.at(c, sy, sx);
        } else if (mode == 0) {
          out.at(c, y, col) = value;
        } else {
          // Each coordinate is clamped on its own, so a corner of the border repeats the nearest
          // corner value. With left = 2, columns 0 and 1 have sx = -2 and -1, and both read column
          // 0.
          out.at(c, y, col) = x.at(c, std::clamp(sy, 0, x.height - 1), std::clamp(sx, 0, x.width - 1));
        }
      }
    }
  }
  return out;
}

// One value per channel: the channel times its kernel, which covers the plane.
Tensor FullDepthConvolution(const ConvolutionLayer& p, const Tensor& input) {
  // The kernels lie one after another in the weights, in channel order and in the same row order
  // as the input plane. One index i therefore walks both, and c * plane finds the start of either.
  const size_t plane = static_cast<size_t>(input.height) * input.width;
  if (p.groups != input.channels || p.kernelH != input.height || p.kernelW != input.width ||
      p.weights.size() != plane * static_cast<size_t>(input.channels)) {
    Fail("full-depth convolution needs one plane-sized kernel per input channel");
  }
  if (!p.bias.empty() && static_cast<int>(p.bias.size()) != input.channels) Fail("convolution bias count");
  // The results lie along the width of a single row, not as channels. A 32-channel input gives
  // 1x1x32.
  Tensor out(1, 1, input.channels);
  for (int c = 0; c < input.channels; ++c) {
    double sum = p.bias.empty() ? 0.0 : p.bias[static_cast<size_t>(c)];
    for (size_t i = 0; i < plane; ++i) {
      sum += static_cast<double>(p.weights[static_cast<size_t>(c) * plane + i]) *
             input.data[static_cast<size_t>(c) * plane + i];
    }
    out.at(0, 0, c) = static_cast<float>(sum);
  }
  return out;
}

// The output channel count is not taken from a field but derived from the number of weights. With
// 8 input channels, 2 groups and a 3x3 kernel, inPerGroup is 4 and perOutput 36, so 576 weights
// mean 16 output channels, 8 per group. Weights are ordered by output channel, then input channel
// within the group, then kernel row and column.
Tensor Convolution(const ConvolutionLayer& p, const Tensor& input) {
  if (p.fullDepth) return FullDepthConvolution(p, input);
  const int taps = p.kernelH * p.kernelW;
  if (p.groups < 1 || input.channels % p.groups != 0 || taps < 1) Fail("convolution groups do not divide the input");
  const int inPerGroup = input.channels / p.groups;
  const size_t perOutput = static_cast<size_t>(inPerGroup) * taps;
  if (p.weights.empty() || p.weights.size() % perOutput != 0) Fail("convolution weight count does not fit its input");
  const int outChannels = static_cast<int>(p.weights.size() / perOutput);
  if (outChannels % p.groups != 0) Fail("convolution groups do not divide the output");
  if (!p.bias.empty() && static_cast<int>(p.bias.size()) != outChannels) Fail("convolution bias count");
  const int outPerGroup = outChannels / p.groups;
  const Tensor padded =
      p.padEnabled ? Pad(input, p.padTop, p.padBottom, p.padLeft, p.padRight, p.padMode, static_cast<float>(p.padValue))
                   : input;
  // A dilated kernel spans dilation * (kernel - 1) + 1 rows, and rows left over after the last
  // full stride are dropped. For height 10, kernel 3, dilation 2 and stride 2, this is (10 - 4 -
  // 1) / 2 + 1 = 3.
  const int outH = (padded.height - p.dilationH * (p.kernelH - 1) - 1) / p.strideH + 1;
  const int outW = (padded.width - p.dilationW * (p.kernelW - 1) - 1) / p.strideW + 1;
  if (outH < 1 || outW < 1) Fail("convolution window larger than its input");
  Tensor out(outChannels, outH, outW);
  for (int o = 0; o < outChannels; ++o) {
    // An output channel reads only its own group's input channels. With 8 outputs and 4 inputs per
    // group, output 9 is in group 1 and starts at input channel 4.
    const int firstIn = (o / outPerGroup) * inPerGroup;
    const float* w = p.weights.data() + static_cast<size_t>(o) * perOutput;
    const double bias = p.bias.empty() ? 0.0 : p.bias[static_cast<size_t>(o)];
    for (int y = 0; y < outH; ++y) {
      for (int x = 0; x < outW; ++x) {
        // Starting from the bias keeps it in the double sum, so the result is rounded to float
        // only once.
        double sum = bias;
        for (int i = 0; i < inPerGroup; ++i) {
          const float* plane = padded.data.data() + static_cast<size_t>(firstIn + i) * padded.height * padded.width;
          const float* wi = w + static_cast<size_t>(i) * taps;
          for (int ky = 0; ky < p.kernelH; ++ky) {
            // The pointer already includes the window's left column, so the innermost loop adds
            // just the dilated kernel offset.
            const float* row =
                plane + static_cast<size_t>(y * p.strideH + ky * p.dilationH) * padded.width + x * p.strideW;
            for (int kx = 0; kx < p.kernelW; ++kx) {
              // The kernel is applied unflipped: its first weight meets the window's top-left
              // value.
              sum += static_cast<double>(wi[ky * p.kernelW + kx]) * row[kx * p.dilationW];
            }
          }
        }
        out.at(o, y, x) = static_cast<float>(sum);
      }
    }
  }
  return out;
}

// Works in three steps: scatter every input value into a full-size accumulator, cut the crop away,
// then add the bias. Weights are ordered by input channel first, then output channel within the
// group, then kernel row and column, unlike Convolution, where the output channel comes first.
Tensor Deconvolution(const DeconvolutionLayer& p, const Tensor& input) {
  const int taps = p.kernelH * p.kernelW;
  if (p.groups < 1 || input.channels % p.groups != 0 || taps < 1) Fail("deconvolution groups do not divide the input");
  const int inPerGroup = input.channels / p.groups;
  // Each input channel has one kernel for each output channel of its group, so dividing the
  // weights by channels * taps gives the outputs per group. With 4 input channels, 2 groups and a
  // 2x2 kernel, 96 weights give 96 / 16 = 6 per group and 12 in all.
  const size_t perOutPerGroup = static_cast<size_t>(input.channels) * taps;
  if (p.weights.empty() || p.weights.size() % perOutPerGroup != 0) Fail("deconvolution weight count does not fit");
  const int outPerGroup = static_cast<int>(p.weights.size() / perOutPerGroup);
  const int outChannels = outPerGroup * p.groups;
  if (!p.bias.empty() && static_cast<int>(p.bias.size()) != outChannels) Fail("deconvolution bias count");
  // The size before cropping runs from the first input's kernel to the end of the last one's.
  // Height 4 with stride 2, kernel 3 and dilation 1 gives 3 * 2 + 2 + 1 = 9; cropping one row at
  // the top and one at the bottom leaves 7.
  const int fullH = (input.height - 1) * p.strideH + p.dilationH * (p.kernelH - 1) + 1;
  const int fullW = (input.width - 1) * p.strideW + p.dilationW * (p.kernelW - 1) + 1;
  // Neighbouring kernels overlap when the stride is smaller than the kernel's span, so a cell can
  // collect terms from several inputs. The sums must start at zero and stay in double until all
  // input channels of the group have been added.
  std::vector<double> acc(static_cast<size_t>(outChannels) * fullH * fullW, 0.0);
  for (int g = 0; g < p.groups; ++g) {
    for (int i = 0; i < inPerGroup; ++i) {
      const int c = g * inPerGroup + i;
      for (int o = 0; o < outPerGroup; ++o) {
        // The group and the channel within it together give the input channel, which selects a
        // block of outPerGroup kernels; o then selects one of them.
        const float* w = p.weights.data() + ((static_cast<size_t>(g) * inPerGroup + i) * outPerGroup + o) * taps;
        double* plane = acc.data() + static_cast<size_t>(g * outPerGroup + o) * fullH * fullW;
        for (int y = 0; y < input.height; ++y) {
          for (int x = 0; x < input.width; ++x) {
            const double v = input.at(c, y, x);
            for (int ky = 0; ky < p.kernelH; ++ky) {
              for (int kx = 0; kx < p.kernelW; ++kx) {
                plane[static_cast<size_t>(y * p.strideH + ky * p.dilationH) * fullW + x * p.strideW +
                      kx * p.dilationW] += v * w[ky * p.kernelW + kx];
              }
            }
          }
        }
      }
    }
  }
  // The crop fields count only when cropEnabled is set. Top and left shift where the accumulator
  // is read; bottom and right only shorten the output.
  const int top = p.cropEnabled ? p.cropTop : 0, left = p.cropEnabled ? p.cropLeft : 0;
  const int outH = fullH - (p.cropEnabled ? p.cropTop + p.cropBottom : 0);
  const int outW = fullW - (p.cropEnabled ? p.cropLeft + p.cropRight : 0);
  if (outH < 1 || outW < 1 || top < 0 || left < 0) Fail("deconvolution crop larger than its output");
  Tensor out(outChannels, outH, outW);
  for (int o = 0; o < outChannels; ++o) {
    const double bias = p.bias.empty() ? 0.0 : p.bias[static_cast<size_t>(o)];
    for (int y = 0; y < outH; ++y) {
      for (int x = 0; x < outW; ++x) {
        // The bias is added here, once per output value. Adding it during the scatter would repeat
        // it for every overlapping term.
        out.at(o, y, x) = static_cast<float>(acc[(static_cast<size_t>(o) * fullH + y + top) * fullW + x + left] + bias);
      }
    }
  }
  return out;
}

// Positive values pass and the others are multiplied by a slope: zero for types 0 and 3, one
// shared slope for type 1, and one per channel or element for type 2.
Tensor Relu(const ReluLayer& p, const Tensor& x) {
  const bool perChannel = p.reluType == 2;
  // A single row of a single channel (a vector) takes one slope per element.
  const bool perElement =
      perChannel && x.channels == 1 && x.height == 1 && static_cast<int>(p.slopes.size()) == x.width;
  // Type 1 must have exactly one slope, and type 2 one per channel unless the per-element case
  // applies. Types 0 and 3 ignore any slopes present.
  if (p.reluType < 0 || p.reluType > 3 || (p.reluType == 1 && p.slopes.size() != 1) ||
      (perChannel && !perElement && static_cast<int>(p.slopes.size()) != x.channels)) {
    Fail("ReLU type and slopes do not match");
  }
  // FLT_MAX leaves finite values as they are, but positive infinity comes out as FLT_MAX.
  const float limit = p.reluType == 3 ? 6.0f : FLT_MAX;
  Tensor out = x;
  // With a plane of 1, i / plane is the element's own index, so the same loop serves slopes per
  // element and per channel.
  const size_t plane = perElement ? 1 : static_cast<size_t>(x.height) * x.width;
  for (size_t i = 0; i < out.data.size(); ++i) {
    const float slope = p.reluType == 1 ? p.slopes[0] : perChannel ? p.slopes[i / plane] : 0.0f;
    const float v = out.data[i];
    out.data[i] = std::min(v > 0.0f ? v : slope * v, limit);
  }
  return out;
}

Tensor Sigmoid(const Tensor& x) {
  Tensor out = x;
  // The exponential is taken in double. For a very negative input it can overflow to infinity, and
  // the quotient is then 0, as wanted.
  for (float& v : out.data) v = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(v))));
  return out;
}

Tensor Scale(const ScaleLayer& p, const Tensor& x) {
  if (static_cast<int>(p.scale.size()) != x.channels ||
      (!p.bias.empty() && static_cast<int>(p.bias.size()) != x.channels)) {
    Fail("Scale needs one scale (and bias) per channel");
  }
  Tensor out = x;
  const size_t plane = static_cast<size_t>(x.height) * x.width;
  for (size_t i = 0; i < out.data.size(); ++i) {
    // Data is planar, so dividing the flat index by the plane size gives the channel. With 4x5
    // planes, index 47 belongs to channel 2.
    const size_t c = i / plane;
    out.data[i] = out.data[i] * p.scale[c] + (p.bias.empty() ? 0.0f : p.bias[c]);
  }
  return out;
}

Tensor Eltwise(const EltwiseLayer& p, const std::vector<const Tensor*>& in) {
  // Both operands are read before any check made here; RunLayerInto has already ensured that there
  // are at least two inputs.
  const Tensor& a = *in[0];
  const Tensor& b = *in[1];
  // This path is taken only when both height and width differ while the channel counts agree.
  // Other products go on to the element-wise path, which needs equal shapes.
  if (p.operation == EltwiseLayer::kProduct && a.height != b.height && a.width != b.width && a.channels == b.channels) {
    // The per-channel product: one operand holds one value per channel.
    const bool aIsVector = a.height == 1 && a.width == 1;
    if (in.size() != 2 || (!aIsVector && !(b.height == 1 && b.width == 1))) Fail("channel product needs a 1x1 operand");
    const Tensor& vec = aIsVector ? a : b;
    const Tensor& full = aIsVector ? b : a;
    Tensor out = full;
    const size_t plane = static_cast<size_t>(full.height) * full.width;
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] *= vec.data[i / plane];
    return out;
  }
  if (p.operation < 0 || p.operation > 2) Fail("Eltwise operation " + std::to_string(p.operation));
  // Coefficients apply to sums only; products and maxima ignore them.
  const bool weighted = p.operation == EltwiseLayer::kSum && !p.coefficients.empty();
  if (weighted && p.coefficients.size() != in.size()) Fail("Eltwise needs one coefficient per input");
  for (const Tensor* t : in) {
    if (!SameShape(*t, a)) Fail("Eltwise inputs differ in shape");
  }
  // Two operands at a time, in input order, as the runtime chains them.
  Tensor out = a;
  for (size_t k = 1; k < in.size(); ++k) {
    // The first coefficient is used once, on the first pair, because the running result is already
    // weighted afterwards. With coefficients 2, 3 and 4, the steps are 2a + 3b, then 1 * (2a + 3b)
    // + 4c. Each step rounds to float, so the input order can affect the last digits.
    const float wa = weighted ? (k == 1 ? p.coefficients[0] : 1.0f) : 1.0f;
    const float wb = weighted ? p.coefficients[k] : 1.0f;
    for (size_t i = 0; i < out.data.size(); ++i) {
      const float x = out.data[i], y = in[k]->data[i];
      switch (p.operation) {
        case EltwiseLayer::kProduct:
          out.data[i] = x * y;
          break;
        case EltwiseLayer::kSum:
          out.data[i] = weighted ? wa * x + wb * y : x + y;
          break;
        default:
          out.data[i] = std::max(x, y);
          break;
      }
    }
  }
  return out;
}

// Rounds up, so a last window that is only partly covered still gives an output. For size 5,
// kernel 2, stride 2 and no padding, 3 / 2 = 1.5 becomes 2, giving 3 windows starting at 0, 2 and
// 4. The stride must not be zero, which Pooling checks first.
int PooledSize(int in, int padBefore, int padAfter, int kernel, int stride) {
  return static_cast<int>(
             std::ceil(static_cast<float>(in + padBefore + padAfter - kernel) / static_cast<float>(stride))) +
         1;
}

Tensor Pooling(const PoolingLayer& p, const Tensor& x) {
  if (p.method != PoolingLayer::kMaximum && p.method != PoolingLayer::kAverage) Fail("pooling method");
  const bool average = p.method == PoolingLayer::kAverage;
  // Global pooling reduces each plane to one value and ignores kernel, stride and padding, which
  // is why it comes before their checks.
  if (p.global) {
    Tensor out(x.channels, 1, 1);
    const size_t plane = static_cast<size_t>(x.height) * x.width;
    for (int c = 0; c < x.channels; ++c) {
      const float* v = x.data.data() + static_cast<size_t>(c) * plane;
      // Starting from the lowest finite double lets a plane of only negative values give its true
      // maximum.
      double sum = 0, best = -DBL_MAX;
      for (size_t i = 0; i < plane; ++i) {
        sum += v[i];
        best = std::max(best, static_cast<double>(v[i]));
      }
      out.at(c, 0, 0) = static_cast<float>(average ? sum / static_cast<double>(plane) : best);
    }
    return out;
  }
  if (p.kernelH < 1 || p.kernelW < 1 || p.strideH < 1 || p.strideW < 1) Fail("pooling window or stride below 1");
  const int top = p.padEnabled ? p.padTop : 0, left = p.padEnabled ? p.padLeft : 0;
  const int outH = PooledSize(x.height, top, p.padEnabled ? p.padBottom : 0, p.kernelH, p.strideH);
  const int outW = PooledSize(x.width, left, p.padEnabled ? p.padRight : 0, p.kernelW, p.strideW);
  if (outH < 1 || outW < 1) Fail("pooling window larger than its input");
  // Windows reaching past the (padded) input read a border: the pad value 0 or
  // edge replication when padded, edge replication otherwise.
  const int extentH = (outH - 1) * p.strideH + p.kernelH, extentW = (outW - 1) * p.strideW + p.kernelW;
  // The bottom and right borders are sized by what the windows reach, not by padBottom and
  // padRight, which only influence the output size. For height 5, kernel 2, stride 2 and no
  // padding, three windows reach row 6, so one row is added, copied from the edge. The maximum
  // with 0 keeps the input from being cropped when the windows stop short of its end.
  const Tensor source = Pad(x, top, std::max(extentH - top - x.height, 0), left, std::max(extentW - left - x.width, 0),
                            p.padEnabled ? p.padMode : 1, 0.0f);
  Tensor out(x.channels, outH, outW);
  for (int c = 0; c < x.channels; ++c) {
    for (int y = 0; y < outH; ++y) {
      for (int col = 0; col < outW; ++col) {
        double sum = 0, best = -DBL_MAX;
        for (int ky = 0; ky < p.kernelH; ++ky) {
          for (int kx = 0; kx < p.kernelW; ++kx) {
            const double v = source.at(c, y * p.strideH + ky, col * p.strideW + kx);
            sum += v;
            best = std::max(best, v);
          }
        }
        // The average divides by the full kernel area, so border cells count like real ones. A 2x2
        // window with two input values of 4 and two zero border cells averages to 2.
        out.at(c, y, col) = static_cast<float>(average ? sum / (p.kernelH * p.kernelW) : best);
      }
    }
  }
  return out;
}

// The two neighbouring indices of a sampling position, and the weight of the upper one.
struct SamplePoint {
  int lower, upper;
  float fraction;
};

// The fraction is taken before clamping, and this does no harm at the edges, where both indices
// become the same. Position -0.25 has base -1 and fraction 0.75, but lower and upper are both 0,
// so the blend gives the value at 0.
SamplePoint Sample(float position, int size) {
  const float base = std::floor(position);
  const int lower = static_cast<int>(base);
  return {std::clamp(lower, 0, size - 1), std::clamp(lower + 1, 0, size - 1), position - base};
}

// Blends along the row first and then between the two rows. The ratios are input steps per output
// step. With half-pixel centres, 2 rows resized to 4 have ratio 0.5 and sample at -0.25, 0.25,
// 0.75 and 1.25.
Tensor Bilinear(const Tensor& x, int outH, int outW, float ratioH, float ratioW, bool halfPixel) {
  Tensor out(x.channels, outH, outW);
  for (int y = 0; y < outH; ++y) {
    const float sy = halfPixel ? (static_cast<float>(y) + 0.5f) * ratioH - 0.5f : static_cast<float>(y) * ratioH;
    const SamplePoint r = Sample(sy, x.height);
    for (int col = 0; col < outW; ++col) {
      const float sx = halfPixel ? (static_cast<float>(col) + 0.5f) * ratioW - 0.5f : static_cast<float>(col) * ratioW;
      const SamplePoint s = Sample(sx, x.width);
      for (int c = 0; c < x.channels; ++c) {
        const float top = x.at(c, r.lower, s.lower) * (1.0f - s.fraction) + x.at(c, r.lower, s.upper) * s.fraction;
        const float bottom = x.at(c, r.upper, s.lower) * (1.0f - s.fraction) + x.at(c, r.upper, s.upper) * s.fraction;
        out.at(c, y, col) = top * (1.0f - r.fraction) + bottom * r.fraction;
      }
    }
  }
  return out;
}

// Takes the first value of each step x step block without any averaging. The clamp matters because
// Resize accepts ratios slightly below the step: 5998 rows to 3000 is within its tolerance for 2,
// yet output row 2999 would ask for row 5998, one past the end.
Tensor Subsample(const Tensor& x, int outH, int outW, int step) {
  Tensor out(x.channels, outH, outW);
  for (int c = 0; c < x.channels; ++c) {
    for (int y = 0; y < outH; ++y) {
      for (int col = 0; col < outW; ++col)
        out.at(c, y, col) = x.at(c, std::min(y * step, x.height - 1), std::min(col * step, x.width - 1));
    }
  }
  return out;
}

// The target size is not in the layer's record: it is the output blob's.
Tensor Resize(const ResizeLayer& p, const Tensor& x, int outH, int outW) {
  // RunLayer's default target size is 0x0, so a Resize called without a size stops here.
  if (outH < 1 || outW < 1) Fail("resize to an empty size");
  if (p.mode == 0) {
    const float ratioH = static_cast<float>(x.height) / static_cast<float>(outH);
    const float ratioW = static_cast<float>(x.width) / static_cast<float>(outW);
    // Shrinking by 2 or by 4 equally in both directions picks single values instead of blending.
    // Any other ratio, such as 3, or 2 by 4, is blended.
    if (std::fabs(ratioH - ratioW) < 0.001f) {
      if (std::fabs(ratioH - 2.0f) < 0.001f) return Subsample(x, outH, outW, 2);
      if (std::fabs(ratioH - 4.0f) < 0.001f) return Subsample(x, outH, outW, 4);
    }
    return Bilinear(x, outH, outW, ratioH, ratioW, true);
  }
  if (p.mode == 1) {
    // Maps the first and last output rows onto the first and last input rows: 3 rows to 5 gives 2
    // / 4 = 0.5, and row 4 samples at 2. A single output row uses ratio 0, which reads row 0 and
    // avoids dividing by zero.
    const float ratioH = outH > 1 ? static_cast<float>(x.height - 1) / static_cast<float>(outH - 1) : 0.0f;
    const float ratioW = outW > 1 ? static_cast<float>(x.width - 1) / static_cast<float>(outW - 1) : 0.0f;
    if (ratioH > 2.001f || ratioW > 2.001f) Fail("corner-aligned resize by more than 2");
    return Bilinear(x, outH, outW, ratioH, ratioW, false);
  }
  Fail("resize mode " + std::to_string(p.mode));
  // Not reached, since Fail throws; it only gives the function a value on every path.
  return {};
}

// Joins the inputs one at a time onto a growing result, in input order. Axis 0 stacks channels, 1
// rows and 2 columns.
Tensor Concat(const ConcatLayer& p, const std::vector<const Tensor*>& in) {
  if (p.axis < 0 || p.axis > 2) Fail("Concat axis " + std::to_string(p.axis));
  Tensor out = *in[0];
  for (size_t k = 1; k < in.size(); ++k) {
    const Tensor& b = *in[k];
    // Two sizes must match and the joined axis is exempt. The test is against the result so far,
    // whose other two sizes are still those of the first input.
    const bool fits = (p.axis == 0 || out.channels == b.channels) && (p.axis == 1 || out.height == b.height) &&
                      (p.axis == 2 || out.width == b.width);
    if (!fits) Fail("Concat inputs differ off the joined axis");
    Tensor joined(out.channels + (p.axis == 0 ? b.channels : 0), out.height + (p.axis == 1 ? b.height : 0),
                  out.width + (p.axis == 2 ? b.width : 0));
    for (int c = 0; c < joined.channels; ++c) {
      for (int y = 0; y < joined.height; ++y) {
        for (int x = 0; x < joined.width; ++x) {
          // Cells below the old size along the joined axis come from the result so far; the others
          // come from the new input with that size subtracted. Joining 2 channels with 3, output
          // channel 4 reads channel 2 of the new input.
          const bool first =
              (p.axis == 0 && c < out.channels) || (p.axis == 1 && y < out.height) || (p.axis == 2 && x < out.width);
          joined.at(c, y, x) = first ? out.at(c, y, x)
                                     : b.at(c - (p.axis == 0 ? out.channels : 0), y - (p.axis == 1 ? out.height : 0),
                                            x - (p.axis == 2 ? out.width : 0));
        }
      }
    }
    out = std::move(joined);
  }
  return out;
}

// Reads the input as one flat vector in channel, row, column order, whatever its shape. The output
// count follows from the weights: a 2x3x4 input has 24 values, so 240 weights give 10 outputs,
// returned along the width.
Tensor InnerProduct(const InnerProductLayer& p, const Tensor& x) {
  const size_t inputs = x.data.size();
  if (inputs == 0 || p.weights.empty() || p.weights.size() % inputs != 0)
    Fail("inner-product weight count does not fit its input");
  const size_t outputs = p.weights.size() / inputs;
  if (!p.bias.empty() && p.bias.size() != outputs) Fail("inner-product bias count");
  Tensor out(1, 1, static_cast<int>(outputs));
  for (size_t n = 0; n < outputs; ++n) {
    double sum = p.bias.empty() ? 0.0 : p.bias[n];
    for (size_t k = 0; k < inputs; ++k) sum += static_cast<double>(p.weights[n * inputs + k]) * x.data[k];
    out.data[n] = static_cast<float>(sum);
  }
  return out;
}

// The convolution is finished first, with its bias and its rounding to float, and only then is the
// second input added. The activation acts on the sum, not on the convolution alone.
Tensor ConvEltSum(const ConvEltSumLayer& p, const Tensor& x, const Tensor& addend) {
  Tensor out = Convolution(p.conv, x);
  if (!SameShape(out, addend)) Fail("ConvEltSum addend differs in shape from the convolution");
  for (size_t i = 0; i < out.data.size(); ++i) {
    const float v = out.data[i] + addend.data[i];
    out.data[i] = p.reluType == 0 ? std::max(v, 0.0f) : p.reluType == 3 ? std::clamp(v, 0.0f, 6.0f) : v;
  }
  return out;
}

}  // namespace

Tensor RunInputLayer(const NetworkInput& description, const HostInput& host) {
  int bytesPerPixel = 0;
  // Formats 1, 2 and 4 carry interleaved bytes and share the loop at the end. Format 16 carries
  // planar floats and returns from within its case.
  switch (description.pixelFormat) {
    case 1:
    case 2:
      bytesPerPixel = 3;
      break;
    case 4:
      bytesPerPixel = 1;
      break;
    case 16: {
      if (host.floats == nullptr || host.channels < 1) Fail("host tensor '" + host.name + "' has no planes");
      // Means and scales are indexed by channel, so more than three channels are accepted only
      // when neither is applied.
      if ((description.subtractMean || description.applyScale) && host.channels > 3) {
        Fail("planar input '" + host.name + "' has more channels than means and scales");
      }
      Tensor planes(host.channels, host.height, host.width);
      // Copies channels * height * width floats, so the host buffer must hold at least that many.
      // It is read only during this call.
      planes.data.assign(host.floats, host.floats + planes.data.size());
      for (size_t i = 0; i < planes.data.size(); ++i) {
        const size_t c = i / (static_cast<size_t>(host.height) * host.width);
        if (description.subtractMean) planes.data[i] -= description.means[c];
        if (description.applyScale) planes.data[i] *= description.scales[c];
      }
      return planes;
    }
    default:
      Fail("Input pixel format " + std::to_string(description.pixelFormat) + " is not supported here");
  }
  // The channel count must equal the bytes per pixel, since it sets the distance between pixels in
  // the buffer.
  if (host.bytes == nullptr || host.channels != bytesPerPixel)
    Fail("host tensor '" + host.name + "' does not match its format");
  Tensor out(bytesPerPixel, host.height, host.width);
  for (int c = 0; c < out.channels; ++c) {
    for (int y = 0; y < host.height; ++y) {
      for (int x = 0; x < host.width; ++x) {
        // Turns interleaved pixels into planes while keeping the channel order of the bytes. With
        // width 4 and 3 bytes per pixel, row 1, column 2, channel 1 is byte (4 + 2) * 3 + 1 = 19.
        float v = host.bytes[(static_cast<size_t>(y) * host.width + x) * bytesPerPixel + c];
        // The mean goes first, then the scale. A value of 200 with mean 100 and scale 0.5 gives
        // 50; the other order would give 0.
        if (description.subtractMean) v -= description.means[c];
        if (description.applyScale) v *= description.scales[c];
        out.at(c, y, x) = v;
      }
    }
  }
  return out;
}

namespace {

// How many inputs a layer type takes: `fewest`, or more when `orMore`.
struct Arity {
  size_t fewest;
  bool orMore;
};

// Types not named here take exactly one input, so a new layer type with more inputs needs an
// entry.
Arity InputsOf(const LayerParams& params) {
  if (std::holds_alternative<EltwiseLayer>(params) || std::holds_alternative<ConcatLayer>(params)) return {2, true};
  if (std::holds_alternative<DetectionOutputLayer>(params)) return {3, false};
  if (std::holds_alternative<PriorBoxLayer>(params)) return {2, false};
  if (std::holds_alternative<BlendLayer>(params)) return {3, true};
  if (std::holds_alternative<ConvEltSumLayer>(params)) return {2, false};
  return {1, false};
}

}  // namespace

std::vector<Tensor> RunLayerInto(const LayerParams& params, const std::vector<const Tensor*>& in,
                                 const std::vector<const Blob*>& outputs) {
  if (std::holds_alternative<InputLayer>(params)) Fail("Input layers take a host tensor");
  const Arity arity = InputsOf(params);
  // The Visitor below indexes the inputs without checking them, so this test is what keeps in[0]
  // to in[2] in range. An entry in InputsOf must not promise fewer inputs than the kernel reads.
  if (in.size() < arity.fewest || (!arity.orMore && in.size() != arity.fewest)) {
    Fail(std::string(LayerTypeName(params)) + " takes " + std::to_string(arity.fewest) +
         (arity.orMore        ? " or more inputs"
          : arity.fewest == 1 ? " input"
                              : " inputs"));
  }
  // Every type but Slice must have exactly one output, which is why the Visitor can hold a single
  // blob.
  if (outputs.empty() || (!std::holds_alternative<SliceLayer>(params) && outputs.size() != 1)) {
    Fail(std::string(LayerTypeName(params)) +
         (std::holds_alternative<SliceLayer>(params) ? " writes two or more blobs" : " writes one blob"));
  }
  // std::visit needs a call operator for each type the variant can hold, so a newly added layer
  // type does not compile until it has one here.
  struct Visitor {
    const std::vector<const Tensor*>& in;
    const Blob& out;
    // Present only to complete the set of types; Input layers were rejected above.
    Tensor operator()(const InputLayer&) const { return {}; }
    Tensor operator()(const ConvolutionLayer& p) const { return Convolution(p, *in[0]); }
    Tensor operator()(const ReluLayer& p) const { return Relu(p, *in[0]); }
    Tensor operator()(const SigmoidLayer&) const { return Sigmoid(*in[0]); }
    Tensor operator()(const ScaleLayer& p) const { return Scale(p, *in[0]); }
    Tensor operator()(const EltwiseLayer& p) const { return Eltwise(p, in); }
    Tensor operator()(const PoolingLayer& p) const { return Pooling(p, *in[0]); }
    Tensor operator()(const ResizeLayer& p) const { return Resize(p, *in[0], out.height, out.width); }
    Tensor operator()(const DeconvolutionLayer& p) const { return Deconvolution(p, *in[0]); }
    Tensor operator()(const ConcatLayer& p) const { return Concat(p, in); }
    Tensor operator()(const BatchNormLayer& p) const { return reference::BatchNorm(p, *in[0]); }
    Tensor operator()(const DropoutLayer& p) const { return reference::Dropout(p, *in[0]); }
    Tensor operator()(const LrnLayer& p) const { return reference::Lrn(p, *in[0]); }
    Tensor operator()(const SoftmaxLayer& p) const { return reference::Softmax(p, *in[0]); }
    Tensor operator()(const UpsampleLayer& p) const { return reference::Upsample(p, *in[0]); }
    Tensor operator()(const SliceLayer&) const { return {}; }  // several outputs: below
    Tensor operator()(const NormalizeLayer& p) const { return reference::Normalize(p, *in[0]); }
    Tensor operator()(const FlattenLayer&) const { return reference::Flatten(*in[0]); }
    Tensor operator()(const DetectionOutputLayer& p) const {
      return reference::DetectionOutput(p, *in[0], *in[1], *in[2], out.height);
    }
    Tensor operator()(const ReshapeLayer&) const { return reference::Reshape(*in[0], out); }
    Tensor operator()(const IntegralLayer& p) const { return reference::Integral(p, *in[0]); }
    Tensor operator()(const PriorBoxLayer& p) const { return reference::PriorBox(p, *in[0], *in[1]); }
    Tensor operator()(const ChannelShuffleLayer& p) const { return reference::ChannelShuffle(p, *in[0]); }
    Tensor operator()(const PermuteLayer& p) const { return reference::Permute(p, *in[0]); }
    Tensor operator()(const InstanceNormLayer& p) const { return reference::InstanceNorm(p, *in[0]); }
    Tensor operator()(const MvnLayer& p) const { return reference::Mvn(p, *in[0]); }
    Tensor operator()(const OutputConvertLayer& p) const { return reference::OutputConvert(p, *in[0], out); }
    Tensor operator()(const BlendLayer&) const { return reference::Blend(*in[0], *in[1], *in[2]); }
    Tensor operator()(const InnerProductLayer& p) const { return InnerProduct(p, *in[0]); }
    Tensor operator()(const ConvEltSumLayer& p) const { return ConvEltSum(p, *in[0], *in[1]); }
  };
  // Slice has to leave before the visit, whose operator for it gives just an empty tensor.
  if (const auto* slice = std::get_if<SliceLayer>(&params)) return reference::Slice(*slice, *in[0], outputs);
  return {std::visit(Visitor{in, *outputs[0]}, params)};
}

// Wraps the size in a temporary blob and returns the single result. Only height and width are set,
// so a layer that looks at other fields of its output blob sees their defaults; RunLayerInto takes
// the real blob.
Tensor RunLayer(const LayerParams& params, const std::vector<const Tensor*>& in, int resizeHeight, int resizeWidth) {
  Blob target;
  target.height = resizeHeight;
  target.width = resizeWidth;
  return RunLayerInto(params, in, {&target}).front();
}

std::vector<Tensor> RunReference(const LayerGraph& graph, const std::vector<HostInput>& inputs, bool keepAll) {
  std::vector<Tensor> blobs(graph.blobs.size());
  // Holds the index of the last layer to read each blob. Later layers overwrite earlier ones, and
  // a blob that no layer reads stays at -1 and is therefore not emptied.
  std::vector<int> lastReader(graph.blobs.size(), -1);
  for (size_t i = 0; i < graph.layers.size(); ++i) {
    for (int in : graph.layers[i].inputs) lastReader[static_cast<size_t>(in)] = static_cast<int>(i);
  }
  // The layer count is an index no layer has, so graph outputs are never released. This must
  // follow the loop above, which would otherwise overwrite the mark when an output is also read by
  // a layer.
  for (int out : graph.outputs) lastReader[static_cast<size_t>(out)] = static_cast<int>(graph.layers.size());

  // Layers run in stored order with no sorting, so one placed before the writer of its input would
  // be given an empty tensor.
  for (size_t i = 0; i < graph.layers.size(); ++i) {
    const Layer& layer = graph.layers[i];
    const Blob& blob = graph.blobs[static_cast<size_t>(layer.output)];
    // The main output comes first and the further ones follow. The results are matched to blobs by
    // this position.
    std::vector<int> written{layer.output};
    written.insert(written.end(), layer.moreOutputs.begin(), layer.moreOutputs.end());
    std::vector<Tensor> results;
    if (Is<InputLayer>(layer)) {
      // The description is matched by blob index and the host tensor by blob name. If several
      // match, the last one is used; if either is absent, the run stops.
      const NetworkInput* description = nullptr;
      for (const NetworkInput& d : graph.inputs) {
        if (d.blob == layer.output) description = &d;
      }
      const HostInput* host = nullptr;
      for (const HostInput& h : inputs) {
        if (h.name == blob.name) host = &h;
      }
      if (description == nullptr || host == nullptr) Fail("no host tensor for input '" + blob.name + "'");
      results.push_back(RunInputLayer(*description, *host));
    } else {
      std::vector<const Tensor*> args;
      // These pointers stay valid because the blob table was sized at the start and does not grow,
      // and results are stored only after the layer has finished.
      for (int in : layer.inputs) args.push_back(&blobs[static_cast<size_t>(in)]);
      std::vector<const Blob*> targets;
      for (int out : written) targets.push_back(&graph.blobs[static_cast<size_t>(out)]);
      results = RunLayerInto(layer.params, args, targets);
    }
    for (size_t k = 0; k < written.size(); ++k) {
      const Blob& target = graph.blobs[static_cast<size_t>(written[k])];
      Tensor& result = results[k];
      // Only the shape is relabelled, as the values are already in the right order: a 64x1x1
      // result becomes 1x1x64 for a blob of width 64. If the count differs, the shape is left
      // alone and the check below compares it as it is.
      if (target.rank == 1 && result.data.size() == static_cast<size_t>(target.width)) {
        // A vector blob holds its layer's values in order along its width.
        result.channels = 1;
        result.height = 1;
        result.width = target.width;
      }
      if (result.channels != target.channels || result.height != target.height || result.width != target.width) {
        Fail("layer " + std::to_string(i) + " (" + LayerTypeName(layer.params) + ") gives " +
             std::to_string(result.channels) + "x" + std::to_string(result.height) + "x" +
             std::to_string(result.width) + ", its blob declares " + std::to_string(target.channels) + "x" +
             std::to_string(target.height) + "x" + std::to_string(target.width));
      }
      // The result is stored only after its shape has passed, so later layers can rely on the
      // declared sizes of their inputs.
      blobs[static_cast<size_t>(written[k])] = std::move(results[k]);
    }
    if (!keepAll) {
      for (int in : layer.inputs) {
        // Memory is released after the layer's results are stored. An input listed twice is simply
        // cleared twice.
        if (lastReader[static_cast<size_t>(in)] == static_cast<int>(i)) blobs[static_cast<size_t>(in)] = Tensor();
      }
    }
  }
  // Unless keepAll is set, the entries of released blobs are empty 0x0x0 tensors, while the
  // indices still match the graph's blobs.
  return blobs;
}

}  // namespace netconv
