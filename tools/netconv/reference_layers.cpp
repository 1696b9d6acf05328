/*
 * Computes single network layers on planar float tensors, where one channel's plane follows
 * another and rows run inside a plane. Each function takes its parameters and inputs by const
 * reference and returns new tensors, so calls share no state and need no order of their own.
 * Checks on parameters and shapes go through Fail, which throws before a result exists. Two
 * functions depend on each other's layout: PriorBox writes boxes in row 0 and their variances in
 * row 1, and DetectionOutput reads its priors in that form and pairs them by index with locations
 * and scores.
 */
#include "tools/netconv/reference_layers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "tools/netconv/conversion_error.h"

namespace netconv::reference {
namespace {

// Never returns, so the code after a failed check may rely on the condition it tested.
void Fail(const std::string& what) { throw ConversionError("reference executor: " + what); }

// The number of values in one channel, which is also the distance from a value to the same
// position in the next channel. The factors are widened before the product so that it is not
// computed in int.
size_t PlaneOf(const Tensor& x) { return static_cast<size_t>(x.height) * static_cast<size_t>(x.width); }

// Mean and variance (dividing by the plane size) of channel c.
void ChannelMoments(const Tensor& x, int c, double* mean, double* variance) {
  const size_t plane = PlaneOf(x);
  const float* v = x.data.data() + static_cast<size_t>(c) * plane;
  double sum = 0;
  for (size_t i = 0; i < plane; ++i) sum += v[i];
  *mean = sum / static_cast<double>(plane);
  // A second pass, because the deviations need the finished mean. Values 1 and 3 give mean 2 and
  // variance (1 + 1) / 2 = 1.
  double squares = 0;
  for (size_t i = 0; i < plane; ++i) squares += (v[i] - *mean) * (v[i] - *mean);
  *variance = squares / static_cast<double>(plane);
}

// Axis 0 is channels, 1 is height and any other number falls through to width, so callers check
// the range first. Returning a reference lets Slice replace one dimension of a tensor it has
// already built.
int& Extent(Tensor& t, int axis) { return axis == 0 ? t.channels : (axis == 1 ? t.height : t.width); }
int ExtentOf(const Blob& b, int axis) { return axis == 0 ? b.channels : (axis == 1 ? b.height : b.width); }

// Under the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
// 4. The clamp has to come before the cast, since converting a double outside the byte range is
// undefined.
uint8_t RoundedByte(double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// The layout the detection output gathers its inputs into: every channel's
// plane padded to a multiple of four values.
std::vector<float> GatheredLayout(const Tensor& x) {
  // Adding 3 and clearing the low two bits rounds up to a multiple of four: 5 becomes 8, and 8
  // stays 8.
  const size_t plane = PlaneOf(x), padded = (plane + 3) & ~size_t{3};
  std::vector<float> out(static_cast<size_t>(x.channels) * padded, 0.0f);
  // Channels are copied one at a time because source and target advance by different distances
  // once a plane is padded; the gap after each plane keeps the zeros from the fill above.
  for (int c = 0; c < x.channels; ++c) {
    std::copy_n(x.data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(c) * plane), plane,
                out.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(c) * padded));
  }
  return out;
}

// One decoded candidate. The box holds left, top, right and bottom in the units of the priors.
struct Detection {
  int label;
  float score;
  float box[4];
};

float IntersectionOverUnion(const float* a, const float* b) {
  // Needed before the product below: boxes apart on both axes would have two negative overlaps,
  // whose product is a positive area. Boxes that only touch go on and get an intersection of 0.
  if (a[0] > b[2] || a[2] < b[0] || a[1] > b[3] || a[3] < b[1]) return 0.0f;
  const float inter = (std::min(a[2], b[2]) - std::max(a[0], b[0])) * (std::min(a[3], b[3]) - std::max(a[1], b[1]));
  const float areas = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]);
  // The union is both areas less the part counted twice. Boxes (0, 0, 2, 2) and (1, 0, 3, 2) share
  // 2 of 8 - 2 = 6, giving 0.33. Two boxes without area have a union of 0 and return 0 instead of
  // dividing by it.
  return areas - inter > 0.0f ? inter / (areas - inter) : 0.0f;
}

