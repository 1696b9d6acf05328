/*
 * Turns a flat list of floats that describes a network into an OpenCV network in a single forward
 * pass. The reader steps through the description and the weights are taken from a second list in
 * step with it, so layers must be handled in the order they are written. A table from tensor
 * number to the OpenCV layer that last wrote it supplies the connections, and a table of channel
 * counts supplies the weight shapes. The input lists must stay alive during the build, while the
 * finished network holds its own copies of the weights.
 */
#include "bench/face/cnn_opencv_peer.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "face/cnn/cnn_layer.h"

namespace cnnbench {

namespace {

using cv::dnn::LayerParams;

// Integers are stored as floats as well and cast back here. Reading past the end throws
// std::out_of_range through at().
struct Reader {
  const std::vector<float>& words;
  size_t pos = 0;
  int Int() { return static_cast<int>(words.at(pos++)); }
  float Float() { return words.at(pos++); }
  // A list is its length followed by that many tensor ids, each offset by base. With base 10000
  // the words 2, 10005, 10007 give tensors 5 and 7.
  std::vector<int> Ids(int base) {
    std::vector<int> ids(static_cast<size_t>(Int()));
    for (int& id : ids) id = Int() - base;
    return ids;
  }
};

struct Weights {
  const std::vector<float>& w;
  size_t pos = 0;
  // Hands out the next block of weights and moves past it, so calls must follow the order in which
  // the weights were stored. The clone detaches the block from the caller's vector.
  cv::Mat Take(const std::vector<int>& shape) {
    // The block size is the product of the dimensions: {24, 3, 6, 6} takes 2592 floats.
    size_t n = 1;
    for (int d : shape) n *= static_cast<size_t>(d);
    if (pos + n > w.size()) throw std::runtime_error("weights end early");
    cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F, const_cast<float*>(w.data() + pos));
    pos += n;
    return m.clone();
  }
};

class Builder {
 public:
  Builder(const std::vector<float>& desc, const std::vector<float>& weights) : rd_{desc}, wt_{weights} {}

  // The description starts with the layer count and the tensor count. The finished network is
  // moved out at the end, so a Builder serves for one Build().
  cv::dnn::Net Build() {
    const int layers = rd_.Int();
    const int tensors = rd_.Int();
    // The pair {-1, -1} stands for a tensor that no layer has written yet.
    producer_.assign(static_cast<size_t>(tensors), {-1, -1});
    channels_.assign(static_cast<size_t>(tensors), 0);
    // Layer() has to consume every word of its layer, used or not, because the next word is taken
    // as the next layer's type.
    for (int l = 0; l < layers; ++l) Layer(rd_.Int());
    return std::move(net_);
  }

 private:
  int Add(const std::string& type, LayerParams& lp, const std::vector<int>& inputs, int output) {
    lp.type = type;
    // The running number makes the names unique, as OpenCV requires: the first layer might be
    // Scale_0 and the next Convolution_1.
    lp.name = type + "_" + std::to_string(counter_++);
    const int id = net_.addLayer(lp.name, type, lp);
    // Inputs are looked up before the output is recorded below. A layer that works in place, such
    // as a ReLU from x to x, is thus connected to the previous writer of x, and later readers of x
    // get the ReLU.
    for (size_t k = 0; k < inputs.size(); ++k) {
      const auto [from, out] = producer_.at(static_cast<size_t>(inputs[k]));
      net_.connect(from, out, id, static_cast<int>(k));
    }
    producer_.at(static_cast<size_t>(output)) = {id, 0};
    return id;
  }

  int ChannelsOf(int tensor) const { return channels_.at(static_cast<size_t>(tensor)); }

