/*
 * Translates a converted layer graph into an OpenCV DNN network. BuildOpenCvPeer registers the
 * graph's inputs, then visits the layers in graph order with Builder, whose overloads turn each
 * layer into one or more OpenCV layers. They meet in Add, which looks up the producers of the
 * input blobs, connects them and records the new layer as producer of its output. A blob must
 * therefore be produced before it is used. Layers or settings without a translation throw
 * std::runtime_error.
 */
#include "bench/segnet/opencv_peer.h"

#include <stdexcept>
#include <string>
#include <variant>

namespace segbench {
namespace {

using cv::dnn::LayerParams;

// The Mat constructor wants a non-const pointer but only wraps the memory; clone then makes a copy
// the network owns, independent of the graph's vector.
cv::Mat Row(const std::vector<float>& v) {
  return cv::Mat(1, static_cast<int>(v.size()), CV_32F, const_cast<float*>(v.data())).clone();
}

cv::Mat Kernel(const std::vector<float>& w, int d0, int d1, int kh, int kw) {
  const int shape[4] = {d0, d1, kh, kw};
  // Checked before the Mat wraps the memory, since clone reads as many floats as the shape says:
  // 16 x 3 x 3 x 3 needs 432. The cast comes first so that the product is computed in size_t.
  if (w.size() != static_cast<size_t>(d0) * d1 * kh * kw) throw std::runtime_error("weight count");
  return cv::Mat(4, shape, CV_32F, const_cast<float*>(w.data())).clone();
}

void Window(LayerParams& lp, int kh, int kw, int sh, int sw) {
  lp.set("kernel_h", kh);
  lp.set("kernel_w", kw);
  lp.set("stride_h", sh);
  lp.set("stride_w", sw);
}

// The parameters and blobs that convolutions and deconvolutions share.
void Filters(LayerParams& lp, int groups, int outChannels, cv::Mat kernel, const std::vector<float>& bias) {
  lp.set("group", groups);
  lp.set("num_output", outChannels);
  lp.set("bias_term", !bias.empty());
  // OpenCV finds blobs by position: the kernel first, then the bias, which must be there exactly
  // when bias_term is true.
  lp.blobs.push_back(kernel);
  if (!bias.empty()) lp.blobs.push_back(Row(bias));
}

struct Builder {
  const netconv::LayerGraph& graph;
  PeerNetwork& peer;
  // Starts with one entry per graph blob, {-1, -1} until something produces it; NewBlob appends
  // more.
  std::vector<std::pair<int, int>> producer;  // blob -> (layer id, output index)
  std::vector<std::string> names;             // blob -> name of the layer that writes it

  const netconv::Blob& BlobOf(int index) const { return graph.blobs.at(static_cast<size_t>(index)); }

  // Adds a layer, wires input k to its pin k and makes it the producer of `output`. The name joins
  // type and output index, such as "ReLU_7", and stays unique as long as a blob is written by one
  // layer.
  int Add(const std::string& type, LayerParams& lp, const std::vector<int>& inputs, int output) {
    lp.type = type;
    lp.name = type + "_" + std::to_string(output);
    const int id = peer.net.addLayer(lp.name, type, lp);
    for (size_t k = 0; k < inputs.size(); ++k) {
      const auto [from, out] = producer.at(static_cast<size_t>(inputs[k]));
      peer.net.connect(from, out, id, static_cast<int>(k));
    }
    producer.at(static_cast<size_t>(output)) = {id, 0};
    // NewBlob lengthens only producer, so names has to catch up before it is indexed.
    names.resize(producer.size());
    names.at(static_cast<size_t>(output)) = lp.name;
    return id;
  }

  // A blob of the peer only, between two of its layers.
  int NewBlob() {
    // With 20 entries the new index is 20. It lies past the graph's blobs, so BlobOf throws for
    // it; callers take shapes from graph blobs instead. Add must write the blob before a layer
    // reads it.
    producer.emplace_back();
    return static_cast<int>(producer.size()) - 1;
  }