void SortByScore(std::vector<Detection>& d) {
  // Stability makes ties predictable: equal scores stay in prior order within a class, and in
  // class order once the classes are merged.
  std::stable_sort(d.begin(), d.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
}

}  // namespace

Tensor BatchNorm(const BatchNormLayer& p, const Tensor& x) {
  if (p.factor.size() != p.offset.size()) Fail("BatchNorm needs as many offsets as factors");
  Tensor out = x;
  // The number of factors selects the mode: one per channel, or else one per value of the whole
  // tensor. If both counts agree the planes hold a single value and the two modes give the same
  // result.
  const bool perChannel = static_cast<int>(p.factor.size()) == x.channels;
  if (!perChannel && p.factor.size() != x.data.size()) Fail("BatchNorm needs one factor per channel or per value");
  const size_t plane = PlaneOf(x);
  for (size_t i = 0; i < out.data.size(); ++i) {
    // Integer division finds the channel of a flat index: with 2 x 2 planes, value 5 belongs to
    // channel 5 / 4 = 1.
    const size_t k = perChannel ? i / plane : i;
    out.data[i] = out.data[i] * p.factor[k] + p.offset[k];
  }
  return out;
}

Tensor Dropout(const DropoutLayer& p, const Tensor& x) {
  Tensor out = x;
  // Nothing is dropped at random here; the layer is a constant factor on the whole tensor.
  for (float& v : out.data) v *= p.scale;
  return out;
}

Tensor Lrn(const LrnLayer& p, const Tensor& x) {
  const int n = p.localSize;
  const bool across = p.normRegion == 0;
  // Across channels a window of 1 or more is accepted, even ones included; within the plane only
  // 3, 5 and 7 are, so that window has a centre.
  if (n < 1 || (!across && n != 3 && n != 5 && n != 7)) Fail("LRN window " + std::to_string(n));
  // The divisor is the full window size even at the borders, where the clipped loops below add up
  // fewer squares.
  const double windowSize = across ? n : static_cast<double>(n) * n;
  Tensor out = x;
  for (int c = 0; c < x.channels; ++c) {
    for (int y = 0; y < x.height; ++y) {
      for (int col = 0; col < x.width; ++col) {
        double sum = 0;
        if (across) {
          // An even window reaches one channel further up than down: n = 4 covers c - 1 to c + 2,
          // while n = 5 covers c - 2 to c + 2.
          for (int k = std::max(c - (n - 1) / 2, 0); k <= std::min(c + n / 2, x.channels - 1); ++k) {
            sum += static_cast<double>(x.at(k, y, col)) * x.at(k, y, col);
          }
        } else {
          for (int yy = std::max(y - n / 2, 0); yy <= std::min(y + n / 2, x.height - 1); ++yy) {
            for (int xx = std::max(col - n / 2, 0); xx <= std::min(col + n / 2, x.width - 1); ++xx) {
              sum += static_cast<double>(x.at(c, yy, xx)) * x.at(c, yy, xx);
            }
          }
        }
        // Reads from x and writes to out, so neighbours computed later still see unnormalised
        // values. With n = 1, alpha = 1 and beta = 1, a value of 2 becomes 2 / (1 + 4) = 0.4.
        out.at(c, y, col) = static_cast<float>(x.at(c, y, col) * std::pow(1.0 + p.alpha / windowSize * sum, -p.beta));
      }
    }
  }
  return out;
}

