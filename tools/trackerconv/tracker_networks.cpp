/*
 * Describes the tracker's four networks as layer lists, built in code and without weight values:
 * layers carry the names of their weights, to be bound elsewhere. A builder appends layers in
 * execution order and returns each new output's tensor index, which the next call takes as its
 * input. Activations reuse their input's index, so the order of calls decides which values a later
 * layer sees. The finished list is created once and then looked up by name.
 */
#include "tools/trackerconv/tracker_networks.h"

#include <stdexcept>

namespace trackerconv {

namespace {

// Builds a layer list, handing out tensor indices in the order layers make
// them; tensor 0 is the Input layer's output.
class NetBuilder {
 public:
  // The input is square. Making its tensor first is what gives it index 0, which the networks
  // below pass to their first convolution.
  NetBuilder(std::string name, int size, float scale, std::vector<float> means) {
    net_.name = std::move(name);
    net_.height = net_.width = size;
    LayerSpec input;
    input.kind = LayerKind::kInput;
    input.outputs = {NewTensor()};
    input.scale = scale;
    input.means = std::move(means);
    net_.layers.push_back(input);
  }

  int Conv(const std::string& prefix, int from, int numOutput, int kernel, int stride = 1, int pad = 0, int group = 1) {
    LayerSpec l = Wired(LayerKind::kConvolution, from);
    l.numOutput = numOutput;
    l.kernel = kernel;
    l.stride = stride;
    l.pad = pad;
    l.group = group;
    // The names are the prefix plus a suffix, so "c1" asks for c1.weight and c1.bias.
    l.weights = {prefix + ".weight", prefix + ".bias"};
    return Add(l);
  }
  int InnerProduct(const std::string& prefix, int from, int numOutput) {
    LayerSpec l = Wired(LayerKind::kInnerProduct, from);
    l.numOutput = numOutput;
    l.weights = {prefix + ".weight", prefix + ".bias"};
    return Add(l);
  }
  // Activations work in place.
  void PRelu(const std::string& prefix, int on) {
    LayerSpec l;
    l.kind = LayerKind::kPRelu;
    // Input and output are the same index and no tensor is made, so callers go on using the index
    // they passed.
    l.inputs = l.outputs = {on};
    l.weights = {prefix + ".weight"};
    net_.layers.push_back(l);
  }
  void Relu(int on) {
    LayerSpec l;
    l.kind = LayerKind::kRelu;
    l.inputs = l.outputs = {on};
    net_.layers.push_back(l);
  }
  int MaxPool(int from, int kernel, int stride) {
    LayerSpec l = Wired(LayerKind::kPooling, from);
    l.kernel = kernel;
    l.stride = stride;
    return Add(l);
  }
  int GlobalAverage(int from) {
    LayerSpec l = Wired(LayerKind::kPooling, from);
    l.global = true;
    l.average = true;
    l.kernel = 1;
    return Add(l);
  }
  int Sum(int a, int b) {
    LayerSpec l = Wired(LayerKind::kEltwiseSum, a);
    // The second input joins the one Wired has set; both must have the same shape.
    l.inputs.push_back(b);
    return Add(l);
  }
  int Softmax(int from) { return Add(Wired(LayerKind::kSoftmax, from)); }
  // Leaves a tensor index unused.
  void SkipTensor() { NewTensor(); }

  // Callers write b.Finish(b.Softmax(...)): the argument is evaluated first, so the softmax is
  // already in the list when it is copied out.
  NetworkSpec Finish(int scoreTensor, int regressionTensor, bool anySize = false) {
    net_.scoreTensor = scoreTensor;
    net_.regressionTensor = regressionTensor;
    net_.anySize = anySize;
    return net_;
  }

 private:
  int NewTensor() { return net_.tensorCount++; }
  LayerSpec Wired(LayerKind kind, int from) {
    LayerSpec l;
    l.kind = kind;
    l.inputs = {from};
    return l;
  }
  int Add(LayerSpec l) {
    // The index is assigned when the layer is added, so tensor numbers follow the order of the
    // calls; reordering calls renumbers the tensors after them.
    const int out = NewTensor();
    l.outputs = {out};
    net_.layers.push_back(l);
    return out;
  }