  // OpenCV pads convolutions with zeros, the same on both sides; other pads
  // get a Padding layer (as its own importers do for SAME padding).
  void Convolve(const netconv::ConvolutionLayer& p, int input, int outChannels, int output) {
    std::vector<int> inputs = {input};
    int padTop = p.padTop, padBottom = p.padBottom, padLeft = p.padLeft, padRight = p.padRight;
    if (!p.padEnabled) padTop = padBottom = padLeft = padRight = 0;
    if (p.padEnabled && (p.padMode != 0 || p.padValue != 0 || padTop != padBottom || padLeft != padRight)) {
      if (p.padMode != 0) throw std::runtime_error("edge-replicating convolution pads");
      LayerParams pad;
      // Pairs of before and after for batch, channels, height and width. A pad of 1 at the bottom
      // and right only gives {0, 0, 0, 0, 0, 1, 0, 1}.
      const int paddings[8] = {0, 0, 0, 0, padTop, padBottom, padLeft, padRight};
      pad.set("paddings", cv::dnn::DictValue::arrayInt(paddings, 8));
      pad.set("value", static_cast<double>(p.padValue));
      const int padded = NewBlob();
      Add("Padding", pad, inputs, padded);
      inputs = {padded};
      // The padding is now in the data; leaving these set would pad twice.
      padTop = padBottom = padLeft = padRight = 0;
    }
    // Read from the original input, because the padded blob is unknown to BlobOf; padding leaves
    // the channel count as it was.
    const int inChannels = BlobOf(input).channels;
    LayerParams lp;
    Window(lp, p.kernelH, p.kernelW, p.strideH, p.strideW);
    lp.set("dilation_h", p.dilationH);
    lp.set("dilation_w", p.dilationW);
    lp.set("pad_t", padTop);
    lp.set("pad_b", padBottom);
    lp.set("pad_l", padLeft);
    lp.set("pad_r", padRight);
    // Each output channel sees only its group's inputs: 32 channels in 32 groups with a 3 x 3
    // kernel give 32 x 1 x 3 x 3, or 288 weights.
    Filters(lp, p.groups, outChannels, Kernel(p.weights, outChannels, inChannels / p.groups, p.kernelH, p.kernelW),
            p.bias);
    Add("Convolution", lp, inputs, output);
  }

  void operator()(const netconv::ConvolutionLayer& p, const netconv::Layer& layer) {
    Convolve(p, layer.inputs[0], BlobOf(layer.output).channels, layer.output);
  }

  // The convolution, then the sum (OpenCV fuses the pair itself), then the
  // activation.
  void operator()(const netconv::ConvEltSumLayer& p, const netconv::Layer& layer) {
    const int convolved = NewBlob();
    Convolve(p.conv, layer.inputs[0], BlobOf(layer.output).channels, convolved);
    // The two types that the ReluLayer overload can build. With another value the sum itself is
    // written to the layer's output.
    const bool activated = p.reluType == 0 || p.reluType == 3;
    const int sum = activated ? NewBlob() : layer.output;
    LayerParams lp;
    lp.set("operation", "sum");
    Add("Eltwise", lp, {convolved, layer.inputs[1]}, sum);
    if (activated) {
      // A stand-alone ReLU layer is made up from the sum blob to the final output, so the overload
      // below does the translation.
      netconv::ReluLayer relu;
      relu.reluType = p.reluType;
      (*this)(relu, netconv::Layer{relu, {sum}, layer.output});
    }
  }

  void operator()(const netconv::ReluLayer& p, const netconv::Layer& layer) {
    LayerParams lp;
    if (p.reluType == 0) {
      Add("ReLU", lp, layer.inputs, layer.output);
    } else if (p.reluType == 3) {
      // Type 3 clamps to the range 0 to 6: -2 becomes 0 and 8 becomes 6.
      lp.set("min_value", 0.0f);
      lp.set("max_value", 6.0f);
      Add("ReLU6", lp, layer.inputs, layer.output);
    } else {
      throw std::runtime_error("ReLU type " + std::to_string(p.reluType));
    }
  }

