// Small networks that together use every layer type of both library
// versions, for the mutation tests and the fuzz target's seed corpus.
#pragma once

#include <random>
#include <vector>

#include "cnn_test_nets.h"
#include "tools/cpunetdesc/cpu_net_desc_writer.h"

namespace cnntest {

// Each function here drives one writer through a whole network and returns the finished
// description with its weights as a pair that belongs together, since the layers take their floats
// from the weights vector. Tensors are numbered first, then layers are added in running order, so
// a layer reads what an earlier one wrote. The weight counts are worked out by hand from the
// channel counts and, for the inner product, from the input size, so a changed spec needs its
// counts changed with it.
struct Sample {
  std::vector<float> desc, weights;
};

// The detector's layer mix: convolutions of every path, pooling, residual
// sums, upsampling, gathered heads with prior boxes and a softmax in rows.
inline Sample DetectorLike(cpunetdesc::Version version) {
  std::mt19937 rng(1);
  cpunetdesc::CpuNetDescWriter w(version);
  const int32_t in = w.NewTensor(), c1 = w.NewTensor(), c2 = w.NewTensor(), sum = w.NewTensor();
  const int32_t pool = w.NewTensor(), up = w.NewTensor(), head = w.NewTensor(), perm = w.NewTensor();
  const int32_t flat = w.NewTensor(), rows = w.NewTensor(), soft = w.NewTensor(), prior = w.NewTensor();
  const int32_t cat = w.NewTensor(), shuffled = w.NewTensor(), part0 = w.NewTensor(), part1 = w.NewTensor();
  const int32_t deconv = w.NewTensor();
  w.Input(0.017f, {104.0f, 117.0f, 123.0f}, in);
  cpunetdesc::ConvSpec c;
  // The count below is 8 outputs * 3 inputs * 36 kernel values. A 16 x 16 input gives (16 + 4 - 6)
  // / 2 + 1 = 8, so c1 is 8 planes of 8 x 8.
  c.numOutput = 8, c.kernelW = c.kernelH = 6, c.strideW = c.strideH = 2, c.padW = c.padH = 2, c.biasTerm = 1;
  w.Convolution(c, in, c1, Seeded(rng, 8 * 3 * 36), Seeded(rng, 8));
  // In place: every later reader of c1 gets the rectified values.
  w.ReLU(0.0f, c1, c1);
  cpunetdesc::ConvSpec dw;
  // One group per channel, so each output has 9 weights. Pad 1 keeps c2 the size of c1, which the
  // sum and the concatenation below need.
  dw.group = dw.numOutput = 8, dw.kernelW = dw.kernelH = 3, dw.padW = dw.padH = 1, dw.biasTerm = 1;
  w.Convolution(dw, c1, c2, Seeded(rng, 8 * 9), Seeded(rng, 8));
  w.Eltwise(1, {c1, c2}, sum, {1.0f, -0.5f});
  w.Pooling({}, sum, pool);
  w.Upsample(2, 1, pool, up);
  cpunetdesc::ConvSpec h;
  h.numOutput = 5, h.biasTerm = 1;
  w.Convolution(h, up, head, Seeded(rng, 5 * 8), Seeded(rng, 5));
  w.Permute({0, 2, 3, 1}, head, perm);
  w.Flatten(1, -1, perm, flat);
  // The permutation has put the 5 head channels last, so each row of 5 belongs to one position: 8
  // x 8 positions give 320 values, or 64 rows.
  w.Reshape(0, {0, -1, 5}, flat, rows);
  w.Softmax(2, rows, soft);
  cpunetdesc::PriorBoxSpec p;
  p.minSizes = {4};
  p.maxSizes = {8};
  p.ratios = {0.5f};
  p.imageWidth = p.imageHeight = 16;
  w.PriorBox(p, head, in, prior);
  w.Concat(1, {c1, c2}, cat);
  w.ChannelShuffle(4, cat, shuffled);
  // The cut at 6 divides the 16 joined channels into 6 and 10; part0's 6 are the inputs counted in
  // the deconvolution's 6 * 6 * 16 weights.
  w.Slice(1, {6}, shuffled, {part0, part1});
  cpunetdesc::ConvSpec d;
  d.numOutput = 6, d.kernelW = d.kernelH = 4, d.strideW = d.strideH = 2, d.padW = d.padH = 1, d.biasTerm = 1;
  w.Deconvolution(d, part0, deconv, Seeded(rng, 6 * 6 * 16), Seeded(rng, 6));
  if (version == cpunetdesc::Version::kA) {
    const int32_t low = w.NewTensor(), high = w.NewTensor();
    w.ShuffleSplit(2, {8}, {c1, c2}, {low, high});
  }
  return {w.Description(), w.Weights()};
}

// Version B's own layers and the region layers.
inline Sample TrackerLike() {
  std::mt19937 rng(2);
  cpunetdesc::CpuNetDescWriter w(cpunetdesc::Version::kB);
  const int32_t in = w.NewTensor(), dwc = w.NewTensor(), norm = w.NewTensor(), fc = w.NewTensor();
  const int32_t act = w.NewTensor(), scores = w.NewTensor(), deltas = w.NewTensor(), props = w.NewTensor();
  const int32_t psroi = w.NewTensor(), loc = w.NewTensor(), conf = w.NewTensor(), prior = w.NewTensor();
  const int32_t dets = w.NewTensor(), sig = w.NewTensor();
  w.Input(0.0078125f, {128.0f}, in);
  cpunetdesc::DepthwiseSpec d;
  d.padW = d.padH = 1, d.biasTerm = 1;
  w.DepthwiseConvolution(d, in, dwc, Seeded(rng, 27), Seeded(rng, 3));
  w.Normalize(0, 0, 1e-6f, dwc, norm, Seeded(rng, 3));
  // The 12 * 3 * 16 * 16 weights tie this network to a 3 x 16 x 16 input. Each output sums 768
  // products, hence the smaller scale.
  w.InnerProduct(12, 1, norm, fc, Seeded(rng, 12 * 3 * 16 * 16, 0.05f), Seeded(rng, 12));
  w.PReLU(0, fc, act, Seeded(rng, 12));
  w.Sigmoid(act, sig);
  cpunetdesc::ConvSpec s;
  s.numOutput = 2, s.kernelW = s.kernelH = 4, s.strideW = s.strideH = 4;
  w.Convolution(s, norm, scores, Seeded(rng, 2 * 48));
  // Only the output count changes, so the deltas lie on the same 4 x 4 grid as the scores. Two
  // scores and four deltas serve one anchor per position.
  s.numOutput = 4;
  w.Convolution(s, norm, deltas, Seeded(rng, 4 * 48));
  cpunetdesc::AnchorProposalSpec a;
  // The stride repeats that of the convolutions above, and the 0.25 of the pooling below is its
  // inverse.
  a.featStride = 4, a.scales = {1.0f}, a.maxProposals = 4;
  w.AnchorProposal(a, scores, deltas, in, props);
  w.PSROIPooling(0.25f, 1, 2, deltas, props, psroi);
  w.InnerProduct(8, 0, act, loc, Seeded(rng, 8 * 12));
  w.InnerProduct(4, 0, act, conf, Seeded(rng, 4 * 12));
  w.InnerProduct(16, 0, act, prior, Seeded(rng, 16 * 12));
  const int32_t prior3 = w.NewTensor();
  // Two priors: 8 box values and 8 variances in two rows, matched by 2 * 4 locations and 2 * 2
  // class scores.
  w.Reshape(0, {1, 2, 8}, prior, prior3);
  cpunetdesc::DetectionOutputSpec o;
  o.topK = 4, o.keepTopK = 2, o.confidenceThreshold = 0.0f;
  w.DetectionOutput(o, {loc, conf, prior3}, dets);
  return {w.Description(), w.Weights()};
}

}  // namespace cnntest