Tensor Softmax(const SoftmaxLayer& p, const Tensor& x) {
  if (p.axis < 0 || p.axis > 2) Fail("Softmax axis " + std::to_string(p.axis));
  Tensor out = x;
  const int length = p.axis == 0 ? x.channels : (p.axis == 1 ? x.height : x.width);
  // The distance between neighbours along the axis: a whole plane for channels, a row for height,
  // one value for width.
  const size_t stride = p.axis == 0 ? PlaneOf(x) : (p.axis == 1 ? static_cast<size_t>(x.width) : 1u);
  for (size_t start = 0; start < x.data.size(); ++start) {
    // One pass per line along the axis, from its first value.
    const size_t along = start / stride % static_cast<size_t>(length);
    // Skips positions that are not the first of their line. For 2 channels of 2 x 3 and axis 1 the
    // stride is 3 and the length 2, so lines start at 0, 1, 2, 6, 7 and 8.
    if (along != 0) continue;
    double top = -DBL_MAX, sum = 0;
    // The maximum is subtracted from each exponent, so the largest term is exp(0) = 1. That
    // prevents overflow and keeps the sum at 1 or more: two inputs of 1000 give 0.5 each.
    for (int k = 0; k < length; ++k) top = std::max(top, static_cast<double>(x.data[start + k * stride]));
    for (int k = 0; k < length; ++k) sum += std::exp(x.data[start + k * stride] - top);
    for (int k = 0; k < length; ++k) {
      out.data[start + k * stride] = static_cast<float>(std::exp(x.data[start + k * stride] - top) / sum);
    }
  }
  return out;
}

Tensor Upsample(const UpsampleLayer&, const Tensor& x) {
  Tensor out(x.channels, 2 * x.height, 2 * x.width);
  for (int c = 0; c < out.channels; ++c) {
    for (int y = 0; y < out.height; ++y) {
      // Nearest neighbour: each input value fills a 2 x 2 block, so output row 3, column 5 reads
      // input row 1, column 2.
      for (int col = 0; col < out.width; ++col) out.at(c, y, col) = x.at(c, y / 2, col / 2);
    }
  }
  return out;
}

std::vector<Tensor> Slice(const SliceLayer& p, const Tensor& x, const std::vector<const Blob*>& outputs) {
  if (p.axis < 0 || p.axis > 2 || outputs.size() < 2) Fail("Slice needs an axis and two or more outputs");
  std::vector<Tensor> parts;
  // Where the current part starts along the axis. Outputs of 2 and 3 channels start at 0 and 2, so
  // channel 1 of the second part reads input channel 3.
  int first = 0;
  for (const Blob* b : outputs) {
    Tensor part(x.channels, x.height, x.width);
    Extent(part, p.axis) = ExtentOf(*b, p.axis);
    // The constructor sized the data for the whole input; after one extent has changed it must be
    // sized again to match.
    part.data.assign(static_cast<size_t>(part.channels) * PlaneOf(part), 0.0f);
    for (int c = 0; c < part.channels; ++c) {
      for (int y = 0; y < part.height; ++y) {
        for (int col = 0; col < part.width; ++col) {
          const int sc = c + (p.axis == 0 ? first : 0), sy = y + (p.axis == 1 ? first : 0);
          const int sx = col + (p.axis == 2 ? first : 0);
          // Tested at each read because the parts take their lengths from the output blobs, not
          // from the input, and their sum is not compared beforehand.
          if (sc >= x.channels || sy >= x.height || sx >= x.width) Fail("Slice outputs longer than the input");
          part.at(c, y, col) = x.at(sc, sy, sx);
        }
      }
    }
    first += ExtentOf(*b, p.axis);
    parts.push_back(std::move(part));
  }
  return parts;
}

Tensor Normalize(const NormalizeLayer& p, const Tensor& x) {
  // A shared scale must come as exactly one value, otherwise there is one per channel; the index
  // below relies on this.
  if (p.scale.size() != (p.channelShared ? 1u : static_cast<size_t>(x.channels))) Fail("Normalize scale count");
  Tensor out = x;
  for (int y = 0; y < x.height; ++y) {
    for (int col = 0; col < x.width; ++col) {
      double sum = 0;
      for (int c = 0; c < x.channels; ++c) sum += static_cast<double>(x.at(c, y, col)) * x.at(c, y, col);
      // The norm is taken over the channels at one position, with eps inside the root; a positive
      // eps keeps the divisor above zero where all channels are 0. Channels 3 and 4 with eps = 0
      // have norm 5 and become 0.6 and 0.8 before scaling.
      const double norm = std::sqrt(sum + p.eps);
      for (int c = 0; c < x.channels; ++c) {
        out.at(c, y, col) = static_cast<float>(x.at(c, y, col) / norm * p.scale[p.channelShared ? 0 : c]);
      }
    }
  }
  return out;
}