  void operator()(const netconv::SigmoidLayer&, const netconv::Layer& layer) {
    LayerParams lp;
    Add("Sigmoid", lp, layer.inputs, layer.output);
  }

  void operator()(const netconv::ScaleLayer& p, const netconv::Layer& layer) {
    LayerParams lp;
    lp.set("bias_term", !p.bias.empty());
    // Axis 1 is the channel axis of [N, C, H, W], so the row holds one factor per channel.
    lp.set("axis", 1);
    lp.blobs.push_back(Row(p.scale));
    if (!p.bias.empty()) lp.blobs.push_back(Row(p.bias));
    Add("Scale", lp, layer.inputs, layer.output);
  }

  // A product with a 1 x 1 x C operand scales the channels.
  void operator()(const netconv::EltwiseLayer& p, const netconv::Layer& layer) {
    LayerParams lp;
    // Recognised only with the 1 x 1 operand second and a first operand higher than 1; two 1 x 1
    // blobs go through the ordinary Eltwise product.
    const bool channelProduct = p.operation == netconv::EltwiseLayer::kProduct && layer.inputs.size() == 2 &&
                                BlobOf(layer.inputs[1]).height == 1 && BlobOf(layer.inputs[1]).width == 1 &&
                                BlobOf(layer.inputs[0]).height > 1;
    if (channelProduct) {
      // Without blobs, Scale takes its factors from the second input. That input has four
      // dimensions too, so the shapes line up from axis 0: [1, 16, 72, 72] by [1, 16, 1, 1].
      lp.set("axis", 0);
      Add("Scale", lp, layer.inputs, layer.output);
      return;
    }
    // Indexed by the operation's value, so the order must follow the enumeration.
    const char* operations[] = {"prod", "sum", "max"};
    lp.set("operation", operations[p.operation]);
    if (!p.coefficients.empty()) {
      lp.set("coeff", cv::dnn::DictValue::arrayReal(p.coefficients.data(), static_cast<int>(p.coefficients.size())));
    }
    Add("Eltwise", lp, layer.inputs, layer.output);
  }

  void operator()(const netconv::PoolingLayer& p, const netconv::Layer& layer) {
    LayerParams lp;
    lp.set("pool", p.method == netconv::PoolingLayer::kAverage ? "ave" : "max");
    // A global pool covers the whole input, so window and pads are left out.
    if (p.global) {
      lp.set("global_pooling", true);
    } else {
      Window(lp, p.kernelH, p.kernelW, p.strideH, p.strideW);
      if (p.padEnabled) {
        lp.set("pad_t", p.padTop);
        lp.set("pad_b", p.padBottom);
        lp.set("pad_l", p.padLeft);
        lp.set("pad_r", p.padRight);
      }
    }
    Add("Pooling", lp, layer.inputs, layer.output);
  }

  void operator()(const netconv::ResizeLayer& p, const netconv::Layer& layer) {
    LayerParams lp;
    const netconv::Blob& out = BlobOf(layer.output);
    lp.set("interpolation", "bilinear");
    // The size comes from the output blob rather than from a scale factor, so rounding can't make
    // it differ from the graph's.
    lp.set("height", out.height);
    lp.set("width", out.width);
    // The modes differ in where they sample. Enlarging 4 to 8, output 3 reads position 1.25 with
    // half-pixel centers (mode 0), 1.29 with aligned corners (mode 1) and 1.5 with neither flag.
    lp.set("align_corners", p.mode == 1);
    lp.set("half_pixel_centers", p.mode == 0);
    Add("Resize", lp, layer.inputs, layer.output);
  }