  void Layer(int type) {
    LayerParams lp;
    switch (type) {
      case kCnnInput: {
        const float scale = rd_.Float();
        std::vector<float> means(static_cast<size_t>(rd_.Int()));
        for (float& m : means) m = rd_.Float();
        // The peer has no use for these two words, but they must be read to reach the output id.
        rd_.Int();
        rd_.Int();
        const int out = rd_.Int() - 20000;
        net_.setInputsNames({"data"});
        // Layer 0 is OpenCV's own input layer. The tensor points there first so that the Scale
        // layer, added with the same tensor as input and output, is fed by it and then takes its
        // place.
        producer_.at(static_cast<size_t>(out)) = {0, 0};
        const int c = 3;
        cv::Mat s(1, c, CV_32F), b(1, c, CV_32F);
        for (int k = 0; k < c; ++k) {
          s.at<float>(k) = scale;
          // (x - mean) * scale is written as x * scale + b. For scale 0.017 and mean 103.94, b is
          // about -1.767. A single mean serves all three channels.
          b.at<float>(k) = -scale * (means.size() == 1 ? means[0] : means.at(static_cast<size_t>(k)));
        }
        lp.set("bias_term", true);
        lp.set("axis", 1);
        lp.blobs = {s, b};
        Add("Scale", lp, {out}, out);
        channels_.at(static_cast<size_t>(out)) = c;
        return;
      }
      case kCnnConvolution: {
        // Declarators are evaluated from left to right, so this order is the order of the words,
        // width before height. The same reads as arguments of one call would have no fixed order.
        const int group = rd_.Int(), num = rd_.Int(), kw = rd_.Int(), kh = rd_.Int(), pw = rd_.Int(), ph = rd_.Int();
        const int sw = rd_.Int(), sh = rd_.Int(), d = rd_.Int(), bias = rd_.Int();
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        lp.set("kernel_h", kh), lp.set("kernel_w", kw), lp.set("stride_h", sh), lp.set("stride_w", sw);
        lp.set("pad_h", ph), lp.set("pad_w", pw), lp.set("dilation", d), lp.set("group", group);
        lp.set("num_output", num), lp.set("bias_term", bias != 0);
        // The shape is outputs, input channels per group, height, width. A depthwise 3 x 3 over 24
        // channels has group 24 and takes {24, 1, 3, 3}. The bias, if there is one, follows in the
        // weights.
        lp.blobs.push_back(wt_.Take({num, ChannelsOf(in[0]) / group, kh, kw}));
        if (bias != 0) lp.blobs.push_back(wt_.Take({1, num}));
        Add("Convolution", lp, in, out[0]);
        channels_.at(static_cast<size_t>(out[0])) = num;
        return;
      }
      case kCnnReLU: {
        lp.set("negative_slope", rd_.Float());
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        Add("ReLU", lp, in, out[0]);
        channels_.at(static_cast<size_t>(out[0])) = ChannelsOf(in[0]);
        return;
      }
      case kCnnPReLU: {
        const int shared = rd_.Int();
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        lp.set("channel_shared", shared != 0);
        // One slope for the whole layer when shared, otherwise one per input channel.
        lp.blobs.push_back(wt_.Take({shared ? 1 : ChannelsOf(in[0])}));
        Add("PReLU", lp, in, out[0]);
        channels_.at(static_cast<size_t>(out[0])) = ChannelsOf(in[0]);
        return;
      }
      case kCnnPooling: {
        const int kw = rd_.Int(), kh = rd_.Int(), pw = rd_.Int(), ph = rd_.Int(), sw = rd_.Int(), sh = rd_.Int();
        const int global = rd_.Int(), method = rd_.Int();
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        lp.set("pool", method == 1 ? "ave" : "max");
        // The kernel, stride and padding words are read in either case but only passed on when the
        // pooling is not global.
        if (global == 1) {
          lp.set("global_pooling", true);
        } else {
          lp.set("kernel_h", kh), lp.set("kernel_w", kw), lp.set("stride_h", sh), lp.set("stride_w", sw);
          lp.set("pad_h", ph), lp.set("pad_w", pw);
        }
        Add("Pooling", lp, in, out[0]);
        channels_.at(static_cast<size_t>(out[0])) = ChannelsOf(in[0]);
        return;
      }
      case kCnnEltwise: {
        const int op = rd_.Int();
        std::vector<float> coeffs(static_cast<size_t>(rd_.Int()));
        for (float& c : coeffs) c = rd_.Float();
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        lp.set("operation", op == 0 ? "prod" : op == 1 ? "sum" : "max");
        // An empty list leaves the coefficients unset, so a sum is then a plain sum.
        if (!coeffs.empty())
          lp.set("coeff", cv::dnn::DictValue::arrayReal(coeffs.data(), static_cast<int>(coeffs.size())));
        Add("Eltwise", lp, in, out[0]);
        channels_.at(static_cast<size_t>(out[0])) = ChannelsOf(in[0]);
        return;
      }
      // From here on the cases record no channel count, which stays 0 for a new tensor. Their
      // outputs must not feed a Convolution or an unshared PReLU, whose weight shapes depend on
      // it.
      case kCnnSoftmax: {
        lp.set("axis", rd_.Int());
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        Add("Softmax", lp, in, out[0]);
        return;
      }
      case kCnnConcat: {
        lp.set("axis", rd_.Int());
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        Add("Concat", lp, in, out[0]);
        return;
      }
      case kCnnPermute: {
        rd_.Int();
        int order[4];
        for (int& o : order) o = rd_.Int();
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        lp.set("order", cv::dnn::DictValue::arrayInt(order, 4));
        Add("Permute", lp, in, out[0]);
        return;
      }
      case kCnnFlatten: {
        lp.set("axis", rd_.Int());
        lp.set("end_axis", rd_.Int());
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        Add("Flatten", lp, in, out[0]);
        return;
      }
      case kCnnReshape: {
        const int axis = rd_.Int();
        std::vector<int> dims(static_cast<size_t>(rd_.Int()));
        for (int& d : dims) d = rd_.Int();
        const auto in = rd_.Ids(10000), out = rd_.Ids(20000);
        lp.set("axis", axis);
        // OpenCV copies the input's size for a 0 and infers the size for a -1, so {0, -1, 1} turns
        // 1 x 896 into 1 x 896 x 1.
        lp.set("dim", cv::dnn::DictValue::arrayInt(dims.data(), static_cast<int>(dims.size())));
        Add("Reshape", lp, in, out[0]);
        return;
      }
      default:
        // The number of words of an unknown layer is unknown too, so it cannot be skipped.
        throw std::runtime_error("no OpenCV counterpart for layer type " + std::to_string(type));
    }
  }

  Reader rd_;
  Weights wt_;
  cv::dnn::Net net_;
  // For each tensor, the id of the layer that last wrote it and the index of that layer's output.
  std::vector<std::pair<int, int>> producer_;
  std::vector<int> channels_;
  int counter_ = 0;
};

}  // namespace

cv::dnn::Net BuildOpenCvPeer(const std::vector<float>& desc, const std::vector<float>& weights) {
  return Builder(desc, weights).Build();
}

}  // namespace cnnbench
