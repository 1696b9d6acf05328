// Writes the seed corpus of the GPU network reader's fuzz target: small valid
// networks from the description writer that together use every layer type,
// in float and half precision, with the host input switches on and off.
//   make_gpu_net_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/gpu_net_fuzz_input.h"
#include "fuzz/seed_file.h"
#include "support/segnet_nets.h"
#include "tools/netdesc/net_desc_writer.h"

using netdesc::BlobId;
using netdesc::NetDescWriter;
using segtest::ConvChainNetwork;
using segtest::PatternValues;

namespace {

// The low three bits of a seed's flag byte are switches that are or-ed together: half precision
// with both input switches is 1 | 2 | 4 = 7.
constexpr uint8_t kHalf = 1, kSubtractMean = 2, kApplyScale = 4;
// 2 << 5 is 64, clear of the three switch bits, so it can be combined with them.
constexpr uint8_t kThreeInputs = 2 << 5;  // "data", "in0", "premask"

// Depthwise and grouped convolutions, a convolution with its sum, edge
// padding with pooling, upsampling, resizing and the output conversion.
NetDescWriter GroupsAndShapes() {
  // In a blob's shape the last three numbers are channels, height and width; the first is 3 for
  // images and 1 for vectors. Each shape is written out here and has to agree with the layer that
  // fills the blob.
  NetDescWriter w;
  const BlobId data = w.AddBlob({3, 4, 8, 8}, netdesc::kClassInput);
  const BlobId dw = w.AddBlob({3, 4, 8, 8}), grouped = w.AddBlob({3, 4, 4, 4}), sum = w.AddBlob({3, 4, 4, 4});
  const BlobId pooled = w.AddBlob({3, 4, 4, 4}), up = w.AddBlob({3, 4, 8, 8}), small = w.AddBlob({3, 4, 4, 4});
  const BlobId bytes = w.AddBlob({3, 4, 4, 4}, netdesc::kClassOutput);
  w.Input(data);
  netdesc::ConvSpec depthwise;
  depthwise.kernelH = depthwise.kernelW = 3;
  depthwise.padTop = depthwise.padBottom = depthwise.padLeft = depthwise.padRight = 1;
  depthwise.groups = 4;
  // Four groups of one channel each need one 3 x 3 kernel apiece, 4 * 9 = 36 weights. One pixel of
  // padding keeps the sides: 8 + 2 - 3 + 1 = 8.
  w.Convolution(depthwise, data, dw, {PatternValues(4 * 9), {}, 0});
  netdesc::ConvSpec strided;
  strided.strideH = strided.strideW = 2;
  strided.groups = 2;
  // With two groups each of the 4 outputs sees 4 / 2 = 2 channels through a 1 x 1 kernel, so 8
  // weights. Stride 2 halves the sides: (8 - 1) / 2 + 1 = 4.
  w.Convolution(strided, dw, grouped, {PatternValues(4 * 2), {}, 0});
  // The same blob is the convolution's input and the term added to its result. 4 x 4 channels at 1
  // x 1 give 16 weights, and each output channel has a bias.
  w.ConvEltSum({}, 1, grouped, grouped, sum, {PatternValues(16), PatternValues(4), 0});
  netdesc::PoolSpec edge;
  edge.strideH = edge.strideW = 1;
  edge.kernelH = edge.kernelW = 3;
  edge.padTop = edge.padBottom = edge.padLeft = edge.padRight = 1;
  edge.padMode = 1;
  edge.padEnabled = 1;
  w.Pooling(edge, sum, pooled);
  w.Upsample(2, pooled, up, {2.0f, 2.0f});
  // No size is passed: the two blobs alone say that 8 x 8 shrinks to 4 x 4.
  w.Resize(0, up, small);
  w.OutputConvert(0, small, bytes);
  w.NameInput(data, "data");
  w.NameOutput(bytes, "bytes");
  return w;
}

// Normalisation and channel layers, an element-wise sum with coefficients,
// a slice, softmax, inner products on an image and on a vector.
NetDescWriter NormsAndVectors() {
  NetDescWriter w;
  const BlobId data = w.AddBlob({3, 4, 6, 6}, netdesc::kClassInput);
  const BlobId bn = w.AddBlob({3, 4, 6, 6}), sc = w.AddBlob({3, 4, 6, 6}), pr = w.AddBlob({3, 4, 6, 6});
  const BlobId lrn = w.AddBlob({3, 4, 6, 6}), in = w.AddBlob({3, 4, 6, 6}), mvn = w.AddBlob({3, 4, 6, 6});
  const BlobId norm = w.AddBlob({3, 4, 6, 6}), shuf = w.AddBlob({3, 4, 6, 6}), sig = w.AddBlob({3, 4, 6, 6});
  const BlobId sum = w.AddBlob({3, 4, 6, 6}), half1 = w.AddBlob({3, 2, 6, 6}), half2 = w.AddBlob({3, 2, 6, 6});
  const BlobId soft = w.AddBlob({3, 2, 6, 6}), fc = w.AddBlob({1, 1, 1, 10}), fc2 = w.AddBlob({1, 1, 1, 5});
  const BlobId out = w.AddBlob({1, 1, 1, 5}, netdesc::kClassOutput);
  const BlobId mask = w.AddBlob({3, 2, 6, 6}, netdesc::kClassOutput);
  w.Input(data);
  w.BatchNorm(data, bn, PatternValues(4), PatternValues(4, 0.5f));
  w.Scale(1, bn, sc, PatternValues(4), PatternValues(4));
  // Mode 2 takes a value for each of the 4 channels; the last ReLU, mode 1, takes a single one.
  w.ReLU(2, sc, pr, PatternValues(4));
  w.LRN(3, 0.5f, 0.75f, 0, pr, lrn);
  w.InstanceNorm(1e-5f, lrn, in, PatternValues(4), PatternValues(4), PatternValues(4), PatternValues(4, 0.5f));
  w.MVN(1, 0, 1e-9f, in, mvn);
  w.Normalize(0, 1, 0, 1e-6f, mvn, norm, PatternValues(4));
  w.ChannelShuffle(2, norm, shuf);
  w.Sigmoid(shuf, sig);
  // One coefficient for each input. norm is read here again after the shuffle has used it, so its
  // values have to outlive the first reader.
  w.Eltwise(1, {sig, norm}, sum, {0.5f, 2.0f});
  w.Slice(sum, {half1, half2}, 0);
  w.Softmax(0, half1, soft);
  w.Eltwise(2, {soft, half2}, mask);
  // Each of the 10 outputs weighs the whole image, 4 * 36 = 144 values, so there are 1440 weights.
  // The first argument is 1 where biases follow; the next product passes 0, no biases and 5 x 10 =
  // 50 weights.
  w.InnerProduct(1, sum, fc, PatternValues(10 * 4 * 36), PatternValues(10));
  w.InnerProduct(0, fc, fc2, PatternValues(50), {});
  w.ReLU(1, fc2, out, {0.1f});
  w.NameInput(data, "data");
  w.NameOutput(out, "scores");
  w.NameOutput(mask, "mask");
  return w;
}

// Shape layers, an integral image, and a network with three named inputs.
NetDescWriter ShapesAndInputs() {
  NetDescWriter w;
  const BlobId data = w.AddBlob({3, 3, 4, 8}, netdesc::kClassInput);
  const BlobId in0 = w.AddBlob({3, 3, 4, 8}, netdesc::kClassInput);
  const BlobId premask = w.AddBlob({3, 1, 4, 8}, netdesc::kClassInput);
  const BlobId prod = w.AddBlob({3, 3, 4, 8}), perm = w.AddBlob({3, 3, 8, 4}), flat = w.AddBlob({1, 1, 1, 96});
  const BlobId shaped = w.AddBlob({3, 3, 4, 8}), integral = w.AddBlob({3, 1, 4, 2});
  const BlobId out = w.AddBlob({3, 3, 8, 4}, netdesc::kClassOutput);
  const BlobId sums = w.AddBlob({3, 1, 4, 2}, netdesc::kClassOutput);
  w.Input(data);
  w.Input(in0);
  w.Input(premask);
  w.Eltwise(0, {data, in0}, prod);
  w.Permute(1, prod, perm);
  // 3 x 4 x 8 makes a vector of 96. The reshape is passed no shape either, so its output blob must
  // hold 96 values too.
  w.Flatten(1, 3, prod, flat);
  w.Reshape(flat, shaped);
  w.Integral(1, premask, integral);
  w.Dropout(1.0f, perm, out);
  w.Dropout(1.0f, integral, sums);
  w.Blend({shaped, shaped, shaped}, w.AddBlob({3, 3, 4, 8}));
  // These three names belong with kThreeInputs in the flag byte of this network's seed.
  w.NameInput(data, "data");
  w.NameInput(in0, "in0");
  w.NameInput(premask, "premask");
  w.NameOutput(out, "out");
  w.NameOutput(sums, "sums");
  return w;
}

// Prior boxes and detection output.
NetDescWriter Detection() {
  NetDescWriter w;
  const BlobId data = w.AddBlob({3, 3, 8, 8}, netdesc::kClassInput);
  // At four coordinates a box, loc's 32 values are 8 boxes, 2 for each of the 2 x 2 feature cells;
  // conf's 16 values are then 2 scores a box. The priors are 32 wide to match loc.
  const BlobId feature = w.AddBlob({3, 4, 2, 2}), loc = w.AddBlob({1, 1, 1, 32}), conf = w.AddBlob({1, 1, 1, 16});
  const BlobId priors = w.AddBlob({3, 1, 2, 32});
  const BlobId out = w.AddBlob({3, 1, 10, 6}, netdesc::kClassOutput);
  w.Input(data);
  netdesc::ConvSpec c;
  c.kernelH = c.kernelW = 4;
  c.strideH = c.strideW = 4;
  // A 4 x 4 kernel at stride 4 cuts the 8 x 8 input into 2 x 2 cells; 4 outputs x 3 channels x 16
  // make the 4 * 48 weights. The inner products below therefore see 4 x 2 x 2 = 16 values.
  w.Convolution(c, data, feature, {PatternValues(4 * 48), {}, 0});
  w.InnerProduct(0, feature, loc, PatternValues(32 * 16), {});
  w.InnerProduct(0, feature, conf, PatternValues(16 * 16), {});
  netdesc::PriorBoxSpec p;
  p.minSizes = {4.0f};
  p.aspectRatios = {};
  p.flip = 0;
  w.PriorBox(p, {feature, data}, priors);
  w.DetectionOutput({}, {loc, conf, priors}, out);
  w.NameInput(data, "data");
  w.NameOutput(out, "detections");
  return w;
}

// Two 7 x 7 x 96 inner products (the two-stage path and its intermediate),
// without dense weights to keep the seed small.
NetDescWriter TwoStageInnerProducts() {
  NetDescWriter w;
  const BlobId data = w.AddBlob({3, 96, 7, 7}, netdesc::kClassInput);
  const BlobId a = w.AddBlob({1, 1, 1, 10}, netdesc::kClassOutput), b = w.AddBlob({1, 1, 1, 3}, netdesc::kClassOutput);
  w.Input(data);
  // Dense weights would be 10 x 4704 = 47040 values here and 3 x 4704 = 14112 for b; both lists
  // stay empty, and just the 10 biases are stored.
  w.InnerProduct(1, data, a, {}, PatternValues(10));
  w.InnerProduct(0, data, b, {}, {});
  w.NameInput(data, "data");
  w.NameOutput(a, "a");
  w.NameOutput(b, "b");
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  struct Seed {
    const char* name;
    uint8_t flags;
    NetDescWriter net;
  };
  // The convolution chain appears twice with different flags, so one network is read in both
  // precisions. The array builds every network before the first file is written.
  const Seed seeds[] = {
      {"conv-chain", kSubtractMean, ConvChainNetwork()},
      {"conv-chain-half", kHalf | kSubtractMean | kApplyScale, ConvChainNetwork()},
      {"groups-and-shapes", 0, GroupsAndShapes()},
      {"norms-and-vectors", kApplyScale, NormsAndVectors()},
      {"shapes-and-inputs", kThreeInputs, ShapesAndInputs()},
      {"detection", 0, Detection()},
      {"two-stage-inner-products", kHalf, TwoStageInnerProducts()},
  };
  for (const Seed& s : seeds) {
    const std::string path = std::string(argv[1]) + "/" + s.name + ".bin";
    // The first failed write ends the run with code 1; seeds already written stay in the
    // directory.
    if (!fuzzinput::WriteSeedFile(path,
                                  fuzzinput::EncodeGpuNetFuzzInput(s.flags, s.net.Description(), s.net.Weights()))) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
