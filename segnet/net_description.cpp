/*
 * Turns a network description, a flat array of floats, into layer records, tensor descriptors and
 * parameter blocks. GpuNetParseDescription first has GpuNetScanDescription read the header, load
 * the blob name tables and allocate arrays from an upper-bound count; it then walks the layer
 * records in order. For each one a RecordReader supplies words and descriptors and ReadLayerWords
 * fills the block. Positions in the description and in the arrays advance only after a record was
 * read completely. Bounds errors are remembered in the reader and reported once, at the end of the
 * record.
 */
#include "segnet/net_description.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "segnet/forward_table.h"
#include "segnet/gpu_errors.h"
#include "segnet/layer_blocks.h"
#include "segnet/layer_params.h"

int32_t GpuDescInt(float word) {
  // Converting a NaN or an out-of-range float to an integer is undefined in C++, so those cases
  // are answered first. INT32_MAX has no exact float, so the upper test uses 2^31, which has one.
  // Within range the fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
  if (std::isnan(word)) return 0;
  if (word >= 2147483648.0f) return INT32_MAX;
  if (word <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(word);
}

uint32_t GpuDescUInt(float word) {
  // Negative words give 0 rather than wrapping to a large number, and words from 2^32 upwards give
  // UINT32_MAX.
  if (std::isnan(word) || word <= 0.0f) return 0;
  if (word >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(word);
}

namespace {

void ReadName(const float* words, char name[kGpuBlobNameLength]) {
  std::memset(name, 0, kGpuBlobNameLength);
  for (int k = 0; k < kGpuDescNameWords; ++k) {
    // A word packs two characters, the low byte first: 25185 is 0x6261 and gives 'a', then 'b'.
    // Sixteen bits fit a float exactly, so no character is lost in the number format.
    const uint32_t v = GpuDescUInt(words[k]);
    const char pair[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    for (int j = 0; j < 2; ++j) {
      // Zeros and spaces leave the cleared byte as it is, so names padded with spaces compare
      // equal to names that end with a zero.
      if (pair[j] != 0 && pair[j] != ' ') name[2 * k + j] = pair[j];
    }
  }
}

// Reads `count` entries of the table starting at desc[pos].
void ReadNameEntries(const float* desc, int32_t pos, int32_t count, GpuBlobName* table) {
  for (int32_t i = 0; i < count; ++i) {
    // An entry is one value word followed by its name words. The caller must already have checked
    // that all the entries lie inside the description.
    const float* entry = desc + pos + i * (1 + kGpuDescNameWords);
    table[i].value = GpuDescUInt(entry[0]);
    ReadName(entry + 1, table[i].name);
  }
}

template <typename T>
T* ZeroArray(int64_t count) {
  // An empty array is a null pointer, the same answer as a failed allocation. Callers therefore
  // test the count together with the pointer before they report a lack of memory.
  if (count <= 0) return nullptr;
  return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

}  // namespace

int32_t GpuNetReadBlobTables(const float* desc, int32_t descWords, int32_t tablePos, GpuNet* net) {
  GpuNetContext* ctx = net->context;
  // Being 64 bits wide, this lifts the products with n and m below out of 32-bit range, so a huge
  // count fails the bounds test instead of wrapping past it.
  const int64_t entryWords = 1 + kGpuDescNameWords;
  if (tablePos < 0 || tablePos >= descWords) return kGpuErrBadNetwork;
  const int32_t n = GpuDescInt(desc[tablePos]);
  // The input entries are followed by the output count, so one more word must exist after them;
  // that is why equality is refused here. The output entries may end exactly at the end of the
  // description, and their test refuses only what lies beyond.
  if (n < 0 || tablePos + 1 + n * entryWords >= descWords) return kGpuErrBadNetwork;
  const int64_t outputPos = tablePos + 1 + n * entryWords;
  const int32_t m = GpuDescInt(desc[outputPos]);
  if (m < 0 || outputPos + 1 + m * entryWords > descWords) return kGpuErrBadNetwork;

  ctx->inputNames = ZeroArray<GpuBlobName>(n);
  ctx->inputStaging = ZeroArray<PlanarFloatImage>(n);
  ctx->inputHostBuffers = ZeroArray<float*>(n);
  if (n > 0 && (ctx->inputNames == nullptr || ctx->inputStaging == nullptr || ctx->inputHostBuffers == nullptr)) {
    return kGpuErrHostMemory;
  }
  // The count is stored only once its arrays exist, so a failed allocation never leaves a new
  // count beside null arrays.
  ctx->inputBlobCount = n;
  ctx->inputCursor = 0;
  ReadNameEntries(desc, tablePos + 1, n, ctx->inputNames);

  ctx->outputNames = ZeroArray<GpuBlobName>(m);
  ctx->outputDescs = ZeroArray<GpuTensorDesc>(m);
  if (m > 0 && (ctx->outputNames == nullptr || ctx->outputDescs == nullptr)) {
    return kGpuErrHostMemory;
  }
  ctx->outputBlobCount = m;
  ctx->outputDescCount = 0;
  ReadNameEntries(desc, static_cast<int32_t>(outputPos) + 1, m, ctx->outputNames);
  return kGpuOk;
}

int32_t GpuNetScanDescription(const float* desc, int32_t descWords, GpuNet* net) {
  if (desc == nullptr || descWords < 8) return kGpuErrBadNetwork;
  GpuNetContext* ctx = net->context;
  for (int i = 0; i < 6; ++i) ctx->headerWords[i] = GpuDescInt(desc[i]);
  // The value 1 is replaced by kGpuDescVariantStored, so later readers of the header meet only the
  // stored form.
  if (ctx->headerWords[0] == 1) ctx->headerWords[0] = kGpuDescVariantStored;
  if (ctx->headerWords[5] != 0) return kGpuErrDescHeader;
  net->layerCount = GpuDescInt(desc[6]);
  if (net->layerCount < 0) return kGpuErrBadNetwork;

  int64_t layers = 0, inputs = 0, outputs = 0;
  size_t paramBytes = 0;
  int32_t tablePos = -1;
  // Record boundaries are not known yet, so each word after the header is tested as a layer code,
  // as the table marker and as a tensor id. An ordinary parameter that happens to look like one of
  // these is counted too. The totals are therefore capacities, not exact counts. If the marker
  // value occurs more than once, the last one wins.
  for (int32_t i = kGpuDescHeaderWords; i < descWords; ++i) {
    const int32_t v = GpuDescInt(desc[i]);
    if (const LayerBlockLayout* layout = GpuLayerBlockLayout(v)) {
      ++layers;
      paramBytes += layout->size;
    }
    if (v == kGpuDescMarker) tablePos = i + 1;
    const uint32_t allocBits = GpuAllocOf(GpuDescUInt(desc[i]));
    if (allocBits == kGpuAllocProducer) ++outputs;
    if (allocBits == kGpuAllocConsumer) ++inputs;
  }
  if (tablePos < 0) return kGpuErrBadNetwork;
  const int32_t tables = GpuNetReadBlobTables(desc, descWords, tablePos, net);
  if (tables != kGpuOk) return tables;
  // Holds layerCount within the capacity of net->layers, which the parser relies on when it
  // indexes that array by layer number.
  if (layers < net->layerCount) return kGpuErrBadNetwork;

  net->layers = ZeroArray<GpuLayerRecord>(layers);
  net->inputs = ZeroArray<GpuTensorDesc>(inputs);
  net->outputs = ZeroArray<GpuTensorDesc>(outputs);
  net->params = ZeroArray<unsigned char>(static_cast<int64_t>(paramBytes));
  if ((layers > 0 && net->layers == nullptr) || (inputs > 0 && net->inputs == nullptr) ||
      (outputs > 0 && net->outputs == nullptr) || (paramBytes > 0 && net->params == nullptr)) {
    return kGpuErrHostMemory;
  }
  net->layerCapacity = static_cast<int32_t>(layers);
  net->inputCapacity = static_cast<int32_t>(inputs);
  net->outputCapacity = static_cast<int32_t>(outputs);
  net->paramBytes = paramBytes;
  return kGpuOk;
}

// Names are compared up to the first zero or the full field length. The first match wins if a name
// occurs twice, and the flag bits outside kGpuBlobMask are cut from the value. -1 stands for no
// match.
int32_t GpuNetFindBlob(const char* name, int32_t count, const GpuBlobName* table) {
  if (name == nullptr || table == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strncmp(name, table[i].name, kGpuBlobNameLength) == 0) {
      return static_cast<int32_t>(table[i].value & kGpuBlobMask);
    }
  }
  return -1;
}

int32_t GpuNetMatchInput(const GpuNet* net, uint32_t blob, int32_t hostCount, const GpuNetInputDesc* hostInputs) {
  const GpuNetContext* ctx = net->context;
  // No more table names are searched than the host supplies inputs: with one host input and two
  // names in the table, only the first name can match.
  const int32_t searched = hostCount < ctx->inputBlobCount ? hostCount : ctx->inputBlobCount;
  for (int32_t i = 0; i < hostCount; ++i) {
    // Goes from the host's name to a blob number and compares that, since the layer record knows
    // its blob only by number. The result is an index into hostInputs, not into the name table.
    if (GpuNetFindBlob(hostInputs[i].name, searched, ctx->inputNames) == static_cast<int32_t>(blob)) {
      return i;
    }
  }
  return -1;
}

namespace {

// The reader's view of one layer record: word access bounded by the
// description's length and descriptor access bounded by the arrays' capacity.
// Past either bound the record is marked bad and reads give zeros.
class RecordReader {
 public:
  RecordReader(const float* desc, int32_t words, int32_t pos, GpuNet* net, int32_t inUsed, int32_t outUsed)
      : desc_(desc), words_(words), pos_(pos), net_(net), inUsed_(inUsed), outUsed_(outUsed) {}

  float Word() {
    if (pos_ >= words_) {
      // The position stays put at the end, so later reads also give zero and the caller can finish
      // its sequence without testing each word.
      bad_ = true;
      return 0.0f;
    }
    return desc_[pos_++];
  }
  int32_t Int() { return GpuDescInt(Word()); }
  uint32_t UInt() { return GpuDescUInt(Word()); }
  float Float() { return Word(); }

  // Reads a tensor entry into the next input (or output) descriptor.
  GpuTensorDesc* Input() { return Tensor(net_->inputs, net_->inputCapacity, inUsed_, inCount_); }
  GpuTensorDesc* Output() { return Tensor(net_->outputs, net_->outputCapacity, outUsed_, outCount_); }
  // A count of entries that follow: at least 1 and small enough for the
  // words that remain.
  int32_t EntryCount() {
    const int32_t k = Int();
    // Dividing the remaining words, rather than multiplying the count, keeps a corrupt count from
    // overflowing. The 0 returned for a bad count makes the caller's loop run no times.
    if (k < 1 || k > (words_ - pos_) / kGpuDescTensorWords) {
      bad_ = true;
      return 0;
    }
    return k;
  }
  void Fail() { bad_ = true; }

  bool bad() const { return bad_; }
  int32_t pos() const { return pos_; }
  int32_t inCount() const { return inCount_; }
  int32_t outCount() const { return outCount_; }
  // The descriptors of one record lie next to each other in the shared array, so this pointer and
  // inCount() describe them all. The null test avoids an offset from a null array.
  GpuTensorDesc* firstIn() const { return net_->inputs == nullptr ? nullptr : net_->inputs + inUsed_; }
  GpuTensorDesc* firstOut() const { return net_->outputs == nullptr ? nullptr : net_->outputs + outUsed_; }
  GpuNet* net() const { return net_; }

 private:
  GpuTensorDesc* Tensor(GpuTensorDesc* array, int32_t capacity, int32_t used, int32_t& count) {
    // With no room left the entry goes into scratch_. Its words are still consumed and the caller
    // still gets a pointer it can read, while bad_ makes the record fail.
    GpuTensorDesc* d = &scratch_;
    if (array != nullptr && used + count < capacity) {
      d = array + used + count;
      ++count;
    } else {
      bad_ = true;
    }
    // Clears the fields that the description does not carry, such as the memory record and the
    // pitches.
    std::memset(d, 0, sizeof *d);
    d->packedId = UInt();
    d->rank = Int();
    d->channels = Int();
    d->height = Int();
    d->width = Int();
    // Sides beyond any image the device can hold mark a corrupt entry, and
    // keep the loaders' zero-filled buffers within reason.
    for (int32_t v : {d->rank, d->channels, d->height, d->width}) {
      if (v < 0 || v > kGpuDescMaxSide) bad_ = true;
    }
    return d;
  }

  const float* desc_;
  int32_t words_;
  int32_t pos_;
  GpuNet* net_;
  // Descriptors taken by earlier records. They stay fixed while this record is read; inCount_ and
  // outCount_ grow instead, and the parser adds them on afterwards.
  int32_t inUsed_;
  int32_t outUsed_;
  int32_t inCount_ = 0;
  int32_t outCount_ = 0;
  bool bad_ = false;
  GpuTensorDesc scratch_{};
};

struct HostInputs {
  int32_t count;
  const GpuNetInputDesc* inputs;
};

// The one input and the one output entry that close most records.
template <typename Block>
void ReadInOut(RecordReader& r, Block* p) {
  // The block gets copies, while the originals stay in the net's arrays. A later change to one is
  // not seen in the other.
  p->in = *r.Input();
  p->out = *r.Output();
}

// An entry count that must be `count`, then that many input entries copied
// into the block.
void ReadFixedInputs(RecordReader& r, GpuTensorDesc* copies, int32_t count) {
  const int32_t k = r.EntryCount();
  // A wrong count fails the record, but its entries are still read; the test inside the loop keeps
  // a larger count from writing past the end of copies.
  if (k != count) r.Fail();
  for (int32_t i = 0; i < k; ++i) {
    const GpuTensorDesc* in = r.Input();
    if (i < count) copies[i] = *in;
  }
}

bool SameShape(const GpuTensorDesc* a, const GpuTensorDesc* b) {
  return a->channels == b->channels && a->height == b->height && a->width == b->width;
}

void ReadConvWords(RecordReader& r, ConvParams& c, PadParams& p) {
  // The order of the reads is the file format. The full-depth word comes after the padding words
  // although it belongs to the convolution, so these lines cannot be regrouped by structure.
  c.kernelH = r.Int();
  c.kernelW = r.Int();
  c.strideH = r.Int();
  c.strideW = r.Int();
  c.dilationH = r.Int();
  c.dilationW = r.Int();
  c.biasTerm = r.Int();
  c.groups = r.Int();
  p.padTop = r.Int();
  p.padBottom = r.Int();
  p.padLeft = r.Int();
  p.padRight = r.Int();
  p.padMode = r.Int();
  p.padEnabled = r.Int();
  p.padValue = static_cast<float>(r.Int());  // read as an integer: a fraction is dropped
  c.fullDepth = r.Int();
}

// Each reader fills its block from the record; kGpuErrBadNetwork for a bad one.
int32_t ReadLayerWords(int32_t code, RecordReader& r, void* block, const HostInputs& host) {
  switch (code) {
    case kLayerBatchNorm: {
      auto* p = static_cast<BatchNormParams*>(block);
      const GpuTensorDesc* in = r.Input();
      const GpuTensorDesc* out = r.Output();
      if (!SameShape(in, out)) return kGpuErrBadNetwork;
      p->in = *in;
      p->out = *out;
      break;
    }
    case kLayerConvolution: {
      auto* p = static_cast<ConvLayerParams*>(block);
      ReadConvWords(r, p->conv, p->pad);
      ReadInOut(r, p);
      break;
    }
    case kLayerDropout: {
      auto* p = static_cast<DropoutParams*>(block);
      p->scale = r.Float();
      ReadInOut(r, p);
      break;
    }
    case kLayerEltwise: {
      auto* p = static_cast<EltwiseParams*>(block);
      p->operation = r.Int();
      // The number of inputs varies, so they stay in the net's array and are reached through the
      // layer record; the block keeps only the output.
      const int32_t k = r.EntryCount();
      for (int32_t i = 0; i < k; ++i) r.Input();
      p->out = *r.Output();
      break;
    }
    case kLayerInnerProduct: {
      auto* p = static_cast<InnerProductParams*>(block);
      p->biasTerm = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerLRN: {
      auto* p = static_cast<LrnParams*>(block);
      p->localSize = r.Int();
      p->alpha = r.Float();
      p->beta = r.Float();
      p->normRegion = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerPooling: {
      auto* p = static_cast<PoolingLayerParams*>(block);
      PoolParams& q = p->pool;
      // Strides come before the kernel sides here, the reverse of the convolution record.
      q.strideH = r.Int();
      q.strideW = r.Int();
      q.kernelH = r.Int();
      q.kernelW = r.Int();
      q.global = r.Int();
      q.padTop = r.Int();
      q.padBottom = r.Int();
      q.padLeft = r.Int();
      q.padRight = r.Int();
      q.padMode = r.Int();
      q.padEnabled = r.Int();
      // The pooling record has no word for the padding value, so it is set here without reading
      // one.
      q.padValue = 0.0f;
      q.method = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerReLU: {
      auto* p = static_cast<ReluParams*>(block);
      p->reluType = r.Int();
      // Only the length is in the record; the slope values are not read here.
      p->slopes.count = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerSoftmax: {
      auto* p = static_cast<SoftmaxParams*>(block);
      ReadInOut(r, p);
      p->layerCode = r.Int();
      break;
    }
    case kLayerDeconvolution: {
      auto* p = static_cast<DeconvLayerParams*>(block);
      DeconvParams& d = p->deconv;
      d.kernelH = r.Int();
      d.kernelW = r.Int();
      d.strideH = r.Int();
      d.strideW = r.Int();
      d.dilationH = r.Int();
      d.dilationW = r.Int();
      d.biasTerm = r.Int();
      d.groups = r.Int();
      p->crop.padTop = r.Int();
      p->crop.padBottom = r.Int();
      p->crop.padLeft = r.Int();
      p->crop.padRight = r.Int();
      p->crop.padEnabled = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerInput: {
      auto* p = static_cast<InputLayerParams*>(block);
      const GpuTensorDesc* out = r.Output();
      p->out = *out;
      // A truncated record yields a zero packed id, which must not be matched against the host's
      // inputs; the test after the switch reports the error.
      if (r.bad()) break;
      if (host.count < 1 || host.inputs == nullptr) return kGpuErrBadNetwork;
      // The host may list its inputs in any order, because the pairing goes by name and blob. Its
      // pixel options are copied into the block, so the host's array is not needed by this layer's
      // block afterwards.
      const int32_t match = GpuNetMatchInput(r.net(), GpuBlobOf(out->packedId), host.count, host.inputs);
      if (match < 0) return kGpuErrBadNetwork;
      const GpuNetInputDesc& in = host.inputs[match];
      if (in.meanMode < 0 || in.meanMode >= 3) return kGpuErrBadNetwork;
      p->pixelFormat = in.pixelFormat;
      p->subtractMean = in.subtractMean;
      p->applyScale = in.applyScale;
      p->option = in.option;
      p->meanMode = in.meanMode;
      GpuNetContext* ctx = r.net()->context;
      if (ctx->cache.precision == 1) {
        GpuTensorDesc* slot = nullptr;
        // With precision 1 the layer also claims one of three staging descriptors. A slot counts
        // as free while its three sides are all zero, so once three input layers hold theirs, a
        // fourth is refused.
        for (int i = kGpuStagingInputs; i < kGpuStagingInputs + 3 && slot == nullptr; ++i) {
          GpuTensorDesc& s = ctx->staging[i];
          if (s.channels == 0 && s.height == 0 && s.width == 0) slot = &s;
        }
        if (slot == nullptr) return kGpuErrBadNetwork;
        slot->rank = out->rank;
        slot->channels = out->channels;
        slot->height = out->height;
        slot->width = out->width;
      }
      break;
    }
    case kLayerConcat: {
      auto* p = static_cast<ConcatParams*>(block);
      const int32_t k = r.EntryCount();
      for (int32_t i = 0; i < k; ++i) r.Input();
      p->out = *r.Output();
      p->layerCode = r.Int();
      break;
    }
    case kLayerScale: {
      auto* p = static_cast<ScaleParams*>(block);
      p->biasTerm = r.Int();
      const GpuTensorDesc* in = r.Input();
      const GpuTensorDesc* out = r.Output();
      if (!SameShape(in, out)) return kGpuErrBadNetwork;
      p->in = *in;
      p->out = *out;
      break;
    }
    case kLayerSigmoid: {
      auto* p = static_cast<SigmoidParams*>(block);
      ReadInOut(r, p);
      break;
    }
    case kLayerUpsample: {
      auto* p = static_cast<UpsampleParams*>(block);
      // One word supplies both factors, so a record cannot ask for different scales in height and
      // width.
      p->scaleH = p->scaleW = r.Int();
      p->scales.count = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerSlice: {
      auto* p = static_cast<SliceParams*>(block);
      p->in = *r.Input();
      // The mirror image of concat: one input, a counted run of outputs that stay in the net's
      // array, and the layer code last.
      const int32_t k = r.EntryCount();
      for (int32_t i = 0; i < k; ++i) r.Output();
      p->layerCode = r.Int();
      break;
    }
    case kLayerNormalize: {
      auto* p = static_cast<NormalizeParams*>(block);
      p->firstSwitch = r.Int();
      p->secondSwitch = r.Int();
      p->channelShared = r.Int();
      p->eps = r.Float();
      ReadInOut(r, p);
      // The record has no word for this length. It is taken from the input just read, so it has to
      // follow ReadInOut.
      p->scale.count = p->in.channels;
      break;
    }
    case kLayerFlatten: {
      auto* p = static_cast<FlattenParams*>(block);
      p->firstAxis = r.Int();
      p->lastAxis = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerDetectionOutput: {
      auto* p = static_cast<DetectionOutputLayerParams*>(block);
      DetectionOutputParams& s = p->settings;
      s.numClasses = r.Int();
      s.nmsThreshold = r.Float();
      s.nmsTopK = r.Int();
      s.keepTopK = r.Int();
      s.confThreshold = r.Float();
      s.backgroundLabel = r.Int();
      ReadFixedInputs(r, p->in, kDetectionInputs);
      p->out = *r.Output();
      break;
    }
    case kLayerReshape: {
      auto* p = static_cast<ReshapeParams*>(block);
      ReadInOut(r, p);
      break;
    }
    case kLayerIntegral: {
      auto* p = static_cast<IntegralParams*>(block);
      p->stride = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerPriorBox: {
      auto* p = static_cast<PriorBoxLayerParams*>(block);
      // The three list lengths come first and the lists themselves are not read here. The loop
      // further down takes as many variances as the block's array holds.
      p->minSizes.count = r.Int();
      p->maxSizes.count = r.Int();
      p->aspectRatios.count = r.Int();
      p->flip = r.Int();
      p->clip = r.Int();
      for (float& v : p->variance) v = r.Float();
      p->imageHeight = r.Int();
      p->imageWidth = r.Int();
      p->stepH = r.Float();
      p->stepW = r.Float();
      p->offset = r.Float();
      ReadFixedInputs(r, p->in, kPriorBoxInputs);
      p->out = *r.Output();
      break;
    }
    case kLayerChannelShuffle: {
      auto* p = static_cast<ChannelShuffleParams*>(block);
      p->groups = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerPermute: {
      auto* p = static_cast<PermuteParams*>(block);
      p->permutation = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerResize: {
      auto* p = static_cast<ResizeLayerParams*>(block);
      p->resizeMode = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerInstanceNorm: {
      auto* p = static_cast<InstanceNormParams*>(block);
      p->affine = r.Int();
      p->eps = r.Float();
      ReadInOut(r, p);
      break;
    }
    case kLayerMVN: {
      auto* p = static_cast<MvnParams*>(block);
      p->normalizeVariance = r.Int();
      p->acrossChannels = r.Int();
      p->eps = r.Float();
      ReadInOut(r, p);
      break;
    }
    case kLayerConvEltSum: {
      auto* p = static_cast<ConvEltSumParams*>(block);
      ReadConvWords(r, p->conv, p->pad);
      p->reluType = r.Int();
      // The convolution's input is read before the tensor to be added, and they become inputs 0
      // and 1 of the layer record in that order.
      p->in = *r.Input();
      p->addend = *r.Input();
      p->out = *r.Output();
      break;
    }
    case kLayerOutputConvert: {
      auto* p = static_cast<OutputConvertParams*>(block);
      p->mode = r.Int();
      ReadInOut(r, p);
      break;
    }
    case kLayerBlend: {
      auto* p = static_cast<BlendLayerParams*>(block);
      const int32_t k = r.EntryCount();
      for (int32_t i = 0; i < k; ++i) r.Input();
      p->out = *r.Output();
      break;
    }
    default:
      return kGpuErrBadNetwork;
  }
  // One test covers all the reads of the record, because bad_ is never cleared once it is set.
  return r.bad() ? kGpuErrBadNetwork : kGpuOk;
}

}  // namespace

int32_t GpuNetParseDescription(const float* desc, int32_t descWords, int32_t inputCount, const GpuNetInputDesc* inputs,
                               GpuNet* net) {
  const int32_t scanned = GpuNetScanDescription(desc, descWords, net);
  if (scanned != kGpuOk) return scanned;
  const GpuForwardEntry* forward = GpuLayerForwardTable();
  const HostInputs host{inputCount, inputs};
  int32_t cursor = kGpuDescHeaderWords;
  int32_t inUsed = 0, outUsed = 0, read = 0;
  size_t paramUsed = 0;
  for (int32_t i = 0; i < net->layerCount; ++i) {
    if (cursor >= descWords) return kGpuErrBadNetwork;
    const int32_t code = GpuDescInt(desc[cursor++]);
    const LayerBlockLayout* layout = GpuLayerBlockLayout(code);
    // A code without a layout or a reader uses up one word and one turn of the loop. Its entry in
    // net->layers stays zero-filled, and no block or descriptor is taken for it.
    if (layout == nullptr || !layout->hasReader) continue;
    if (paramUsed + layout->size > net->paramBytes) return kGpuErrBadNetwork;
    void* block = net->params + paramUsed;
    // Each record gets a fresh reader that starts where the last one stopped, so its counts begin
    // at zero and an error cannot carry over.
    RecordReader r(desc, descWords, cursor, net, inUsed, outUsed);
    const int32_t err = ReadLayerWords(code, r, block, host);
    if (err != kGpuOk) return err;
    GpuLayerRecord& layer = net->layers[i];
    // The index counts only the layers that were read. If entry 1 was skipped, entry 2 gets the
    // base plus 1.
    layer.index = static_cast<int32_t>(kGpuLayerIndexBase) + read;
    layer.params = block;
    layer.inputCount = r.inCount();
    // The record borrows a stretch of the net's input array, so that array must stay in place as
    // long as the layers are used. A layer without inputs gets null rather than the address of the
    // next layer's descriptors.
    layer.inputs = r.inCount() > 0 ? r.firstIn() : nullptr;
    layer.outputCount = r.outCount();
    layer.outputs = r.firstOut();
    layer.type = code;
    layer.flag = 1;
    layer.forward = forward[code - kLayerTypeBase];
    // The reader's counts move the shared positions on only now. After a failed record the
    // function has already returned, so a layer entry is filled only for a record that was read in
    // full.
    cursor = r.pos();
    inUsed += r.inCount();
    outUsed += r.outCount();
    paramUsed += layout->size;
    ++read;
  }
  return kGpuOk;
}