Tensor Flatten(const Tensor& x) {
  // All values go into the width, in channel, row, column order.
  Tensor out(1, 1, static_cast<int>(x.data.size()));
  out.data = x.data;
  return out;
}

Tensor Reshape(const Tensor& x, const Blob& output) {
  Tensor out(output.channels, output.height, output.width);
  // A reshape only reinterprets the flat order of the values, so the counts must agree; 8 x 2 x 2
  // may become 1 x 4 x 8, since both hold 32.
  if (out.data.size() != x.data.size()) Fail("Reshape to a shape of another size");
  out.data = x.data;
  return out;
}

Tensor Integral(const IntegralLayer& p, const Tensor& x) {
  // A stride of 0 or less would keep the loops below from advancing, so it is raised to 1. A
  // stride of 2 on a 4 x 4 plane samples rows and columns 0 and 2, four values in all.
  const int step = std::max(p.stride, 1);
  Tensor out(1, 1, 2 * x.channels);
  for (int c = 0; c < x.channels; ++c) {
    double sum = 0, squares = 0;
    for (int y = 0; y < x.height; y += step) {
      for (int col = 0; col < x.width; col += step) {
        sum += x.at(c, y, col);
        squares += static_cast<double>(x.at(c, y, col)) * x.at(c, y, col);
      }
    }
    // The results are interleaved by channel: the sum at 2c and the sum of squares at 2c + 1.
    out.data[static_cast<size_t>(2 * c)] = static_cast<float>(sum);
    out.data[static_cast<size_t>(2 * c + 1)] = static_cast<float>(squares);
  }
  return out;
}

Tensor PriorBox(const PriorBoxLayer& p, const Tensor& featureMap, const Tensor& image) {
  if (p.aspectRatios.size() > 16 || p.minSizes.empty()) Fail("PriorBox needs minimum sizes and at most 16 ratios");
  // Ratio 1 is always first, so a listed 1 is skipped as seen, and the loop over the other shapes
  // can start at index 1.
  std::vector<float> ratios{1.0f};
  for (float r : p.aspectRatios) {
    const bool seen = std::any_of(ratios.begin(), ratios.end(), [r](float k) { return std::fabs(r - k) < 1e-6f; });
    if (seen) continue;
    ratios.push_back(r);
    // The reciprocal joins the list too, so a later ratio equal to it is skipped: 2 and 0.5 with
    // flip give 1, 2, 0.5.
    if (p.flip) ratios.push_back(1.0f / r);
  }
  // The value -123 marks a setting as not given: the image size then comes from the image tensor,
  // and the step is that size over the feature map's. A 300 pixel image over 10 cells has a step
  // of 30, and with offset 0.5 the first centre lies at 15.
  const float imageH = static_cast<float>(p.imageHeight == -123 ? image.height : p.imageHeight);
  const float imageW = static_cast<float>(p.imageWidth == -123 ? image.width : p.imageWidth);
  const float stepH = p.stepH == -123.0f ? imageH / static_cast<float>(featureMap.height) : p.stepH;
  const float stepW = p.stepW == -123.0f ? imageW / static_cast<float>(featureMap.width) : p.stepW;
  std::vector<float> boxes;
  // Turns a centre and size in pixels into corners as fractions of the image, cut to 0..1 if clip
  // is set.
  const auto add = [&](float cx, float cy, float w, float h) {
    float b[4] = {(cx - 0.5f * w) / imageW, (cy - 0.5f * h) / imageH, (cx + 0.5f * w) / imageW,
                  (cy + 0.5f * h) / imageH};
    for (float& v : b) v = p.clip ? std::clamp(v, 0.0f, 1.0f) : v;
    boxes.insert(boxes.end(), b, b + 4);
  };
  for (int y = 0; y < featureMap.height; ++y) {
    for (int col = 0; col < featureMap.width; ++col) {
      const float cx = (static_cast<float>(col) + p.offset) * stepW, cy = (static_cast<float>(y) + p.offset) * stepH;
      // The order of boxes within a cell is part of the result, as DetectionOutput matches priors
      // to locations and scores by index: for each minimum size its square, the square for the
      // maximum size if there is one, then the other ratios.
      for (size_t i = 0; i < p.minSizes.size(); ++i) {
        const float s = p.minSizes[i];
        add(cx, cy, s, s);
        if (i < p.maxSizes.size()) {
          // The side is the geometric mean of both sizes: 30 and 60 give about 42.4.
          const float m = std::sqrt(s * p.maxSizes[i]);
          add(cx, cy, m, m);
        }
        // Multiplying and dividing by the same root keeps the area at s * s while width over
        // height becomes the ratio: s = 30 with ratio 4 gives 60 x 15.
        for (size_t a = 1; a < ratios.size(); ++a) add(cx, cy, s * std::sqrt(ratios[a]), s / std::sqrt(ratios[a]));
      }
    }
  }
  const int width = static_cast<int>(boxes.size());
  // The width is four times the number of boxes; the four variances repeat below each of them.
  Tensor out(1, 2, width);
  for (int i = 0; i < width; ++i) {
    out.at(0, 0, i) = boxes[static_cast<size_t>(i)];
    out.at(0, 1, i) = p.variance[i % 4];
  }
  return out;
}