  void operator()(const netconv::DeconvolutionLayer& p, const netconv::Layer& layer) {
    // Neither setting is passed on below, so a layer that uses one is refused instead of giving
    // other values.
    if (p.cropEnabled || p.dilationH != 1 || p.dilationW != 1)
      throw std::runtime_error("deconvolution crop or dilation");
    const netconv::Blob& out = BlobOf(layer.output);
    const int inChannels = BlobOf(layer.inputs[0]).channels;
    LayerParams lp;
    Window(lp, p.kernelH, p.kernelW, p.strideH, p.strideW);
    // The input channels lead here, the reverse of a convolution: 16 in, 8 out, one group and 2 x
    // 2 give 16 x 8 x 2 x 2.
    Filters(lp, p.groups, out.channels, Kernel(p.weights, inChannels, out.channels / p.groups, p.kernelH, p.kernelW),
            p.bias);
    Add("Deconvolution", lp, layer.inputs, layer.output);
  }

  void operator()(const netconv::ConcatLayer& p, const netconv::Layer& layer) {
    LayerParams lp;
    // OpenCV's axis 0 is the batch, which the graph's axis leaves out, so 0 becomes 1, the
    // channels.
    lp.set("axis", p.axis + 1);
    Add("Concat", lp, layer.inputs, layer.output);
  }

  // Adds nothing: BuildOpenCvPeer has already registered the input blobs, and PeerInputBlob does
  // the conversion.
  void operator()(const netconv::InputLayer&, const netconv::Layer&) {}

  // The built-in networks use none of the other layer types.
  template <typename Other>
  void operator()(const Other&, const netconv::Layer& layer) {
    // Reached only by types without an overload above, since an exact non-template match wins over
    // the template.
    throw std::runtime_error(std::string("no OpenCV counterpart for ") + netconv::LayerTypeName(layer.params));
  }
};

}  // namespace

PeerNetwork BuildOpenCvPeer(const netconv::LayerGraph& graph) {
  PeerNetwork peer;
  Builder b{graph, peer, std::vector<std::pair<int, int>>(graph.blobs.size(), {-1, -1}), {}};
  for (size_t i = 0; i < graph.inputs.size(); ++i) {
    const netconv::NetworkInput& in = graph.inputs[i];
    peer.inputNames.push_back(graph.blobs.at(static_cast<size_t>(in.blob)).name);
    // Layer 0 is OpenCV's own input layer, and its output i carries the i-th name, so inputNames
    // has to keep this same order.
    b.producer.at(static_cast<size_t>(in.blob)) = {0, static_cast<int>(i)};
  }
  peer.net.setInputsNames(peer.inputNames);
  for (const netconv::Layer& layer : graph.layers) {
    std::visit([&](const auto& p) { b(p, layer); }, layer.params);
  }
  if (graph.outputs.size() != 1) throw std::runtime_error("one network output expected");
  // Only blobs written through Add have a name, so the output must come from a layer and not
  // directly from an input.
  peer.outputName = b.names.at(static_cast<size_t>(graph.outputs[0]));
  return peer;
}

cv::Mat PeerInputBlob(const netconv::NetworkInput& input, int channels, int height, int width, const uint8_t* bytes) {
  const int shape[4] = {1, channels, height, width};
  cv::Mat blob(4, shape, CV_32F);
  float* planes = blob.ptr<float>();
  const size_t n = static_cast<size_t>(height) * static_cast<size_t>(width);
  for (int c = 0; c < channels; ++c) {
    const float mean = input.subtractMean ? input.means[c] : 0.0f;
    // `bytes` must hold channels x height x width values. With 3 channels and 4 pixels, channel 1
    // of pixel 2 is read from bytes[7] and written to planes[6].
    for (size_t i = 0; i < n; ++i) planes[c * n + i] = static_cast<float>(bytes[i * channels + c]) - mean;
  }
  return blob;
}

}  // namespace segbench
