/*
 * Turns calls that each describe one network layer into two float arrays: the description and the
 * weights. A layer call opens an entry through Raw, chains its parameters onto it in a fixed word
 * order and ends with the tensor wiring; layers with trained values also append them to the one
 * shared weights array. The weights array carries no lengths or markers, so layers have to be
 * added in the order in which their weights are to be read. Description joins the entries behind a
 * two-word header when it is called.
 */
#include "tools/cpunetdesc/cpu_net_desc_writer.h"

#include "face/cnn/cnn_layer.h"

namespace cpunetdesc {

namespace {

// The bases keep the two directions apart in the words: tensor 3 is 10003 where a layer reads it
// and 20003 where a layer writes it.
constexpr int32_t kInputIdBase = 10000;
constexpr int32_t kOutputIdBase = 20000;

}  // namespace

// Integers are stored as float values, not as bit patterns, so they stay exact only up to 2^24 in
// magnitude.
LayerEntry& LayerEntry::Int(int32_t v) {
  words_.push_back(static_cast<float>(v));
  return *this;
}

LayerEntry& LayerEntry::Float(float v) {
  words_.push_back(v);
  return *this;
}

LayerEntry& LayerEntry::Ints(const std::vector<int32_t>& v) {
  for (int32_t x : v) Int(x);
  return *this;
}

LayerEntry& LayerEntry::Floats(const std::vector<float>& v) {
  for (float x : v) Float(x);
  return *this;
}

// Each list is preceded by its length, so a reader can step over it. Inputs {1, 2} and output {3}
// give 2, 10001, 10002, 1, 20003.
LayerEntry& LayerEntry::Wiring(const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs) {
  Int(static_cast<int32_t>(inputs.size()));
  for (int32_t t : inputs) Int(kInputIdBase + t);
  Int(static_cast<int32_t>(outputs.size()));
  for (int32_t t : outputs) Int(kOutputIdBase + t);
  return *this;
}

// The reference stays valid while more layers are added, because growing a deque at its end does
// not move its elements. A caller may therefore go on filling an earlier entry.
LayerEntry& CpuNetDescWriter::Raw(int32_t type) {
  entries_.emplace_back(type);
  return entries_.back();
}

void CpuNetDescWriter::AppendWeights(const std::vector<float>& floats) {
  weights_.insert(weights_.end(), floats.begin(), floats.end());
}

// The tensor count is the number of NewTensor calls; it is not compared with the ids used in the
// wiring. Each entry contributes its type code and then its words, with no length in between.
std::vector<float> CpuNetDescWriter::Description() const {
  std::vector<float> words = {static_cast<float>(entries_.size()), static_cast<float>(tensorCount_)};
  for (const LayerEntry& e : entries_) {
    words.push_back(static_cast<float>(e.type()));
    words.insert(words.end(), e.words().begin(), e.words().end());
  }
  return words;
}

void CpuNetDescWriter::Input(float scale, const std::vector<float>& means, int32_t out) {
  LayerEntry& e = Raw(kCnnInput);
  e.Float(scale).Int(static_cast<int32_t>(means.size())).Floats(means);
  // The same words as Wiring({}, {out}): no inputs, then one output.
  e.Int(0).Int(1).Int(kOutputIdBase + out);
}

// Leaves the entry without its wiring, which the caller must add right after, since the words are
// read in sequence.
LayerEntry& CpuNetDescWriter::ConvEntry(int32_t type, const ConvSpec& c) {
  LayerEntry& e = Raw(type);
  e.Int(c.group).Int(c.numOutput).Int(c.kernelW).Int(c.kernelH).Int(c.padW).Int(c.padH).Int(c.strideW);
  e.Int(c.strideH).Int(c.dilation).Int(c.biasTerm);
  return e;
}

void CpuNetDescWriter::Convolution(const ConvSpec& c, int32_t in, int32_t out, const std::vector<float>& weights,
                                   const std::vector<float>& bias) {
  ConvEntry(kCnnConvolution, c).Wiring({in}, {out});
  // Weights go before the bias. The bias is appended whatever c.biasTerm says, so a caller has to
  // pass one exactly when that term is set, or the weights of the following layers shift.
  AppendWeights(weights);
  AppendWeights(bias);
}

void CpuNetDescWriter::Deconvolution(const ConvSpec& c, int32_t in, int32_t out, const std::vector<float>& weights,
                                     const std::vector<float>& bias) {
  ConvEntry(kCnnDeconvolution, c).Wiring({in}, {out});
  AppendWeights(weights);
  AppendWeights(bias);
}

void CpuNetDescWriter::DepthwiseConvolution(const DepthwiseSpec& d, int32_t in, int32_t out,
                                            const std::vector<float>& weights, const std::vector<float>& bias) {
  // Unlike ConvEntry, this writes no group and no output count.
  LayerEntry& e = Raw(kCnnDepthwiseConvolution);
  e.Int(d.kernelW).Int(d.kernelH).Int(d.padW).Int(d.padH).Int(d.strideW).Int(d.strideH).Int(d.dilation);
  e.Int(d.biasTerm).Wiring({in}, {out});
  AppendWeights(weights);
  AppendWeights(bias);
}

void CpuNetDescWriter::InnerProduct(int32_t numOutput, int32_t biasTerm, int32_t in, int32_t out,
                                    const std::vector<float>& weights, const std::vector<float>& bias) {
  Raw(kCnnInnerProduct).Int(numOutput).Int(biasTerm).Wiring({in}, {out});
  AppendWeights(weights);
  AppendWeights(bias);
}

void CpuNetDescWriter::ReLU(float negativeSlope, int32_t in, int32_t out) {
  Raw(kCnnReLU).Float(negativeSlope).Wiring({in}, {out});
}

void CpuNetDescWriter::PReLU(int32_t channelShared, int32_t in, int32_t out, const std::vector<float>& slopes) {
  Raw(kCnnPReLU).Int(channelShared).Wiring({in}, {out});
  // The slopes travel in the weights array, while the single slope of ReLU is a word of its entry.
  AppendWeights(slopes);
}

void CpuNetDescWriter::Sigmoid(int32_t in, int32_t out) { Raw(kCnnSigmoid).Wiring({in}, {out}); }

void CpuNetDescWriter::Softmax(int32_t axis, int32_t in, int32_t out) {
  Raw(kCnnSoftmax).Int(axis).Wiring({in}, {out});
}

void CpuNetDescWriter::Pooling(const PoolSpec& p, int32_t in, int32_t out) {
  LayerEntry& e = Raw(kCnnPooling);
  e.Int(p.kernelW).Int(p.kernelH).Int(p.padW).Int(p.padH).Int(p.strideW).Int(p.strideH).Int(p.global);
  e.Int(p.method).Wiring({in}, {out});
}

void CpuNetDescWriter::Eltwise(int32_t operation, const std::vector<int32_t>& in, int32_t out,
                               const std::vector<float>& coefficients) {
  // Without coefficients the count word is 0 and the wiring follows at once: a sum of tensors 1
  // and 2 into 3 is 1, 0, 2, 10001, 10002, 1, 20003.
  Raw(kCnnEltwise).Int(operation).Int(static_cast<int32_t>(coefficients.size())).Floats(coefficients).Wiring(in, {out});
}

void CpuNetDescWriter::Normalize(int32_t acrossSpatial, int32_t channelShared, float eps, int32_t in, int32_t out,
                                 const std::vector<float>& scale) {
  Raw(kCnnNormalize).Int(acrossSpatial).Int(channelShared).Float(eps).Wiring({in}, {out});
  AppendWeights(scale);
}

void CpuNetDescWriter::Concat(int32_t axis, const std::vector<int32_t>& in, int32_t out) {
  Raw(kCnnConcat).Int(axis).Wiring(in, {out});
}

void CpuNetDescWriter::Slice(int32_t axis, const std::vector<int32_t>& points, int32_t in,
                             const std::vector<int32_t>& out) {
  Raw(kCnnSlice).Int(axis).Int(static_cast<int32_t>(points.size())).Ints(points).Wiring({in}, out);
}

void CpuNetDescWriter::Permute(const std::array<int32_t, 4>& order, int32_t in, int32_t out) {
  // The literal 4 is the length word of the order list.
  Raw(kCnnPermute).Int(4).Int(order[0]).Int(order[1]).Int(order[2]).Int(order[3]).Wiring({in}, {out});
}

void CpuNetDescWriter::Flatten(int32_t axis, int32_t endAxis, int32_t in, int32_t out) {
  Raw(kCnnFlatten).Int(axis).Int(endAxis).Wiring({in}, {out});
}

void CpuNetDescWriter::Reshape(int32_t axis, const std::vector<int32_t>& entries, int32_t in, int32_t out) {
  Raw(kCnnReshape).Int(axis).Int(static_cast<int32_t>(entries.size())).Ints(entries).Wiring({in}, {out});
}

void CpuNetDescWriter::ChannelShuffle(int32_t groups, int32_t in, int32_t out) {
  Raw(kCnnChannelShuffle).Int(groups).Wiring({in}, {out});
}

void CpuNetDescWriter::Upsample(int32_t factor, int32_t scale, int32_t in, int32_t out) {
  Raw(kCnnUpsample).Int(factor).Int(scale).Wiring({in}, {out});
}

void CpuNetDescWriter::ShuffleSplit(int32_t groups, const std::vector<int32_t>& points, const std::vector<int32_t>& in,
                                    const std::vector<int32_t>& out) {
  Raw(kCnnShuffleSplit).Int(groups).Int(static_cast<int32_t>(points.size())).Ints(points).Wiring(in, out);
}

// Writes the words shared by both prior box layers, without type or wiring. Empty lists still
// write their zero count, which keeps the later words in place.
void CpuNetDescWriter::PriorBoxWords(LayerEntry& e, const PriorBoxSpec& p, bool withVariances) const {
  e.Int(static_cast<int32_t>(p.minSizes.size())).Ints(p.minSizes);
  e.Int(static_cast<int32_t>(p.maxSizes.size())).Ints(p.maxSizes);
  e.Int(p.flip).Int(static_cast<int32_t>(p.ratios.size())).Floats(p.ratios);
  e.Int(p.imageWidth).Int(p.imageHeight);
  if (withVariances) e.Int(static_cast<int32_t>(p.variances.size())).Floats(p.variances);
}

void CpuNetDescWriter::PriorBox(const PriorBoxSpec& p, int32_t feature, int32_t image, int32_t out) {
  LayerEntry& e = Raw(kCnnPriorBox);
  // Variances are written for version B only; setting them in the spec has no effect on a version
  // A description.
  PriorBoxWords(e, p, version_ == Version::kB);
  e.Wiring({feature, image}, {out});
}

void CpuNetDescWriter::PriorBoxInner(const PriorBoxSpec& p, int32_t feature, int32_t image, int32_t out) {
  LayerEntry& e = Raw(kCnnPriorBoxInner);
  // The inner variant leaves the variances out for either version.
  PriorBoxWords(e, p, false);
  e.Wiring({feature, image}, {out});
}

void CpuNetDescWriter::PSROIPooling(float spatialScale, int32_t outputDim, int32_t groupSize, int32_t feature,
                                    int32_t regions, int32_t out) {
  Raw(kCnnPSROIPooling).Float(spatialScale).Int(outputDim).Int(groupSize).Wiring({feature, regions}, {out});
}

void CpuNetDescWriter::DetectionOutput(const DetectionOutputSpec& d, const std::vector<int32_t>& in, int32_t out) {
  LayerEntry& e = Raw(kCnnDetectionOutput);
  e.Int(d.numClasses).Int(d.shareLocation).Float(d.nmsThreshold).Int(d.keepTopK).Int(d.topK);
  e.Float(d.objectnessThreshold).Float(d.confidenceThreshold).Int(d.noBackground).Wiring(in, {out});
}

void CpuNetDescWriter::AnchorProposal(const AnchorProposalSpec& a, int32_t scores, int32_t deltas, int32_t image,
                                      int32_t out) {
  LayerEntry& e = Raw(kCnnAnchorProposal);
  e.Int(a.featStride).Int(a.baseSize).Int(static_cast<int32_t>(a.scales.size())).Floats(a.scales);
  // Both lists carry their own length, and maxProposals comes after them, not with the leading
  // integers.
  e.Int(static_cast<int32_t>(a.ratios.size())).Floats(a.ratios).Int(a.maxProposals);
  // The input order is part of the format: scores, deltas, then image.
  e.Wiring({scores, deltas, image}, {out});
}

}  // namespace cpunetdesc
