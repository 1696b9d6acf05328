/*
 * Interprets a network description, a flat list of floats, with plain loops and returns the whole
 * table of tensors for comparison. Run reads two counts and then one record per layer, usually the
 * type, its parameters, the input ids and the output ids, through a single cursor, so each branch
 * must consume exactly its own fields in order. A second cursor hands out the weights in layer
 * order. Layers communicate only through the tensor table, where later ones read what earlier ones
 * stored. Four-dimensional tensors pad each plane to a multiple of four floats, so code must know
 * whether it walks logical values or raw storage.
 */
#include "cnn_reference.h"

#include <algorithm>
#include <cmath>

namespace cnnref {

// Sets the shape for two to four dimensions and zeroes the storage, discarding old contents; a
// layer whose output may also be its input has to copy the input first. Rank 2 is dense, rank 3
// pads its rows and rank 4 its planes: a 3x3 plane holds 9 values in a stride of 12.
void Tensor::Shape(int32_t n, const int64_t* d) {
  ndims = n;
  for (int32_t k = 0; k < 4; ++k) dims[k] = k < n ? d[k] : 0;
  int64_t storage;
  if (n == 2) {
    rowStride = dims[1];
    storage = dims[0] * dims[1];
  } else {
    rowStride = n == 3 ? (dims[2] + 3) / 4 * 4 : (dims[2] * dims[3] + 3) / 4 * 4;
    storage = dims[0] * dims[1] * rowStride;
  }
  data.assign(static_cast<size_t>(storage), 0.0f);
}

// Counts logical values without padding, so it can be smaller than data.size().
int64_t Tensor::Count() const {
  int64_t c = 1;
  for (int32_t k = 0; k < ndims; ++k) c *= dims[k];
  return c;
}

// For dims 1x2x3x3 the stride is 12, so value 4 of channel 1 sits at 12 + 4 = 16. The index i runs
// over the plane row by row.
float& Tensor::Plane(int64_t n, int64_t c, int64_t i) {
  return data[static_cast<size_t>((n * dims[1] + c) * rowStride + i)];
}

std::vector<float> Logical(const Tensor& t) {
  std::vector<float> v;
  if (t.ndims == 4) {
    const int64_t plane = t.dims[2] * t.dims[3];
    for (int64_t p = 0; p < t.dims[0] * t.dims[1]; ++p) {
      for (int64_t i = 0; i < plane; ++i) v.push_back(t.data[static_cast<size_t>(p * t.rowStride + i)]);
    }
  } else {
    // Other ranks are read as one dense run from the start of the storage, which is how Flatten
    // and Reshape write them.
    v.assign(t.data.begin(), t.data.begin() + t.Count());
  }
  return v;
}

std::vector<float> Logical(const CnnTensor& t) {
  std::vector<float> v;
  if (t.ndims == 4) {
    // Widened before multiplying, so the product is computed in 64 bits.
    const int64_t plane = int64_t{t.dims[2]} * t.dims[3];
    for (int64_t p = 0; p < int64_t{t.dims[0]} * t.dims[1]; ++p) {
      for (int64_t i = 0; i < plane; ++i) v.push_back(t.data[p * t.rowStride + i]);
    }
  } else {
    int64_t count = 1;
    for (int32_t k = 0; k < t.ndims; ++k) count *= t.dims[k];
    v.assign(t.data, t.data + count);
  }
  return v;
}

// The group must divide both channel counts, and out must not be the same tensor as in, because
// Shape clears it before the input is read. The output has a batch of one.
void Convolve(const Tensor& in, int32_t group, int32_t numOutput, int32_t kernelH, int32_t kernelW, int32_t padH,
              int32_t padW, int32_t strideH, int32_t strideW, int32_t dilationH, int32_t dilationW,
              const float* weights, const float* bias, Tensor* out) {
  const int64_t C = in.dims[1], H = in.dims[2], W = in.dims[3];
  // Rounds down, unlike PoolSide. Height 10 with pad 2, kernel 3, dilation 2 and stride 1 gives
  // (10 + 4 - 1 - 4) / 1 + 1 = 10.
  const int64_t outH = (H + 2 * padH - 1 - int64_t{kernelH - 1} * dilationH) / strideH + 1;
  const int64_t outW = (W + 2 * padW - 1 - int64_t{kernelW - 1} * dilationW) / strideW + 1;
  const int64_t dims[4] = {1, numOutput, outH, outW};
  out->Shape(4, dims);
  // With 8 inputs, 4 outputs and 2 groups, cin is 4 and cout is 2, so outputs 2 and 3 read inputs
  // 4 to 7.
  const int64_t cin = C / group, cout = numOutput / group;
  for (int64_t o = 0; o < numOutput; ++o) {
    const int64_t g = o / cout;
    for (int64_t y = 0; y < outH; ++y) {
      for (int64_t x = 0; x < outW; ++x) {
        // Summing in double and rounding once at the end keeps the reference's own error small
        // next to the tolerance of the comparison.
        double sum = bias ? bias[o] : 0.0;
        for (int64_t c = 0; c < cin; ++c) {
          for (int64_t i = 0; i < kernelH; ++i) {
            for (int64_t j = 0; j < kernelW; ++j) {
              const int64_t r = y * strideH - padH + i * dilationH, q = x * strideW - padW + j * dilationW;
              // Positions in the padding count as zero, so skipping them is enough.
              if (r < 0 || r >= H || q < 0 || q >= W) continue;
              // Weights lie by output channel, input channel within the group, kernel row, kernel
              // column.
              const float w = weights[((o * cin + c) * kernelH + i) * kernelW + j];
              sum += double{w} * in.data[static_cast<size_t>((g * cin + c) * in.rowStride + r * W + q)];
            }
          }
        }
        out->data[static_cast<size_t>(o * out->rowStride + y * outW + x)] = static_cast<float>(sum);
      }
    }
  }
}

namespace {

// The description stores whole numbers as floats too, so Int casts them back. Both calls move the
// same position, and the order of calls is therefore the format.
struct Reader {
  const std::vector<float>& words;
  size_t pos;
  int32_t Int() { return static_cast<int32_t>(words[pos++]); }
  float Float() { return words[pos++]; }
};

struct Weights {
  const std::vector<float>& w;
  size_t pos = 0;
  // Returns a pointer into the caller's vector and moves past n values. A layer that takes too
  // many or too few shifts the weights of each layer after it.
  const float* Take(int64_t n) {
    const float* p = w.data() + pos;
    pos += static_cast<size_t>(n);
    return p;
  }
};

// Size 10 with kernel 3, stride 2 and no padding gives ceil(3.5) + 1 = 5, where a convolution
// would give 4. The decrement applies with padding only and drops a last window that starts at or
// past size + pad.
int64_t PoolSide(int64_t size, int32_t pad, int32_t kernel, int32_t stride) {
  const float steps = std::ceil(static_cast<float>(size + 2 * pad - kernel) / static_cast<float>(stride));
  int64_t out = static_cast<int64_t>(static_cast<double>(steps) + 1.0);
  if (pad > 0 && (out - 1) * stride >= size + pad) --out;
  return out;
}

}  // namespace

std::vector<Tensor> Run(const std::vector<float>& desc, const std::vector<float>& weights,
                        const std::vector<float>& input, int32_t channels, int32_t width, int32_t height) {
  Reader rd{desc, 0};
  const int32_t layers = rd.Int();
  const int32_t tensorCount = rd.Int();
  std::vector<Tensor> t(static_cast<size_t>(tensorCount));
  Weights wt{weights};
  // A list is its length followed by ids that carry an offset, 10000 for inputs and 20000 for
  // outputs: input 10003 and output 20003 are both table entry 3.
  auto readIds = [&](int32_t base) {
    std::vector<int32_t> ids(static_cast<size_t>(rd.Int()));
    for (int32_t& id : ids) id = rd.Int() - base;
    return ids;
  };
  // Each handled type ends in continue. Reaching the bottom means that no branch matched, and the
  // loop has to stop because the length of an unknown record cannot be told.
  for (int32_t l = 0; l < layers; ++l) {
    const int32_t type = rd.Int();
    if (type == 0) {  // Input
      const float scale = rd.Float();
      std::vector<float> means(static_cast<size_t>(rd.Int()));
      for (float& m : means) m = rd.Float();
      // Two fields that are not used here still have to be read, or the output id would come from
      // the wrong word.
      rd.Int();
      rd.Int();
      Tensor& out = t[static_cast<size_t>(rd.Int() - 20000)];
      const int64_t dims[4] = {1, channels, height, width};
      out.Shape(4, dims);
      for (int64_t c = 0; c < channels; ++c) {
        // A single mean serves all channels; with a longer list, channels beyond its end get 0.
        // With mean 100 and scale 0.02 a pixel of 150 becomes 1.
        const float mean = means.size() == 1 ? means[0] : (c < static_cast<int64_t>(means.size()) ? means[c] : 0.0f);
        for (int64_t i = 0; i < int64_t{width} * height; ++i) {
          out.Plane(0, c, i) = scale * (input[static_cast<size_t>(c * width * height + i)] - mean);
        }
      }
      continue;
    }
    if (type == 1 || type == 19) {  // Convolution, Deconvolution
      // Records put width before height, while Convolve takes height first, hence the swapped
      // order in the call below.
      int32_t v[10];
      for (int32_t& x : v) x = rd.Int();
      const int32_t group = v[0], numOutput = v[1], kW = v[2], kH = v[3], pW = v[4], pH = v[5], sW = v[6], sH = v[7],
                    d = v[8], biasTerm = v[9];
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      // A copy, since shaping the output would wipe the input if both ids name one tensor.
      const Tensor src = t[static_cast<size_t>(in[0])];
      Tensor& out = t[static_cast<size_t>(outs[0])];
      const int64_t C = src.dims[1];
      const int64_t colRows = C * kH * kW / group;
      // The weights lie before the bias in the stream, so these two calls must stay in this order.
      const float* w = wt.Take(numOutput * colRows);
      const float* b = biasTerm ? wt.Take(numOutput) : nullptr;
      if (type == 1) {
        Convolve(src, group, numOutput, kH, kW, pH, pW, sH, sW, d, d, w, b, &out);
        continue;
      }
      // Deconvolution: input channel c of group g spreads over output channel
      // o of the group through w[c][o_local][i][j].
      const int64_t H = src.dims[2], W = src.dims[3];
      // Turns the convolution size formula around: 5 rows with stride 2, pad 1, kernel 4 and
      // dilation 1 give 2 * 4 + 1 - 2 + 3 = 10.
      const int64_t outH = int64_t{sH} * (H - 1) + 1 - 2 * pH + int64_t{d} * (kH - 1);
      const int64_t outW = int64_t{sW} * (W - 1) + 1 - 2 * pW + int64_t{d} * (kW - 1);
      const int64_t dims[4] = {1, numOutput, outH, outW};
      out.Shape(4, dims);
      // Serves as the number of inputs and of outputs in a group alike, so this branch relies on
      // numOutput being equal to C.
      const int64_t per = C / group;
      // Many input pixels add to one output value, so the sums are kept in double and rounded once
      // below. This buffer is dense; the padding comes in only when Plane stores the result.
      std::vector<double> acc(static_cast<size_t>(numOutput * outH * outW), 0.0);
      for (int64_t c = 0; c < C; ++c) {
        const int64_t g = c / per;
        for (int64_t ol = 0; ol < per; ++ol) {
          const int64_t o = g * per + ol;
          for (int64_t i = 0; i < kH; ++i) {
            for (int64_t j = 0; j < kW; ++j) {
              const float wv = w[((c * per + ol) * kH + i) * kW + j];
              for (int64_t y = 0; y < H; ++y) {
                for (int64_t x = 0; x < W; ++x) {
                  const int64_t r = y * sH - pH + i * d, q = x * sW - pW + j * d;
                  // Here the padding crops the output: contributions that land outside it are
                  // dropped.
                  if (r < 0 || r >= outH || q < 0 || q >= outW) continue;
                  acc[static_cast<size_t>((o * outH + r) * outW + q)] +=
                      double{wv} * src.data[static_cast<size_t>(c * src.rowStride + y * W + x)];
                }
              }
            }
          }
        }
      }
      for (int64_t o = 0; o < numOutput; ++o) {
        for (int64_t i = 0; i < outH * outW; ++i) {
          out.Plane(0, o, i) = static_cast<float>(acc[static_cast<size_t>(o * outH * outW + i)] + (b ? b[o] : 0.0));
        }
      }
      continue;
    }
    if (type == 23) {  // DepthwiseConvolution
      // The order is kernel, padding and stride, each width first, then the dilation and the bias
      // flag.
      int32_t v[8];
      for (int32_t& x : v) x = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor src = t[static_cast<size_t>(in[0])];
      const int64_t C = src.dims[1];
      const float* w = wt.Take(C * v[0] * v[1]);
      const float* b = v[7] ? wt.Take(C) : nullptr;
      // Giving each channel its own group makes the general convolution depthwise, with one kernel
      // of v[0] * v[1] weights per channel.
      Convolve(src, static_cast<int32_t>(C), static_cast<int32_t>(C), v[1], v[0], v[3], v[2], v[5], v[4], v[6], v[6], w,
               b, &t[static_cast<size_t>(outs[0])]);
      continue;
    }
    if (type == 13) {  // InnerProduct
      const int32_t numOutput = rd.Int(), biasTerm = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor& src = t[static_cast<size_t>(in[0])];
      // Logical strips the plane padding, so K counts real values and matches the width of a
      // weight row. The copy is also taken before out is shaped.
      const std::vector<float> x = Logical(src);
      const int64_t K = static_cast<int64_t>(x.size());
      const float* w = wt.Take(numOutput * K);
      const float* b = biasTerm ? wt.Take(numOutput) : nullptr;
      Tensor& out = t[static_cast<size_t>(outs[0])];
      const int64_t dims[2] = {src.dims[0], numOutput};
      out.Shape(2, dims);
      for (int64_t o = 0; o < numOutput; ++o) {
        // Any nonzero biasTerm takes bias values from the stream, but they are added only when it
        // is 1.
        double s = (b && biasTerm == 1) ? b[o] : 0.0;
        for (int64_t k = 0; k < K; ++k) s += double{w[o * K + k]} * x[static_cast<size_t>(k)];
        out.data[static_cast<size_t>(o)] = static_cast<float>(s);
      }
      continue;
    }
    if (type == 2 || type == 11 || type == 15) {  // ReLU, PReLU, Sigmoid
      float slope = 0.0f;
      int32_t shared = 1;
      if (type == 2) slope = rd.Float();
      if (type == 11) shared = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      Tensor src = t[static_cast<size_t>(in[0])];
      // ReLU acts as a PReLU with one shared slope read from the description, so it takes nothing
      // from the weights.
      const float* slopes = type == 11 ? wt.Take(shared ? 1 : src.dims[1]) : &slope;
      Tensor out = src;
      if (type == 15) {
        // Runs over the raw storage, so padding zeros turn into 0.5. Logical leaves them out of
        // the comparison.
        for (float& x : out.data) x = static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0));
      } else if (src.ndims == 4) {
        for (int64_t c = 0; c < src.dims[1]; ++c) {
          const float s = slopes[shared ? 0 : c];
          for (int64_t i = 0; i < src.dims[2] * src.dims[3]; ++i) {
            float& x = out.Plane(0, c, i);
            // A zero slope writes 0 directly, because a negative number times zero is negative
            // zero, and minus infinity times zero is NaN.
            if (x < 0.0f) x = s == 0.0f ? 0.0f : x * s;
          }
        }
      } else {
        // Outside rank 4 an unshared slope belongs to a single element, so the slope count dims[1]
        // must cover Count(), as it does with a batch of one.
        for (int64_t e = 0; e < src.Count(); ++e) {
          float& x = out.data[static_cast<size_t>(e)];
          if (x < 0.0f) x *= slopes[shared ? 0 : e];
        }
      }
      t[static_cast<size_t>(outs[0])] = out;
      continue;
    }
    if (type == 3) {  // Softmax
      const int32_t axis = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      Tensor out = t[static_cast<size_t>(in[0])];
      int64_t outer = 1, inner = 1;
      for (int32_t k = 0; k < axis; ++k) outer *= out.dims[k];
      for (int32_t k = axis + 1; k < out.ndims; ++k) inner *= out.dims[k];
      const int64_t n = out.dims[axis];
      // Distance between neighbours along the axis. Channels of a rank 4 tensor lie a padded plane
      // apart, and `used` then stops short of the padding. Other cases are walked as dense: 1x25x4
      // on axis 2 gives 25 groups of 4 adjacent values.
      const int64_t step = (axis == 1 && out.ndims == 4) ? out.rowStride : inner;
      const int64_t used = (axis == 1 && out.ndims == 4) ? out.dims[2] * out.dims[3] : step;
      for (int64_t o = 0; o < outer; ++o) {
        for (int64_t i = 0; i < used; ++i) {
          // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow. Values
          // 1000 and 999 become 1 and 0.368, and after division by 1.368 they are 0.731 and 0.269.
          double m = -3.4028235e38, s = 0.0;
          for (int64_t k = 0; k < n; ++k)
            m = std::max<double>(m, out.data[static_cast<size_t>((o * n + k) * step + i)]);
          for (int64_t k = 0; k < n; ++k) s += std::exp(out.data[static_cast<size_t>((o * n + k) * step + i)] - m);
          for (int64_t k = 0; k < n; ++k) {
            float& x = out.data[static_cast<size_t>((o * n + k) * step + i)];
            x = static_cast<float>(std::exp(x - m) / s);
          }
        }
      }
      t[static_cast<size_t>(outs[0])] = out;
      continue;
    }
    if (type == 12) {  // Pooling
      // Variables in one declaration are initialised from left to right, so their order here is
      // the order of the fields.
      int32_t kW = rd.Int(), kH = rd.Int(), pW = rd.Int(), pH = rd.Int(), sW = rd.Int(), sH = rd.Int();
      const int32_t global = rd.Int(), method = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      Tensor src = t[static_cast<size_t>(in[0])];
      const int64_t H = src.dims[2], W = src.dims[3];
      // The window becomes the whole map whatever the record says, and PoolSide then gives ceil(0)
      // + 1 = 1 for both sides.
      if (global == 1) {
        kH = static_cast<int32_t>(H);
        kW = static_cast<int32_t>(W);
        pH = pW = 0;
        sH = sW = 1;
      }
      const int64_t outH = PoolSide(H, pH, kH, sH), outW = PoolSide(W, pW, kW, sW);
      const int64_t dims[4] = {src.dims[0], src.dims[1], outH, outW};
      Tensor& out = t[static_cast<size_t>(outs[0])];
      out.Shape(4, dims);
      for (int64_t c = 0; c < src.dims[1]; ++c) {
        for (int64_t y = 0; y < outH; ++y) {
          for (int64_t x = 0; x < outW; ++x) {
            double sum = 0.0;
            float m = -3.4028235e38f;
            for (int64_t i = 0; i < kH; ++i) {
              for (int64_t j = 0; j < kW; ++j) {
                const int64_t r = y * sH - pH + i, q = x * sW - pW + j;
                // Padding takes part as zeros. At the border the maximum of negative values is
                // therefore 0, and the average still divides by the full kernel: one real value of
                // 8 in a 2x2 window gives 2.
                const float v = (r < 0 || r >= H || q < 0 || q >= W) ? 0.0f : src.Plane(0, c, r * W + q);
                sum += v;
                m = std::max(m, v);
              }
            }
            out.Plane(0, c, y * outW + x) = method == 1 ? static_cast<float>(sum / (kH * kW)) : m;
          }
        }
      }
      continue;
    }
    if (type == 14) {  // Eltwise
      const int32_t op = rd.Int();
      std::vector<float> coeffs(static_cast<size_t>(rd.Int()));
      for (float& c : coeffs) c = rd.Float();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      Tensor out = t[static_cast<size_t>(in[0])];
      // Works on raw storage, padding included, which lines up because operands of equal shape
      // share one layout. Each operand needs at least as many floats as the first.
      for (size_t e = 0; e < out.data.size(); ++e) {
        // Op 0 multiplies, op 1 adds and anything else takes the maximum. Coefficients matter to
        // the sum alone and, if present, need one entry per input: 0.5 and -2 applied to 4 and 3
        // give 2 - 6 = -4.
        double v = out.data[e] * (op == 1 && !coeffs.empty() ? coeffs[0] : 1.0f);
        for (size_t j = 1; j < in.size(); ++j) {
          const float x = t[static_cast<size_t>(in[j])].data[e];
          if (op == 0)
            v *= x;
          else if (op == 1)
            v += double{x} * (coeffs.empty() ? 1.0f : coeffs[j]);
          else
            v = std::max<double>(v, x);
        }
        out.data[e] = static_cast<float>(v);
      }
      t[static_cast<size_t>(outs[0])] = out;
      continue;
    }
    if (type == 24) {  // Normalize
      const int32_t across = rd.Int(), shared = rd.Int();
      const float eps = rd.Float();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      Tensor out = t[static_cast<size_t>(in[0])];
      const int64_t C = out.dims[1];
      int64_t A = 1;
      for (int32_t k = 2; k < out.ndims; ++k) A *= out.dims[k];
      // Steps from channel to channel by the padded plane for rank 4, while A still counts the
      // real positions.
      const int64_t plane = out.ndims == 4 ? out.rowStride : A;
      const float* scale = wt.Take(shared ? 1 : C);
      auto at = [&](int64_t c, int64_t i) -> float& { return out.data[static_cast<size_t>(c * plane + i)]; };
      // Summed in full before the loop below starts to overwrite the values in place. Starting
      // from eps keeps the norm above zero for an all-zero map if eps is positive.
      double total = eps;
      for (int64_t c = 0; c < C; ++c)
        for (int64_t i = 0; i < A; ++i) total += double{at(c, i)} * at(c, i);
      for (int64_t i = 0; i < A; ++i) {
        double q = eps;
        for (int64_t c = 0; c < C; ++c) q += double{at(c, i)} * at(c, i);
        // One norm for the whole map when `across` is set, otherwise one per position over its
        // channels: values 3 and 4 have norm 5 and become 0.6 and 0.8 before scaling.
        const double norm = across ? std::sqrt(total) : std::sqrt(q);
        for (int64_t c = 0; c < C; ++c) at(c, i) = static_cast<float>(at(c, i) / norm * scale[shared ? 0 : c]);
      }
      t[static_cast<size_t>(outs[0])] = out;
      continue;
    }
    if (type == 4) {  // Concat, dense
      const int32_t axis = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor& first = t[static_cast<size_t>(in[0])];
      // Sizes off the axis come from the first input, and the axis itself is the sum over the
      // inputs.
      int64_t dims[4] = {first.dims[0], first.dims[1], first.dims[2], first.dims[3]};
      dims[axis] = 0;
      for (int32_t id : in) dims[axis] += t[static_cast<size_t>(id)].dims[axis];
      Tensor out;
      out.Shape(first.ndims, dims);
      int64_t outer = 1, inner = 1;
      for (int32_t k = 0; k < axis; ++k) outer *= dims[k];
      for (int32_t k = axis + 1; k < first.ndims; ++k) inner *= dims[k];
      int64_t offset = 0;
      for (int32_t id : in) {
        const Tensor& s = t[static_cast<size_t>(id)];
        for (int64_t o = 0; o < outer; ++o) {
          for (int64_t e = 0; e < inner * s.dims[axis]; ++e) {
            // Offsets use the logical inner size and ignore padding, so rank 4 inputs need planes
            // of a multiple of four. Joining 4 and 2 channels of 10x10 puts the second input at
            // float 400.
            out.data[static_cast<size_t>((o * dims[axis] + offset) * inner + e)] =
                s.data[static_cast<size_t>(o * inner * s.dims[axis] + e)];
          }
        }
        offset += s.dims[axis];
      }
      t[static_cast<size_t>(outs[0])] = out;
      continue;
    }
    if (type == 5) {  // Slice along the axis above the rows or planes
      const int32_t axis = rd.Int();
      std::vector<int64_t> points(static_cast<size_t>(rd.Int()));
      for (int64_t& p : points) p = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor src = t[static_cast<size_t>(in[0])];
      // The axis length closes the last piece: cutting 6 channels at 1 gives the ranges 0 to 1 and
      // 1 to 6.
      points.push_back(src.dims[axis]);
      int64_t begin = 0;
      for (size_t k = 0; k < outs.size(); ++k) {
        int64_t dims[4] = {src.dims[0], src.dims[1], src.dims[2], src.dims[3]};
        dims[axis] = points[k] - begin;
        Tensor& out = t[static_cast<size_t>(outs[k])];
        out.Shape(src.ndims, dims);
        int64_t outer = 1;
        for (int32_t d = 0; d < axis; ++d) outer *= src.dims[d];
        for (int64_t o = 0; o < outer; ++o) {
          // Copies whole strides, padding included. One step along the axis must be one rowStride,
          // as on axis 1 of a rank 4 tensor.
          for (int64_t e = 0; e < dims[axis] * src.rowStride; ++e) {
            out.data[static_cast<size_t>(o * dims[axis] * src.rowStride + e)] =
                src.data[static_cast<size_t>((o * src.dims[axis] + begin) * src.rowStride + e)];
          }
        }
        begin = points[k];
      }
      continue;
    }
    if (type == 6) {  // Permute, written dense
      rd.Int();
      int32_t order[4];
      for (int32_t& o : order) o = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor src = t[static_cast<size_t>(in[0])];
      int64_t dims[4];
      // order[k] names the source axis that becomes output axis k: order 0, 2, 3, 1 turns 1x6x5x4
      // into 1x5x4x6.
      for (int32_t k = 0; k < 4; ++k) dims[k] = src.dims[order[k]];
      Tensor& out = t[static_cast<size_t>(outs[0])];
      out.Shape(4, dims);
      int64_t idx[4];
      int64_t e = 0;
      for (idx[0] = 0; idx[0] < dims[0]; ++idx[0])
        for (idx[1] = 0; idx[1] < dims[1]; ++idx[1])
          for (idx[2] = 0; idx[2] < dims[2]; ++idx[2])
            for (idx[3] = 0; idx[3] < dims[3]; ++idx[3]) {
              int64_t s[4];
              // Maps the output position back to source coordinates. The read honours the source's
              // padding, while e writes one unbroken run, which lets Flatten copy it as it stands.
              for (int32_t k = 0; k < 4; ++k) s[order[k]] = idx[k];
              out.data[static_cast<size_t>(e++)] = src.data[static_cast<size_t>(
                  (s[0] * src.dims[1] + s[1]) * src.rowStride + s[2] * src.dims[3] + s[3])];
            }
      continue;
    }
    if (type == 7 || type == 8) {  // Flatten, Reshape: dense copies under a new shape
      int64_t dims[4] = {1, 1, 1, 1};
      int32_t ndims = 0;
      std::vector<int32_t> entries;
      int32_t axis = rd.Int(), end = 0;
      if (type == 7) {
        end = rd.Int();
      } else {
        entries.resize(static_cast<size_t>(rd.Int()));
        for (int32_t& e : entries) e = rd.Int();
      }
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor src = t[static_cast<size_t>(in[0])];
      if (type == 7) {
        // An end of -1 means the last axis, so 1x5x4x6 flattened from axis 1 becomes 1x120.
        if (end == -1) end = src.ndims - 1;
        for (int32_t d = 0; d < axis; ++d) dims[ndims++] = src.dims[d];
        int64_t merged = 1;
        for (int32_t d = axis; d <= end; ++d) merged *= src.dims[d];
        dims[ndims++] = merged;
        for (int32_t d = end + 1; d < src.ndims; ++d) dims[ndims++] = src.dims[d];
      } else {
        int64_t known = 1;
        int32_t inferred = -1;
        for (int32_t d = 0; d < axis; ++d) dims[ndims++] = src.dims[d];
        for (size_t i = 0; i < entries.size(); ++i, ++ndims) {
          // An entry of 0 keeps the source size at that place. A -1 is filled in after the loop,
          // when the product of the others is known: 120 values under 0, -1, 6 give 120 / 6 = 20,
          // so 1x20x6.
          dims[ndims] = entries[i] == 0 ? src.dims[axis + i] : entries[i];
          if (entries[i] == -1)
            inferred = ndims;
          else
            known *= dims[ndims];
        }
        if (inferred >= 0) dims[inferred] = src.Count() / known;
      }
      Tensor& out = t[static_cast<size_t>(outs[0])];
      out.Shape(ndims, dims);
      // Takes the storage from its start without skipping padding, so the source has to be dense.
      std::copy(src.data.begin(), src.data.begin() + out.Count(), out.data.begin());
      continue;
    }
    if (type == 10 || type == 16) {  // ChannelShuffle, Upsample
      // The first field is the group count for a shuffle and the enlargement factor for an
      // upsample.
      const int32_t a = rd.Int();
      const int32_t scale = type == 16 ? rd.Int() : 0;
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor src = t[static_cast<size_t>(in[0])];
      Tensor& out = t[static_cast<size_t>(outs[0])];
      const int64_t C = src.dims[1], H = src.dims[2], W = src.dims[3];
      if (type == 10) {
        out = src;
        // Channel j of group i moves to j * a + i, so 6 channels in 2 groups come out in the order
        // 0, 3, 1, 4, 2, 5.
        const int64_t per = C / a;
        for (int64_t i = 0; i < a; ++i)
          for (int64_t j = 0; j < per; ++j)
            for (int64_t e = 0; e < H * W; ++e)
              out.Plane(0, j * a + i, e) = src.data[static_cast<size_t>((i * per + j) * src.rowStride + e)];
      } else {
        // Each source value fills an a by a block, multiplied by scale. With a factor of 2, output
        // row 3, column 5 reads row 1, column 2.
        const int64_t dims[4] = {src.dims[0], C, H * a, W * a};
        out.Shape(4, dims);
        for (int64_t c = 0; c < C; ++c)
          for (int64_t y = 0; y < H * a; ++y)
            for (int64_t x = 0; x < W * a; ++x)
              out.Plane(0, c, y * W * a + x) =
                  src.data[static_cast<size_t>(c * src.rowStride + (y / a) * W + x / a)] * static_cast<float>(scale);
      }
      continue;
    }
    if (type == 17) {  // ShuffleSplit: join the channels, shuffle, cut
      const int32_t groups = rd.Int();
      std::vector<int64_t> points(static_cast<size_t>(rd.Int()));
      for (int64_t& p : points) p = rd.Int();
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      std::vector<const float*> planes;
      const Tensor& first = t[static_cast<size_t>(in[0])];
      // The plane pointers below point into these copies, so they stay valid when an output
      // replaces a tensor in the table. The copies are all made before a pointer is taken.
      std::vector<Tensor> sources;
      for (int32_t id : in) sources.push_back(t[static_cast<size_t>(id)]);
      for (const Tensor& s : sources)
        for (int64_t c = 0; c < s.dims[1]; ++c) planes.push_back(s.data.data() + c * s.rowStride);
      const int64_t total = static_cast<int64_t>(planes.size()), per = total / groups;
      std::vector<const float*> shuffled(planes.size());
      for (int64_t i = 0; i < groups; ++i)
        for (int64_t j = 0; j < per; ++j)
          shuffled[static_cast<size_t>(j * groups + i)] = planes[static_cast<size_t>(i * per + j)];
      points.push_back(total);
      int64_t begin = 0;
      const int64_t rowStride = first.rowStride;
      // Stride and shape are saved first, because `first` refers to a table entry that an output
      // may replace inside the loop.
      const int64_t fdims[4] = {first.dims[0], first.dims[1], first.dims[2], first.dims[3]};
      for (size_t k = 0; k < outs.size(); ++k) {
        int64_t dims[4] = {fdims[0], points[k] - begin, fdims[2], fdims[3]};
        Tensor out;
        out.Shape(4, dims);
        for (int64_t c = 0; c < dims[1]; ++c)
          std::copy(shuffled[static_cast<size_t>(begin + c)], shuffled[static_cast<size_t>(begin + c)] + rowStride,
                    out.data.begin() + c * rowStride);
        t[static_cast<size_t>(outs[k])] = out;
        begin = points[k];
      }
      continue;
    }
    if (type == 9) {  // PriorBox, version A: the ratio list, then boxes and variances per cell
      std::vector<float> mins(static_cast<size_t>(rd.Int()));
      for (float& m : mins) m = static_cast<float>(rd.Int());
      std::vector<float> maxs(static_cast<size_t>(rd.Int()));
      for (float& m : maxs) m = static_cast<float>(rd.Int());
      const int32_t flip = rd.Int();
      std::vector<float> ratios = {1.0f};
      const int32_t given = rd.Int();
      for (int32_t k = 0; k < given; ++k) {
        const float r = rd.Float();
        // Drops a ratio already listed, including reciprocals added earlier. With flip, 2 and then
        // 0.5 yield 1, 2, 0.5, since 0.5 is present when its turn comes.
        if (std::find(ratios.begin(), ratios.end(), r) != ratios.end()) continue;
        ratios.push_back(r);
        if (flip) ratios.push_back(1.0f / r);
      }
      const float imageW = static_cast<float>(rd.Int()), imageH = static_cast<float>(rd.Int());
      const auto in = readIds(10000);
      const auto outs = readIds(20000);
      const Tensor& map = t[static_cast<size_t>(in[0])];
      const int64_t H = map.dims[2], W = map.dims[3];
      std::vector<float> boxes;
      auto box = [&](float cx, float cy, float halfW, float halfH) {
        for (float v : {(cx - halfW) / imageW, (cy - halfH) / imageH, (cx + halfW) / imageW, (cy + halfH) / imageH})
          boxes.push_back(v);
      };
      // Size of a map cell in image units. An image 300 wide over 10 columns gives 30, and the
      // half-cell shift puts the first centre at 15.
      const float stepX = imageW / static_cast<float>(W), stepY = imageH / static_cast<float>(H);
      for (int64_t h = 0; h < H; ++h) {
        const float cy = stepY * (static_cast<float>(h) + 0.5f);
        for (int64_t w = 0; w < W; ++w) {
          const float cx = stepX * (static_cast<float>(w) + 0.5f);
          // The order of boxes in a cell fixes their place in the output: the minimum square, the
          // square of side sqrt(min * max), then the ratios. If maxs is not empty it needs an
          // entry for each minimum.
          for (size_t k = 0; k < mins.size(); ++k) {
            box(cx, cy, mins[k] * 0.5f, mins[k] * 0.5f);
            if (!maxs.empty()) {
              const float side = std::sqrt(mins[k] * maxs[k]) * 0.5f;
              box(cx, cy, side, side);
            }
            for (float r : ratios) {
              // Ratio 1 would repeat the minimum square emitted above.
              if (std::fabs(r - 1.0f) < 1e-10f) continue;
              // Keeps the area of the minimum square: ratio 4 with minimum 10 gives a box 20 wide
              // and 5 high.
              box(cx, cy, std::sqrt(r) * mins[k] * 0.5f, (mins[k] / std::sqrt(r)) * 0.5f);
            }
          }
        }
      }
      // Each box adds four values, so L is a multiple of four and the rows of the output carry no
      // padding.
      const int64_t L = static_cast<int64_t>(boxes.size());
      const int64_t dims[3] = {1, 2, L};
      Tensor& out = t[static_cast<size_t>(outs[0])];
      out.Shape(3, dims);
      for (int64_t i = 0; i < L; ++i) {
        out.data[static_cast<size_t>(i)] = boxes[static_cast<size_t>(i)];
        out.data[static_cast<size_t>(out.rowStride + i)] = (i % 4) < 2 ? 0.1f : 0.2f;
      }
      continue;
    }
    break;  // a type this reference does not run
  }
  // Tensors that no executed layer wrote are returned in their initial state.
  return t;
}

}  // namespace cnnref
