/*
 * Turns a sequence of layer calls into two arrays that must be read together: float words
 * describing the layers, and bytes holding their weights. Blobs are declared first, because a
 * layer call looks up its tensors' shapes and classes at once and copies them into its record. A
 * layer method appends one LayerRecord and fills its words and, where the layer has weights, its
 * chunk. Description() and Weights() then walk the same record list, so call order alone ties a
 * chunk to its layer. Names are kept aside and resolved only when Description() runs.
 */
#include "tools/netdesc/net_desc_writer.h"

#include <cstring>
#include <stdexcept>

namespace netdesc {

namespace {

constexpr int32_t kMarker = 0xAAAA;
constexpr uint32_t kProducer = 0x77;
constexpr uint32_t kConsumer = 0x88;

// Emits the low byte first whatever the host's byte order: 0x01306B47 becomes 47 6B 30 01. Chunk
// data passes through here, so a chunk's length is a multiple of four bytes.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern instead of converting the value, so 1.0f gives 0x3F800000. Weights are
// thus stored bit for bit, while integers in the description are converted to float.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

// The value itself becomes a float, which is exact for magnitudes up to 2^24; 16777217 would be
// stored as 16777216.
LayerRecord& LayerRecord::Int(int32_t v) {
  words_.push_back(static_cast<float>(v));
  return *this;
}

LayerRecord& LayerRecord::Float(float v) {
  words_.push_back(v);
  return *this;
}

LayerRecord& LayerRecord::Word(float raw) { return Float(raw); }

// Adds five words: packed id, rank, channels, height, width. The shape is copied by value, so the
// record keeps no link to the blob table.
LayerRecord& LayerRecord::Tensor(uint32_t packedId, const Shape& s) {
  words_.push_back(static_cast<float>(packedId));
  Int(s.rank).Int(s.channels).Int(s.height).Int(s.width);
  return *this;
}

LayerRecord& LayerRecord::ChunkU32(uint32_t v) {
  PutU32(chunk_, v);
  return *this;
}

LayerRecord& LayerRecord::ChunkFloats(const std::vector<float>& v) {
  for (float f : v) PutU32(chunk_, FloatBits(f));
  return *this;
}

LayerRecord& LayerRecord::ChunkCounted(const std::vector<float>& v) {
  ChunkU32(static_cast<uint32_t>(v.size()));
  return ChunkFloats(v);
}

NetDescWriter::NetDescWriter(int32_t variant, int32_t word1, int32_t word2, int32_t word3, int32_t word4)
    : header_{variant, word1, word2, word3, word4} {}

// Ids start at 1 because the size is taken after the push. The limit of 0xFFF comes from the 12
// bits that a packed id reserves for the blob number.
BlobId NetDescWriter::AddBlob(const Shape& shape, uint32_t tensorClass) {
  if (blobs_.size() >= 0xFFF) throw std::length_error("at most 4095 blobs");
  blobs_.push_back({shape, tensorClass});
  return static_cast<BlobId>(blobs_.size());
}

// Neither the blob number nor the name length is checked here; a bad one throws later, from
// Description(). The order of these calls is the order of the entries in the name list.
void NetDescWriter::NameInput(BlobId blob, const std::string& name) { inputs_.push_back({blob, name}); }
void NetDescWriter::NameOutput(BlobId blob, const std::string& name) { outputs_.push_back({blob, name}); }

// For blob 0 the unsigned subtraction wraps to a huge index, so at() throws std::out_of_range just
// as it does for an undeclared number. The reference points into a vector and may dangle after the
// next AddBlob.
const Shape& NetDescWriter::ShapeOf(BlobId blob) const { return blobs_.at(blob - 1).shape; }

// Bits 0-11 hold the blob number, bits 12-19 the marker and the bits from 20 up the class. Blob 1
// of class 8 as producer gives 0x800000 | 0x77000 | 1 = 0x877001, or 8876033. Classes up to 15
// keep the id below 2^24, so it survives the conversion to a float word exactly.
uint32_t NetDescWriter::PackedId(BlobId blob, bool producer) const {
  const Blob& b = blobs_.at(blob - 1);
  return (b.tensorClass << 20) | ((producer ? kProducer : kConsumer) << 12) | (blob & 0xFFF);
}

LayerRecord& NetDescWriter::AddRecord(int32_t code) {
  records_.emplace_back(code);
  return records_.back();
}

LayerRecord& NetDescWriter::In(LayerRecord& r, BlobId blob) const {
  return r.Tensor(PackedId(blob, false), ShapeOf(blob));
}

LayerRecord& NetDescWriter::Out(LayerRecord& r, BlobId blob) const {
  return r.Tensor(PackedId(blob, true), ShapeOf(blob));
}

// The leading word tells the two layouts apart: 0 is followed by a counted kernel, anything else
// stands alone. The bias does not depend on the kernel and follows in either case. A kernel of 2
// floats with a bias of 1 takes 4 + (4 + 8) + (4 + 4) = 24 bytes.
void NetDescWriter::DenseChunk(LayerRecord& r, int32_t biasTerm, const DenseWeights& w) const {
  if (w.kernel.empty()) {
    r.ChunkU32(w.noDenseFormat);
  } else {
    r.ChunkU32(0).ChunkCounted(w.kernel);
  }
  if (biasTerm == 1) r.ChunkCounted(w.bias);
}

void NetDescWriter::Input(BlobId out) { Out(AddRecord(kInput), out); }

void NetDescWriter::BatchNorm(BlobId in, BlobId out, const std::vector<float>& a, const std::vector<float>& b) {
  LayerRecord& r = AddRecord(kBatchNorm);
  // The inner call runs first, so the input's five words precede the output's. The other layer
  // methods rely on the same nesting.
  Out(In(r, in), out);
  // The chunk holds b before a, the reverse of the parameter order.
  r.ChunkCounted(b).ChunkCounted(a);
}

namespace {

// Writes 16 words identified only by position, so a reordered, added or dropped field shifts all
// that follows in the record. Convolution and ConvEltSum share this prefix.
void ConvWords(LayerRecord& r, const ConvSpec& c) {
  r.Int(c.kernelH).Int(c.kernelW).Int(c.strideH).Int(c.strideW).Int(c.dilationH).Int(c.dilationW);
  r.Int(c.biasTerm).Int(c.groups);
  r.Int(c.padTop).Int(c.padBottom).Int(c.padLeft).Int(c.padRight).Int(c.padMode).Int(c.padEnabled);
  r.Int(c.padValue).Int(c.fullDepth);
}

}  // namespace

void NetDescWriter::Convolution(const ConvSpec& c, BlobId in, BlobId out, const DenseWeights& w) {
  LayerRecord& r = AddRecord(kConvolution);
  ConvWords(r, c);
  Out(In(r, in), out);
  DenseChunk(r, c.biasTerm, w);
}

void NetDescWriter::ConvEltSum(const ConvSpec& c, int32_t reluType, BlobId in, BlobId addend, BlobId out,
                               const DenseWeights& w) {
  LayerRecord& r = AddRecord(kConvEltSum);
  ConvWords(r, c);
  r.Int(reluType);
  // Evaluated from the inside out: input, addend, output.
  Out(In(In(r, in), addend), out);
  DenseChunk(r, c.biasTerm, w);
}

void NetDescWriter::Deconvolution(const DeconvSpec& d, BlobId in, BlobId out, const DenseWeights& w) {
  LayerRecord& r = AddRecord(kDeconvolution);
  // Similar to the convolution prefix but not interchangeable with it: the four crops and their
  // switch follow the groups, making 13 words with no mode, value or depth word.
  r.Int(d.kernelH).Int(d.kernelW).Int(d.strideH).Int(d.strideW).Int(d.dilationH).Int(d.dilationW);
  r.Int(d.biasTerm).Int(d.groups);
  r.Int(d.cropTop).Int(d.cropBottom).Int(d.cropLeft).Int(d.cropRight).Int(d.cropEnabled);
  Out(In(r, in), out);
  DenseChunk(r, d.biasTerm, w);
}

void NetDescWriter::Dropout(float scale, BlobId in, BlobId out) { Out(In(AddRecord(kDropout).Float(scale), in), out); }

void NetDescWriter::Eltwise(int32_t operation, const std::vector<BlobId>& in, BlobId out,
                            const std::vector<float>& coefficients) {
  LayerRecord& r = AddRecord(kEltwise);
  r.Int(operation).Int(static_cast<int32_t>(in.size()));
  for (BlobId b : in) In(r, b);
  Out(r, out);
  // Only a sum carries a chunk. With no coefficients it still writes a count of 0, while for other
  // operations the argument is ignored.
  if (operation == 1) r.ChunkCounted(coefficients);
}

void NetDescWriter::InnerProduct(int32_t biasTerm, BlobId in, BlobId out, const std::vector<float>& weights,
                                 const std::vector<float>& bias) {
  LayerRecord& r = AddRecord(kInnerProduct);
  Out(In(r.Int(biasTerm), in), out);
  // Copies both vectors so that the layer can share DenseChunk, including its handling of empty
  // weights.
  DenseWeights w{weights, bias, kNoDenseWeights};
  DenseChunk(r, biasTerm, w);
}

void NetDescWriter::LRN(int32_t localSize, float alpha, float beta, int32_t normRegion, BlobId in, BlobId out) {
  Out(In(AddRecord(kLRN).Int(localSize).Float(alpha).Float(beta).Int(normRegion), in), out);
}

void NetDescWriter::Pooling(const PoolSpec& p, BlobId in, BlobId out) {
  LayerRecord& r = AddRecord(kPooling);
  // Strides come before the kernel size here, the opposite of the convolution order.
  r.Int(p.strideH).Int(p.strideW).Int(p.kernelH).Int(p.kernelW).Int(p.global);
  r.Int(p.padTop).Int(p.padBottom).Int(p.padLeft).Int(p.padRight).Int(p.padMode).Int(p.padEnabled);
  r.Int(p.method);
  Out(In(r, in), out);
}

void NetDescWriter::ReLU(int32_t reluType, BlobId in, BlobId out, const std::vector<float>& slopes) {
  LayerRecord& r = AddRecord(kReLU);
  Out(In(r.Int(reluType).Int(static_cast<int32_t>(slopes.size())), in), out);
  // The slope count already stands in the record's words, so the chunk has bare floats without a
  // count. The default argument gives a count of 1 and four zero bytes.
  r.ChunkFloats(slopes);
}

void NetDescWriter::Softmax(int32_t layerCode, BlobId in, BlobId out) {
  // The layer code goes after the tensors, unlike most parameters; Concat and Slice end the same
  // way.
  Out(In(AddRecord(kSoftmax), in), out).Int(layerCode);
}

void NetDescWriter::Concat(const std::vector<BlobId>& in, BlobId out, int32_t layerCode) {
  LayerRecord& r = AddRecord(kConcat);
  r.Int(static_cast<int32_t>(in.size()));
  for (BlobId b : in) In(r, b);
  Out(r, out).Int(layerCode);
}

void NetDescWriter::Scale(int32_t biasTerm, BlobId in, BlobId out, const std::vector<float>& scale,
                          const std::vector<float>& bias) {
  LayerRecord& r = AddRecord(kScale);
  Out(In(r.Int(biasTerm), in), out);
  r.ChunkCounted(scale);
  if (biasTerm == 1) r.ChunkCounted(bias);
}

void NetDescWriter::Sigmoid(BlobId in, BlobId out) { Out(In(AddRecord(kSigmoid), in), out); }

void NetDescWriter::Upsample(int32_t scale, BlobId in, BlobId out, const std::vector<float>& scales) {
  LayerRecord& r = AddRecord(kUpsample);
  Out(In(r.Int(scale).Int(static_cast<int32_t>(scales.size())), in), out);
  // The count appears twice, once in the words and once at the head of the chunk.
  r.ChunkCounted(scales);
}

void NetDescWriter::Slice(BlobId in, const std::vector<BlobId>& out, int32_t layerCode) {
  LayerRecord& r = AddRecord(kSlice);
  // The output count sits between the input entry and the output entries.
  In(r, in).Int(static_cast<int32_t>(out.size()));
  for (BlobId b : out) Out(r, b);
  r.Int(layerCode);
}

void NetDescWriter::Normalize(int32_t firstSwitch, int32_t secondSwitch, int32_t channelShared, float eps, BlobId in,
                              BlobId out, const std::vector<float>& scale) {
  LayerRecord& r = AddRecord(kNormalize);
  Out(In(r.Int(firstSwitch).Int(secondSwitch).Int(channelShared).Float(eps), in), out);
  r.ChunkCounted(scale);
}

void NetDescWriter::Flatten(int32_t firstAxis, int32_t lastAxis, BlobId in, BlobId out) {
  Out(In(AddRecord(kFlatten).Int(firstAxis).Int(lastAxis), in), out);
}

void NetDescWriter::DetectionOutput(const DetectionSpec& d, const std::vector<BlobId>& in, BlobId out) {
  LayerRecord& r = AddRecord(kDetectionOutput);
  r.Int(d.numClasses).Float(d.nmsThreshold).Int(d.nmsTopK).Int(d.keepTopK).Float(d.confThreshold);
  r.Int(d.backgroundLabel).Int(static_cast<int32_t>(in.size()));
  for (BlobId b : in) In(r, b);
  Out(r, out);
}

void NetDescWriter::Reshape(BlobId in, BlobId out) { Out(In(AddRecord(kReshape), in), out); }

void NetDescWriter::Integral(int32_t stride, BlobId in, BlobId out) {
  Out(In(AddRecord(kIntegral).Int(stride), in), out);
}

void NetDescWriter::PriorBox(const PriorBoxSpec& p, const std::vector<BlobId>& in, BlobId out) {
  LayerRecord& r = AddRecord(kPriorBox);
  // All three list lengths come first in the words, while the lists themselves go to the chunk,
  // each with its own count. An empty list leaves just a zero count there.
  r.Int(static_cast<int32_t>(p.minSizes.size())).Int(static_cast<int32_t>(p.maxSizes.size()));
  r.Int(static_cast<int32_t>(p.aspectRatios.size())).Int(p.flip).Int(p.clip);
  for (float v : p.variance) r.Float(v);
  r.Int(p.imageHeight).Int(p.imageWidth).Float(p.stepH).Float(p.stepW).Float(p.offset);
  r.Int(static_cast<int32_t>(in.size()));
  for (BlobId b : in) In(r, b);
  Out(r, out);
  r.ChunkCounted(p.minSizes);
  r.ChunkU32(static_cast<uint32_t>(p.maxSizes.size())).ChunkFloats(p.maxSizes);
  r.ChunkU32(static_cast<uint32_t>(p.aspectRatios.size())).ChunkFloats(p.aspectRatios);
}

void NetDescWriter::ChannelShuffle(int32_t groups, BlobId in, BlobId out) {
  Out(In(AddRecord(kChannelShuffle).Int(groups), in), out);
}

void NetDescWriter::Permute(int32_t permutation, BlobId in, BlobId out) {
  Out(In(AddRecord(kPermute).Int(permutation), in), out);
}

void NetDescWriter::Resize(int32_t resizeMode, BlobId in, BlobId out) {
  Out(In(AddRecord(kResize).Int(resizeMode), in), out);
}

void NetDescWriter::InstanceNorm(float eps, BlobId in, BlobId out, const std::vector<float>& scale,
                                 const std::vector<float>& shift, const std::vector<float>& mean,
                                 const std::vector<float>& variance) {
  LayerRecord& r = AddRecord(kInstanceNorm);
  // The switch follows from whether a shift was given. With two channels and no shift the chunk is
  // three counted arrays, 3 * (4 + 8) = 36 bytes; a shift of two floats makes it 48.
  const int32_t affine = shift.empty() ? 0 : 1;
  Out(In(r.Int(affine).Float(eps), in), out);
  r.ChunkCounted(scale);
  if (affine == 1) r.ChunkCounted(shift);
  r.ChunkCounted(mean).ChunkCounted(variance);
}

void NetDescWriter::MVN(int32_t normalizeVariance, int32_t acrossChannels, float eps, BlobId in, BlobId out) {
  Out(In(AddRecord(kMVN).Int(normalizeVariance).Int(acrossChannels).Float(eps), in), out);
}

void NetDescWriter::OutputConvert(int32_t mode, BlobId in, BlobId out) {
  Out(In(AddRecord(kOutputConvert).Int(mode), in), out);
}

void NetDescWriter::Blend(const std::vector<BlobId>& in, BlobId out) {
  LayerRecord& r = AddRecord(kBlend);
  r.Int(static_cast<int32_t>(in.size()));
  for (BlobId b : in) In(r, b);
  Out(r, out);
}

// Writes a count, then 11 words per name: a packed id and ten words of two characters each.
// Network inputs and outputs alike get the producer marker.
void NetDescWriter::AppendNames(std::vector<float>& words, const std::vector<Name>& names) const {
  words.push_back(static_cast<float>(names.size()));
  for (const Name& n : names) {
    if (n.name.size() > 20) throw std::length_error("blob names hold at most 20 characters");
    const Blob& b = blobs_.at(n.blob - 1);
    words.push_back(static_cast<float>((b.tensorClass << 20) | (kProducer << 12) | (n.blob & 0xFFF)));
    for (size_t k = 0; k < 20; k += 2) {
      // The cast to uint8_t keeps characters above 127 from sign-extending into the upper bits.
      // Short names are padded with zeros, and a name of exactly 20 characters has no terminator.
      const auto c0 = k < n.name.size() ? static_cast<uint8_t>(n.name[k]) : 0u;
      const auto c1 = k + 1 < n.name.size() ? static_cast<uint8_t>(n.name[k + 1]) : 0u;
      // The first character takes the low byte, so "da" becomes 0x6164, or 24932. Two bytes at
      // most reach 65535, which a float holds exactly.
      words.push_back(static_cast<float>(c0 | (c1 << 8)));
    }
  }
}

// Seven words precede the first record: five header words, a zero and the record count. A network
// of one Input layer with that blob named as input takes 7 + 6 + 1 + 12 + 1 = 27 words, the last
// being the count of an empty output list.
std::vector<float> NetDescWriter::Description() const {
  std::vector<float> words;
  for (int32_t h : header_) words.push_back(static_cast<float>(h));
  words.push_back(0.0f);
  words.push_back(static_cast<float>(records_.size()));
  for (const LayerRecord& r : records_) {
    words.push_back(static_cast<float>(r.code()));
    words.insert(words.end(), r.words().begin(), r.words().end());
  }
  words.push_back(static_cast<float>(kMarker));
  AppendNames(words, inputs_);
  AppendNames(words, outputs_);
  return words;
}

// Chunks are joined without padding, offsets or separators, so a chunk's position follows from the
// lengths of those before it. Layers without weights add nothing.
std::vector<uint8_t> NetDescWriter::Weights() const {
  std::vector<uint8_t> blob;
  for (const LayerRecord& r : records_) blob.insert(blob.end(), r.chunk().begin(), r.chunk().end());
  return blob;
}

}  // namespace netdesc