Tensor DetectionOutput(const DetectionOutputLayer& p, const Tensor& location, const Tensor& confidence,
                       const Tensor& priors, int rows) {
  // keepTopK may not exceed rows, since the copy at the end writes that many rows into the output.
  if (p.nmsThreshold <= 0 || p.nmsThreshold >= 1 || p.confThreshold <= 0 || p.confThreshold >= 1 || p.nmsTopK < 0 ||
      p.keepTopK < 0 || p.keepTopK > rows) {
    Fail("DetectionOutput settings");
  }
  const std::vector<float> loc = GatheredLayout(location), conf = GatheredLayout(confidence);
  const std::vector<float> prior = GatheredLayout(priors);
  const size_t n = static_cast<size_t>(priors.width) / 4;
  // The decoding below reads these arrays by flat index, so the lengths are checked once here for
  // all n priors.
  if (loc.size() < 4 * n || conf.size() < n * static_cast<size_t>(p.numClasses))
    Fail("DetectionOutput inputs too short");
  std::vector<Detection> all;
  for (int c = 0; c < p.numClasses; ++c) {
    if (c == p.backgroundLabel) continue;
    std::vector<Detection> candidates;
    for (size_t i = 0; i < n; ++i) {
      // Scores are grouped by prior, with its classes side by side: with 21 classes, class 5 of
      // prior 2 is at 2 * 21 + 5 = 47. A score equal to the threshold is dropped.
      const float score = conf[i * static_cast<size_t>(p.numClasses) + static_cast<size_t>(c)];
      if (score <= p.confThreshold) continue;
      const float* b = &prior[4 * i];
      // The second row of the priors, one full width after the first, holds the variances.
      const float* v = &prior[static_cast<size_t>(priors.width) + 4 * i];
      const float* l = &loc[4 * i];
      const float w = b[2] - b[0], h = b[3] - b[1];
      // The centre moves by a share of the prior's own size. A prior from 0.2 to 0.6 with variance
      // 0.1 and location 1 moves from 0.4 to 0.4 + 0.4 * 0.1 = 0.44.
      const float cx = w * (v[0] * l[0]) + (b[0] + b[2]) * 0.5f, cy = h * (v[1] * l[1]) + (b[1] + b[3]) * 0.5f;
      // Sizes are predicted as logarithms, so a location of 0 keeps the prior's width. Half of it
      // is kept, to step from the centre to each edge.
      const float hw = static_cast<float>(std::exp(static_cast<double>(v[2] * l[2])) * w) * 0.5f;
      const float hh = static_cast<float>(std::exp(static_cast<double>(v[3] * l[3])) * h) * 0.5f;
      candidates.push_back({c, score, {cx - hw, cy - hh, cx + hw, cy + hh}});
    }
    // Sorting precedes the cut so that the best nmsTopK candidates survive; the suppression below
    // also relies on descending scores.
    SortByScore(candidates);
    candidates.resize(std::min(candidates.size(), static_cast<size_t>(p.nmsTopK)));
    std::vector<Detection> kept;
    // Greedy suppression within one class: a box is compared only with better boxes already kept,
    // so a box that was itself suppressed removes no others.
    for (const Detection& d : candidates) {
      const bool suppressed = std::any_of(kept.begin(), kept.end(), [&](const Detection& k) {
        return IntersectionOverUnion(d.box, k.box) > p.nmsThreshold;
      });
      if (!suppressed) kept.push_back(d);
    }
    all.insert(all.end(), kept.begin(), kept.end());
  }
  // The classes were appended one after another, so the merged list is sorted again before
  // keepTopK cuts across classes.
  SortByScore(all);
  Tensor out(1, rows, 6);
  for (size_t r = 0; r < std::min(all.size(), static_cast<size_t>(p.keepTopK)); ++r) {
    const Detection& d = all[r];
    const float row[6] = {static_cast<float>(d.label), d.score, d.box[0], d.box[1], d.box[2], d.box[3]};
    std::copy(row, row + 6, out.data.begin() + static_cast<std::ptrdiff_t>(6 * r));
  }
  return out;
}