  NetworkSpec net_;
};

constexpr float kCascadeScale = 1.0f / 128.0f;

// With no inner product to fix the input size, this network can run on any size. At 12 its maps
// shrink from 10 to 5, 3 and 1, giving one score and one regression result; larger inputs give a
// map of them.
NetworkSpec Net12() {
  NetBuilder b("net12", 12, kCascadeScale, {128.0f});
  int t = b.Conv("c1", 0, 10, 3);
  b.PRelu("p1", t);
  t = b.MaxPool(t, 2, 2);
  t = b.Conv("c2", t, 16, 3);
  b.PRelu("p2", t);
  t = b.Conv("c3", t, 32, 3);
  b.PRelu("p3", t);
  const int cls = b.Conv("cls", t, 2, 1);
  const int reg = b.Conv("reg", t, 4, 1);
  return b.Finish(b.Softmax(cls), reg, true);
}

// The maps go from 24 to 22, 11, 9, 4 and 3 with pooling sizes rounded up, so "fc" reads 64 * 3 *
// 3 = 576 values. That fixes the input size.
NetworkSpec Net24() {
  NetBuilder b("net24", 24, kCascadeScale, {128.0f});
  int t = b.Conv("c1", 0, 28, 3);
  b.PRelu("p1", t);
  t = b.MaxPool(t, 3, 2);
  t = b.Conv("c2", t, 48, 3);
  b.PRelu("p2", t);
  t = b.MaxPool(t, 3, 2);
  t = b.Conv("c3", t, 64, 2);
  b.PRelu("p3", t);
  t = b.InnerProduct("fc", t, 128);
  b.PRelu("p4", t);
  const int cls = b.InnerProduct("cls", t, 2);
  const int reg = b.InnerProduct("reg", t, 4);
  return b.Finish(b.Softmax(cls), reg);
}

// One stage deeper: 48 goes to 46, 23, 21, 10, 8, 4 and 3, and "fc" reads 128 * 3 * 3 = 1152
// values.
NetworkSpec Net48() {
  NetBuilder b("net48", 48, kCascadeScale, {128.0f});
  int t = b.Conv("c1", 0, 32, 3);
  b.PRelu("p1", t);
  t = b.MaxPool(t, 3, 2);
  t = b.Conv("c2", t, 64, 3);
  b.PRelu("p2", t);
  t = b.MaxPool(t, 3, 2);
  t = b.Conv("c3", t, 64, 3);
  b.PRelu("p3", t);
  t = b.MaxPool(t, 2, 2);
  t = b.Conv("c4", t, 128, 2);
  b.PRelu("p4", t);
  t = b.InnerProduct("fc", t, 256);
  b.PRelu("p5", t);
  const int cls = b.InnerProduct("cls", t, 2);
  const int reg = b.InnerProduct("reg", t, 4);
  return b.Finish(b.Softmax(cls), reg);
}

// A residual block: 1x1, ReLU, 3x3 grouped by channel, ReLU, 1x1, the sum
// with the block's input, ReLU.
int Block(NetBuilder& b, const std::string& prefix, int from, int channels) {
  int t = b.Conv(prefix + ".a", from, channels, 1);
  b.Relu(t);
  // One group per channel filters each channel alone, and padding of 1 keeps a 3x3 kernel from
  // shrinking the map. The sum below needs that, and it also needs `from` to have `channels`
  // channels already.
  t = b.Conv(prefix + ".b", t, channels, 3, 1, 1, channels);
  b.Relu(t);
  t = b.Conv(prefix + ".c", t, channels, 1);
  t = b.Sum(t, from);
  b.Relu(t);
  return t;
}

NetworkSpec OrientNet() {
  NetBuilder b("orientnet", 40, 0.017f, {103.94f, 116.78f, 123.68f});
  int t = b.Conv("stem", 0, 12, 3, 2, 1);
  b.Relu(t);
  t = b.MaxPool(t, 3, 2);
  // The prefixes run from b1.0 to b1.2, so the first weight is named b1.0.a.weight.
  for (int i = 0; i < 3; ++i) t = Block(b, "b1." + std::to_string(i), t, 12);
  t = b.Conv("down", t, 24, 3, 2, 1);
  b.Relu(t);
  for (int i = 0; i < 3; ++i) t = Block(b, "b2." + std::to_string(i), t, 24);
  t = b.Conv("head", t, 24, 1);
  b.Relu(t);
  t = b.GlobalAverage(t);
  t = b.Conv("out", t, 4, 1);
  // The tracker reads the class scores from tensor 32.
  b.SkipTensor();
  // Each block makes four tensors, so the first three end at 14, "down" is 15, the next three end
  // at 27, and "head", the average and "out" are 28 to 30. Skipping 31 puts the softmax at 32;
  // adding or removing a layer that makes a tensor would shift it. The -1 says there is no
  // regression output.
  return b.Finish(b.Softmax(t), -1);
}

}  // namespace

const std::vector<NetworkSpec>& TrackerNetworks() {
  // Built on the first call and kept until the program ends, so references to the networks stay
  // valid.
  static const std::vector<NetworkSpec> nets = {Net12(), Net24(), Net48(), OrientNet()};
  return nets;
}

const NetworkSpec& TrackerNetwork(const std::string& name) {
  for (const NetworkSpec& n : TrackerNetworks()) {
    if (n.name == name) return n;
  }
  throw std::runtime_error("no tracker network named " + name);
}

}  // namespace trackerconv