Tensor ChannelShuffle(const ChannelShuffleLayer& p, const Tensor& x) {
  if (p.groups < 1 || x.channels % p.groups != 0) Fail("ChannelShuffle groups do not divide the channels");
  Tensor out = x;
  const int perGroup = x.channels / p.groups;
  const size_t plane = PlaneOf(x);
  for (int i = 0; i < x.channels; ++i) {
    // Reads the channels as a groups x perGroup table and transposes it: 6 channels in 2 groups go
    // to 0, 2, 4, 1, 3, 5.
    const int target = (i % perGroup) * p.groups + i / perGroup;
    std::copy_n(x.data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i) * plane), plane,
                out.data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(target) * plane));
  }
  return out;
}

Tensor Permute(const PermuteLayer& p, const Tensor& x) {
  if (p.permutation != 3) Fail("Permute type " + std::to_string(p.permutation));
  // The new channel axis is the old height, the new height the old width and the new width the old
  // channels, so in memory the channels of one pixel end up side by side.
  Tensor out(x.height, x.width, x.channels);
  for (int c = 0; c < x.channels; ++c) {
    for (int y = 0; y < x.height; ++y) {
      for (int col = 0; col < x.width; ++col) out.at(y, col, c) = x.at(c, y, col);
    }
  }
  return out;
}

Tensor InstanceNorm(const InstanceNormLayer& p, const Tensor& x) {
  if (p.scale.size() != static_cast<size_t>(x.channels) || (!p.shift.empty() && p.shift.size() != p.scale.size())) {
    Fail("InstanceNorm needs one scale (and shift) per channel");
  }
  Tensor out = x;
  const size_t plane = PlaneOf(x);
  for (int c = 0; c < x.channels; ++c) {
    double mean, variance;
    ChannelMoments(x, c, &mean, &variance);
    // Here eps is added to the variance, inside the root; Mvn adds it to the standard deviation.
    // For a constant plane and eps = 0.01 the divisor is 0.1 here and 0.01 there, so the two are
    // not interchangeable.
    const double factor = p.scale[static_cast<size_t>(c)] / std::sqrt(variance + p.eps);
    const double shift = p.shift.empty() ? 0.0 : p.shift[static_cast<size_t>(c)];
    for (size_t i = 0; i < plane; ++i) {
      float& v = out.data[static_cast<size_t>(c) * plane + i];
      v = static_cast<float>((v - mean) * factor + shift);
    }
  }
  return out;
}

Tensor Mvn(const MvnLayer& p, const Tensor& x) {
  if (!p.normalizeVariance || p.acrossChannels) Fail("MVN computes per channel with the variance only");
  Tensor out = x;
  const size_t plane = PlaneOf(x);
  for (int c = 0; c < x.channels; ++c) {
    double mean, variance;
    ChannelMoments(x, c, &mean, &variance);
    for (size_t i = 0; i < plane; ++i) {
      float& v = out.data[static_cast<size_t>(c) * plane + i];
      // The mean is always subtracted, and eps is added after the root.
      v = static_cast<float>((v - mean) / (std::sqrt(variance) + p.eps));
    }
  }
  return out;
}

Tensor OutputConvert(const OutputConvertLayer& p, const Tensor& x, const Blob& output) {
  if (p.mode == 0) {
    // Mode 0 stores the channels of a pixel side by side, in the same axis order as Permute, with
    // values rounded to bytes.
    Tensor out(x.height, x.width, x.channels);
    for (int c = 0; c < x.channels; ++c) {
      for (int y = 0; y < x.height; ++y) {
        for (int col = 0; col < x.width; ++col) out.at(y, col, c) = RoundedByte(x.at(c, y, col));
      }
    }
    return out;
  }
  // The other two modes write one chroma pair per 2 x 2 block, hence the even sides, and read the
  // first three channels as red, green and blue.
  if ((p.mode != 1 && p.mode != 2) || x.channels < 3 || x.width % 2 != 0 || x.height % 2 != 0) {
    Fail("OutputConvert mode " + std::to_string(p.mode) + " of a " + std::to_string(x.channels) + "x" +
         std::to_string(x.height) + "x" + std::to_string(x.width) + " input");
  }
  Tensor out(output.channels, output.height, output.width);
  // A frame is W * H luma values plus half as many chroma values: a 4 x 2 input needs 12, and 2 *
  // 12 = 3 * 8.
  if (2 * out.data.size() != 3 * PlaneOf(x)) Fail("OutputConvert frame size");
  const int W = x.width, H = x.height;
  for (int y = 0; y < H; ++y) {
    for (int col = 0; col < W; ++col) {
      // Luma fills the first W * H values by flat index, whatever shape the output blob declares.
      // The three weights add up to 1, so a grey pixel keeps its value.
      out.data[static_cast<size_t>(y * W + col)] =
          RoundedByte(0.299 * x.at(0, y, col) + 0.587 * x.at(1, y, col) + 0.114 * x.at(2, y, col));
    }
  }
  for (int by = 0; by < H; by += 2) {
    for (int bx = 0; bx < W; bx += 2) {
      // Sums over the four pixels of the block; dividing by 4 below makes them means, and 128
      // recentres them. The weights of each chroma sum add up to 0, so a grey block gives 128
      // twice.
      double u = 0, v = 0;
      for (int k = 0; k < 4; ++k) {
        const int y = by + k / 2, col = bx + k % 2;
        const double r = x.at(0, y, col), g = x.at(1, y, col), b = x.at(2, y, col);
        u += -0.168736 * r - 0.331264 * g + 0.5 * b;
        v += 0.5 * r - 0.418688 * g - 0.081312 * b;
      }
      // Chroma rows start after the luma plane and hold pairs, so the even bx is already the
      // offset of its pair. With W = 4 and H = 2, the block at bx = 2 writes to 10 and 11. Mode 1
      // puts u first, mode 2 puts v first.
      const size_t at = static_cast<size_t>(W) * H + static_cast<size_t>(by / 2) * W + bx;
      out.data[at] = RoundedByte((p.mode == 1 ? u : v) / 4 + 128);
      out.data[at + 1] = RoundedByte((p.mode == 1 ? v : u) / 4 + 128);
    }
  }
  return out;
}

Tensor Blend(const Tensor& source, const Tensor& styled, const Tensor& mask) {
  if (source.channels != styled.channels || source.height != styled.height || source.width != styled.width ||
      mask.height != source.height || mask.width != source.width) {
    Fail("Blend inputs differ in shape");
  }
  Tensor out = source;
  for (int c = 0; c < source.channels; ++c) {
    for (int y = 0; y < source.height; ++y) {
      for (int col = 0; col < source.width; ++col) {
        const float a = source.at(c, y, col);
        // Mask 0 keeps the source and mask 1 gives the styled value: 10 and 20 at mask 0.25 give
        // 12.5. Only channel 0 of the mask is read, for all image channels.
        out.at(c, y, col) = a + (styled.at(c, y, col) - a) * mask.at(0, y, col);
      }
    }
  }
  return out;
}

}  // namespace netconv::reference
