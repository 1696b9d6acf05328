/*
 * Fills the layers' parameter blocks from one packed weight blob, uploading values to float
 * buffers and kernel images. The chunks follow each other in layer order with no offsets between
 * them, so a layer's start is known only from the bytes consumed before it. LoadLayer picks the
 * chunk layout by layer type, a ChunkReader does the bounded reads, and the row builders pad dense
 * kernels to four-float texels for UploadKernelImage. The description must be parsed first, since
 * its sizes decide what each chunk has to hold. Loading stops at the first error and leaves
 * earlier uploads in the records for GpuNetReleaseLayers.
 */
#include "segnet/net_weights.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "segnet/cl_wrappers.h"
#include "segnet/gpu_errors.h"
#include "segnet/half_float.h"
#include "segnet/layer_params.h"
#include "segnet/layers/detection_inputs.h"
#include "segnet/net_description.h"
#include "segnet/size_checks.h"

namespace {

// Reads one layer's chunk, never past the blob's end.
class ChunkReader {
 public:
  // The offset may equal the length, as it does after the last chunk: reads of words then fail,
  // while a layer that reads nothing still loads. The blob is borrowed and must outlive the
  // reader.
  ChunkReader(const uint8_t* blob, size_t length, size_t offset)
      : blob_(blob), length_(length), start_(offset), pos_(offset) {}

  // A failed read leaves both the position and the output untouched.
  bool U32(uint32_t* v) {
    // When pos_ is past length_, the unsigned subtraction wraps to a large number and passes the
    // first test, so the second comparison is what stops that case.
    if (blob_ == nullptr || length_ - pos_ < 4 || pos_ > length_) return false;
    // Copied rather than read through a cast pointer, because nothing here guarantees that the
    // blob is aligned to four bytes. The word is taken in the host's byte order.
    std::memcpy(v, blob_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  // A count word that must equal `expected`.
  bool Count(int64_t expected) {
    uint32_t v;
    // Compared as int64 so that a count word of 2^31 or more stays a large positive number. The
    // word is consumed even when it does not match, which is harmless because a mismatch ends the
    // load.
    return U32(&v) && expected >= 0 && static_cast<int64_t>(v) == expected;
  }
  bool Floats(int64_t n, std::vector<float>* out) {
    // Dividing the remaining bytes by four, instead of multiplying n, keeps a huge n from
    // overflowing the test. With 10 bytes left, n may be at most 2. The test comes before the
    // resize, so the vector never grows beyond what the blob holds.
    if (n < 0 || blob_ == nullptr || pos_ > length_ || static_cast<uint64_t>(n) > (length_ - pos_) / 4u) {
      return false;
    }
    out->resize(static_cast<size_t>(n));
    if (n > 0) std::memcpy(out->data(), blob_ + pos_, static_cast<size_t>(n) * 4u);
    pos_ += static_cast<size_t>(n) * 4u;
    return true;
  }
  // A count word equal to `expected`, then that many floats.
  bool CountedFloats(int64_t expected, std::vector<float>* out) { return Count(expected) && Floats(expected, out); }
  // Byte count by which the next layer's offset moves. It fits 32 bits because the blob's length
  // is itself passed in as a uint32_t.
  uint32_t consumed() const { return static_cast<uint32_t>(pos_ - start_); }

 private:
  const uint8_t* blob_;
  size_t length_;
  size_t start_;
  size_t pos_;
};

int32_t Upload(const GpuKernelCache* cache, const std::vector<float>& values, GpuFloatBuffer* buffer) {
  return GpuUploadFloatBuffer(cache, values.data(), static_cast<int32_t>(values.size()), buffer);
}

int32_t UploadZeros(const GpuKernelCache* cache, int32_t n, GpuFloatBuffer* buffer) {
  // Tested here because the count comes from the description's sizes, not from a vector.
  if (n < 0) return kGpuErrWeights;
  return GpuUploadFloatBuffer(cache, nullptr, n, buffer);
}

// A failed upload reported by this code instead of the driver's.
int32_t UploadAs(int32_t code, int32_t result) { return result == kGpuOk ? kGpuOk : code; }

// Next multiple of four: 8 stays 8 and 9 becomes 12. Kernel rows are padded with it because an
// image texel holds four floats. The result is narrowed to int32, so v has to be in that range.
int32_t RoundUp4(int64_t v) { return static_cast<int32_t>((v + 3) & ~int64_t{3}); }

// Fills a kernel image from rows of rowLength floats (zero padded).
int32_t UploadKernelImage(const GpuKernelCache* cache, const std::vector<float>& rows, int32_t rowCount,
                          int32_t rowLength, GpuWeightImage* image) {
  // The row builders give lengths that are multiples of four, so the division into texels below
  // loses nothing. An empty kernel is refused instead of creating an image with no width or
  // height.
  if (rowCount < 1 || rowLength < 4) return kGpuErrWeights;
  cl_int err = ClCreateImageChecked(cache, rowCount, rowLength, &image->image);
  if (err != CL_SUCCESS) return kGpuErrWeights;
  const size_t origin[3] = {0, 0, 0};
  // The region is given in texels, not floats: a row of 48 floats is 12 texels wide.
  const size_t region[3] = {static_cast<size_t>(rowLength / 4), static_cast<size_t>(rowCount), 1};
  size_t pitch = 0;
  // The blocking map makes the pointer usable as soon as the call returns. The pitch comes back in
  // bytes and may be larger than a row, so rows are copied one by one to y * pitch and not as one
  // block.
  void* mapped = clEnqueueMapImage(cache->queue, image->image, CL_TRUE, CL_MAP_WRITE, origin, region, &pitch, nullptr,
                                   0, nullptr, nullptr, &err);
  if (err != CL_SUCCESS) {
    ClReleaseMemChecked(image->image);
    // Cleared so that ReleaseLayer, which runs later on the same record, does not release the
    // image a second time.
    image->image = nullptr;
    return kGpuErrWeights;
  }
  image->mapped = mapped;
  image->rowPitch = static_cast<int32_t>(pitch);
  image->rowCount = rowCount;
  image->rowLength = rowLength;
  auto* dst = static_cast<unsigned char*>(mapped);
  // Scratch space for one converted row; it stays empty when the image takes full floats.
  std::vector<uint16_t> halves(cache->precision == 1 ? static_cast<size_t>(rowLength) : 0u);
  for (int32_t y = 0; y < rowCount; ++y) {
    const float* row = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(rowLength);
    if (cache->precision == 1) {
      // At precision 1 a value takes two bytes in the image, so 48 floats become 96 bytes;
      // otherwise they are copied as 192 bytes. The source rows are floats in both cases.
      FloatToHalfArray(halves.data(), row, static_cast<uint32_t>(rowLength) * 2u);
      std::memcpy(dst + static_cast<size_t>(y) * pitch, halves.data(), halves.size() * 2u);
    } else {
      std::memcpy(dst + static_cast<size_t>(y) * pitch, row, static_cast<size_t>(rowLength) * 4u);
    }
  }
  // The written texels are only guaranteed to reach the image once the unmap has run, so the queue
  // is drained before success is reported. The mapped pointer is no longer valid after this and is
  // cleared on both paths.
  err = clEnqueueUnmapMemObject(cache->queue, image->image, mapped, 0, nullptr, nullptr);
  if (err == CL_SUCCESS) err = clFinish(cache->queue);
  image->mapped = nullptr;
  if (err != CL_SUCCESS) {
    ClReleaseMemChecked(image->image);
    image->image = nullptr;
    return kGpuErrWeights;
  }
  return kGpuOk;
}

// Run on groups and sizes before they are used as divisors or in size products.
bool Positive(std::initializer_list<int32_t> values) {
  for (int32_t v : values) {
    if (v < 1) return false;
  }
  return true;
}

// Groups split the input channels and the kernel's output rows evenly. The
// count is checked whatever the chunk holds: each group is one launch of a
// run, so a large count would size the kernel-instance table.
bool GroupsFit(int32_t groups, int32_t inChannels, int32_t outputRows) {
  // The order matters: groups >= 1 guards the remainder from a zero divisor. The upper bound keeps
  // at least one input channel per group; 8 groups over 4 channels would give 0 and leave the
  // kernel rows empty.
  return groups >= 1 && groups <= inChannels && outputRows % groups == 0;
}

// Source floats of a dense kernel: rows x (kernelH x kernelW x channels / groups),
// or -1 when the count leaves int64.
int64_t DenseWeightCount(int64_t rows, int32_t kernelH, int32_t kernelW, int32_t channels, int32_t groups) {
  // The caller must have checked groups >= 1, as it divides here. For a 3x3 kernel, 16 channels, 2
  // groups and 32 rows, perGroup is 144, halved to 72, and the count is 2304.
  int64_t perGroup, count;
  if (!GpuCheckedProduct({kernelH, kernelW, channels}, &perGroup)) return -1;
  if (!GpuCheckedProduct({rows, perGroup / groups}, &count)) return -1;
  return count;
}

// Rows of the dense kernel image of a convolution (or full-depth convolution).
bool ConvKernelRows(const ConvParams& c, const GpuTensorDesc& in, const GpuTensorDesc& out, const std::vector<float>& w,
                    int32_t* rowCount, int32_t* rowLength, std::vector<float>* rows) {
  // A group sees only its own share of the input channels, so each output row stores Cg channels
  // and not all of them.
  const int32_t G = c.groups, Cg = in.channels / G;
  const int64_t taps = static_cast<int64_t>(c.kernelH) * c.kernelW;
  const int64_t per = taps * in.channels / G;  // source floats per output row
  const bool fullDepth = c.fullDepth == 1;
  // A full-depth convolution with a rank 1 output has its outputs along the width, so that is
  // where the row count comes from. LoadConvChunk makes the same choice when it sizes the read.
  const int32_t n = fullDepth && out.rank == 1 ? out.width : out.channels;
  // Guards the copies below: the source must hold exactly n rows of per floats.
  if (Cg < 1 || n < 1 || static_cast<int64_t>(w.size()) != n * per) return false;
  int64_t length;
  // Three row layouts, which differ in what is padded to whole texels. Full depth pads every
  // kernel line, a 1x1 kernel packs its channels and pads once at the end, and other kernels pad
  // each channel's taps. For 3x3 with Cg = 16, 9 taps become 12, so a row is 192 floats or 48
  // texels.
  if (fullDepth) {
    length = static_cast<int64_t>(Cg) * c.kernelH * RoundUp4(c.kernelW);
  } else if (taps == 1) {
    length = RoundUp4(Cg);
  } else {
    length = static_cast<int64_t>(Cg) * RoundUp4(taps);
  }
  // Checked in 64 bits before the length is narrowed to int32.
  if (length > 0x7FFFFFF) return false;
  *rowCount = n;
  *rowLength = static_cast<int32_t>(length);
  // The zero fill supplies the padding, since the copies below write only real weights.
  rows->assign(static_cast<size_t>(n) * static_cast<size_t>(length), 0.0f);
  for (int32_t o = 0; o < n; ++o) {
    float* row = rows->data() + static_cast<size_t>(o) * static_cast<size_t>(length);
    const float* src = w.data() + static_cast<size_t>(o) * static_cast<size_t>(per);
    for (int32_t i = 0; i < Cg; ++i) {
      if (fullDepth) {
        for (int32_t ky = 0; ky < c.kernelH; ++ky) {
          std::memcpy(row + (static_cast<int64_t>(i) * c.kernelH + ky) * RoundUp4(c.kernelW),
                      src + (static_cast<int64_t>(i) * c.kernelH + ky) * c.kernelW,
                      static_cast<size_t>(c.kernelW) * 4u);
        }
      } else if (taps == 1) {
        row[i] = src[i];
      } else {
        std::memcpy(row + i * RoundUp4(taps), src + i * taps, static_cast<size_t>(taps) * 4u);
      }
    }
  }
  return true;
}

// Rows of a deconvolution kernel image; `rowsPerOutput` selects the layout of
// header variant 187, otherwise the transposed [group][in][out][taps] source.
bool DeconvKernelRows(const DeconvParams& d, const GpuTensorDesc& in, const GpuTensorDesc& out, bool rowsPerOutput,
                      const std::vector<float>& w, int32_t* rowCount, int32_t* rowLength, std::vector<float>* rows) {
  const int32_t G = d.groups, Cin = in.channels, Cout = out.channels, Cg = Cin / G;
  const int64_t taps = static_cast<int64_t>(d.kernelH) * d.kernelW;
  const int64_t per = taps * Cin / G;
  // Both source layouts hold the same number of floats, so this one test covers either.
  if (Cg < 1 || Cout < 1 || static_cast<int64_t>(w.size()) != Cout * per) return false;
  int64_t length;
  if (rowsPerOutput) {
    // The row has room for all Cin channels, but the loop below fills only the first Cg of them.
    // With 8 channels in 2 groups, slots 0 to 3 get weights and 4 to 7 stay zero.
    length = taps == 1 ? RoundUp4(Cin) : static_cast<int64_t>(Cin) * RoundUp4(taps);
  } else {
    // The transposed layout has no 1x1 form, and it needs whole groups of outputs because o is
    // split into a group and a position within it.
    if (taps == 1 || Cout % G != 0) return false;
    length = RoundUp4(taps) * Cg;
  }
  if (length > 0x7FFFFFF) return false;
  *rowCount = Cout;
  *rowLength = static_cast<int32_t>(length);
  rows->assign(static_cast<size_t>(Cout) * static_cast<size_t>(length), 0.0f);
  const int32_t outPerGroup = Cout / G;
  for (int32_t o = 0; o < Cout; ++o) {
    float* row = rows->data() + static_cast<size_t>(o) * static_cast<size_t>(length);
    for (int32_t i = 0; i < Cg; ++i) {
      if (rowsPerOutput) {
        // Here the source is already ordered by output, then by input channel, so only padding is
        // added.
        const float* src = w.data() + o * per + i * taps;
        if (taps == 1) {
          row[i] = *src;
        } else {
          std::memcpy(row + i * RoundUp4(taps), src, static_cast<size_t>(taps) * 4u);
        }
      } else {
        const int32_t g = o / outPerGroup, oc = o % outPerGroup;
        // Gathers one output's taps from a source ordered by input first. With Cin = 4, Cout = 6,
        // 2 groups and a 2x2 kernel, Cg is 2 and outPerGroup is 3. Output 4 is then g = 1, oc = 1,
        // and its first input starts at block (2 + 0) * 3 + 1 = 7, float 28.
        const float* src = w.data() + ((static_cast<int64_t>(g) * Cg + i) * outPerGroup + oc) * taps;
        std::memcpy(row + i * RoundUp4(taps), src, static_cast<size_t>(taps) * 4u);
      }
    }
  }
  return true;
}

// Bias part: a counted array when biasTerm is 1, else `zeros` zeros.
int32_t LoadBias(const GpuKernelCache* cache, ChunkReader& r, int32_t biasTerm, int64_t count, int32_t zeros,
                 GpuFloatBuffer* bias, int32_t uploadFailure) {
  std::vector<float> v;
  // Without a bias term the chunk has no bias part, not even a count word, so nothing may be read.
  // The zeros give the layer a bias buffer all the same.
  if (biasTerm == 1) {
    if (!r.CountedFloats(count, &v)) return kGpuErrWeights;
    const int32_t err = Upload(cache, v, bias);
    // An uploadFailure of 0 passes the upload's own code through; any other value replaces it.
    // Chunk errors are kGpuErrWeights either way.
    return uploadFailure == 0 ? err : UploadAs(uploadFailure, err);
  }
  const int32_t err = UploadZeros(cache, zeros, bias);
  return uploadFailure == 0 ? err : UploadAs(uploadFailure, err);
}

// Convolution and ConvEltSum chunks.
int32_t LoadConvChunk(const GpuKernelCache* cache, ChunkReader& r, const ConvParams& c, const GpuTensorDesc& in,
                      const GpuTensorDesc& out, bool allowFullDepth, GpuWeightImage* kernel, GpuFloatBuffer* bias) {
  // ConvEltSum passes allowFullDepth as false, so a full-depth kernel is refused there before
  // anything is read.
  if (c.groups == 0 || (!allowFullDepth && c.fullDepth == 1)) return kGpuErrWeights;
  if (!Positive({c.groups, c.kernelH, c.kernelW, in.channels, out.channels})) return kGpuErrWeights;
  const bool fullDepthVector = c.fullDepth == 1 && out.rank == 1;
  const int32_t n = fullDepthVector ? out.width : out.channels;
  if (!GroupsFit(c.groups, in.channels, n)) return kGpuErrWeights;
  uint32_t format;
  if (!r.U32(&format)) return kGpuErrWeights;
  // A dense chunk is the format word, a count and the weights, then a count and the biases if
  // there are any. A 3x3 kernel from 16 to 32 channels in one group with bias takes 4 + 4 + 18432
  // + 4 + 128 = 18572 bytes.
  if (format == 0) {
    const int64_t count = DenseWeightCount(n, c.kernelH, c.kernelW, in.channels, c.groups);
    std::vector<float> w, rows;
    if (count < 0 || !r.CountedFloats(count, &w)) return kGpuErrWeights;
    int32_t rowCount, rowLength;
    if (!ConvKernelRows(c, in, out, w, &rowCount, &rowLength, &rows)) return kGpuErrWeights;
    const int32_t err = UploadKernelImage(cache, rows, rowCount, rowLength, kernel);
    if (err != kGpuOk) return err;
  } else if (format != kGpuNoDenseWeights) {
    return kGpuErrWeights;
  }
  const int64_t biasCount = fullDepthVector ? out.width : out.channels;
  return LoadBias(cache, r, c.biasTerm, biasCount, out.channels, bias, 0);
}

int32_t LoadDeconvChunk(const GpuKernelCache* cache, ChunkReader& r, int32_t variant, DeconvLayerParams* p) {
  const DeconvParams& d = p->deconv;
  if (d.groups == 0) return kGpuErrWeights;
  // Must precede the size computation and DeconvKernelRows, both of which divide by the group
  // count.
  if (!Positive({d.groups, d.kernelH, d.kernelW, p->in.channels, p->out.channels}) ||
      !GroupsFit(d.groups, p->in.channels, p->out.channels)) {
    return kGpuErrWeights;
  }
  uint32_t format;
  if (!r.U32(&format)) return kGpuErrWeights;
  // Only the two format words the format has: a mistyped word is a corrupt
  // chunk, not a chunk without dense weights.
  if (format != 0 && format != kGpuNoDenseWeights) return kGpuErrWeights;
  if (format == 0) {
    const int64_t count = DenseWeightCount(p->out.channels, d.kernelH, d.kernelW, p->in.channels, d.groups);
    std::vector<float> w, rows;
    if (count < 0 || !r.CountedFloats(count, &w)) return kGpuErrWeights;
    int32_t rowCount, rowLength;
    // The layout is a property of the whole description, chosen by header word 0, and not of the
    // single chunk.
    if (!DeconvKernelRows(d, p->in, p->out, variant == kGpuDescVariantDeconvRows, w, &rowCount, &rowLength, &rows)) {
      return kGpuErrWeights;
    }
    const int32_t err = UploadKernelImage(cache, rows, rowCount, rowLength, &p->kernel);
    if (err != kGpuOk) return err;
  }
  return LoadBias(cache, r, d.biasTerm, p->out.channels, p->out.channels, &p->bias, kGpuErrWeights);
}

int32_t LoadInnerProduct(const GpuKernelCache* cache, ChunkReader& r, InnerProductParams* p) {
  const GpuTensorDesc& in = p->in;
  const GpuTensorDesc& out = p->out;
  uint32_t format;
  if (!r.U32(&format)) return kGpuErrWeights;
  int64_t N;
  // Each output value is one row of the kernel image, whatever the output's shape, so N is also
  // the bias count.
  if (!GpuCheckedProduct({out.channels, out.width, out.height}, &N)) return kGpuErrWeights;
  if (format == 0) {
    int64_t K, count;
    if (!Positive({in.channels, in.height, in.width}) || N < 1) return kGpuErrWeights;
    if (!GpuCheckedProduct({in.channels, in.height, in.width}, &K) || !GpuCheckedProduct({N, K}, &count)) {
      return kGpuErrWeights;
    }
    std::vector<float> w;
    if (!r.CountedFloats(count, &w)) return kGpuErrWeights;
    // A rank 1 input is one run padded at its end; otherwise each line of in.width floats is
    // padded by itself. A 2x3x5 input has K = 30, but its lines grow from 5 to 8 floats, so a row
    // is 48 floats.
    const int64_t paddedWidth = RoundUp4(in.width);
    const int64_t length = in.rank == 1 ? RoundUp4(K) : static_cast<int64_t>(in.channels) * in.height * paddedWidth;
    if (length > 0x7FFFFFF || N > 0x7FFFFFF) return kGpuErrWeights;
    std::vector<float> rows(static_cast<size_t>(N * length), 0.0f);
    for (int64_t n = 0; n < N; ++n) {
      const float* src = w.data() + n * K;
      float* row = rows.data() + n * length;
      if (in.rank == 1) {
        std::memcpy(row, src, static_cast<size_t>(K) * 4u);
        continue;
      }
      // Channel and height are walked as one index, because lines of successive channels follow
      // each other in both source and row.
      for (int64_t cy = 0; cy < static_cast<int64_t>(in.channels) * in.height; ++cy) {
        std::memcpy(row + cy * paddedWidth, src + cy * in.width, static_cast<size_t>(in.width) * 4u);
      }
    }
    const int32_t err =
        UploadKernelImage(cache, rows, static_cast<int32_t>(N), static_cast<int32_t>(length), &p->kernel);
    if (err != kGpuOk) return err;
  }
  return LoadBias(cache, r, p->biasTerm, N, out.channels, &p->bias, kGpuErrWeights);
}

// Slope, scale and similar arrays where one value may stand for all channels.
int32_t UploadReplicated(const GpuKernelCache* cache, float value, int32_t n, GpuFloatBuffer* buffer) {
  if (n < 0) return kGpuErrWeights;
  std::vector<float> v;
  // The size comes from the description and is not backed by chunk data, so a failed allocation is
  // turned into an error code here.
  try {
    v.assign(static_cast<size_t>(n), value);
  } catch (const std::bad_alloc&) {
    return kGpuErrWeights;
  }
  const int32_t err = Upload(cache, v, buffer);
  buffer->count = n;
  return err;
}

int32_t LoadRelu(const GpuKernelCache* cache, ChunkReader& r, ReluParams* p) {
  const int32_t channels = p->in.rank == 1 ? p->in.width : (p->in.rank == 3 ? p->in.channels : 0);
  // ReLU chunks carry no count word; the number of stored slopes was set in the record before
  // loading. It is read first because UploadReplicated overwrites slopes.count with the channel
  // count.
  const int32_t count = p->slopes.count;
  std::vector<float> v;
  if ((p->reluType == 0 || p->reluType == 3) && count == 1) {
    // The stored value is not used by these types, but it has to be read, or the next layer's
    // chunk would start four bytes early.
    if (!r.Floats(1, &v)) return kGpuErrWeights;
    return UploadZeros(cache, channels, &p->slopes);
  }
  if (p->reluType == 1 && count == 1) {
    if (!r.Floats(1, &v)) return kGpuErrWeights;
    return UploadReplicated(cache, v[0], channels, &p->slopes);
  }
  if (p->reluType == 2 && count == channels) {
    if (!r.Floats(count, &v)) return kGpuErrWeights;
    return Upload(cache, v, &p->slopes);
  }
  return kGpuErrWeights;
}

int32_t LoadPriorBox(const GpuKernelCache* cache, ChunkReader& r, PriorBoxLayerParams* p) {
  // The list order is the order in the chunk. Each array has a count word even when it is empty;
  // an empty one is then skipped without an upload.
  for (GpuFloatBuffer* b : {&p->minSizes, &p->maxSizes, &p->aspectRatios}) {
    std::vector<float> v;
    if (!r.CountedFloats(b->count, &v)) return kGpuErrWeights;
    if (v.empty()) continue;
    const int32_t err = Upload(cache, v, b);
    if (err != kGpuOk) return err;
  }
  return kGpuOk;
}

int32_t LoadInput(const GpuKernelCache* cache, const GpuNet* net, const GpuNetInputDesc* inputs, int32_t inputCount,
                  InputLayerParams* p) {
  // Input layers take their values from the host and read nothing from the blob, so they do not
  // move the offset.
  if (p->meanMode != 0) return kGpuOk;
  const int32_t match = GpuNetMatchInput(net, GpuBlobOf(p->out.packedId), inputCount, inputs);
  if (match < 0) return kGpuErrBadNetwork;
  const GpuNetInputDesc& in = inputs[match];
  const int32_t n = p->out.channels;
  // The channel count comes from the description, the arrays from the host:
  // a description with more channels than the host gave values for is refused
  // rather than read past them.
  if ((p->subtractMean == 1 && in.means != nullptr && in.meanCount < n) ||
      (p->applyScale == 1 && in.scales != nullptr && in.scaleCount < n)) {
    return kGpuErrBadNetwork;
  }
  if (p->subtractMean == 1 && GpuUploadFloatBuffer(cache, in.means, n, &p->means) != kGpuOk) {
    return kGpuErrHostMemory;
  }
  if (p->applyScale == 1 && GpuUploadFloatBuffer(cache, in.scales, n, &p->scales) != kGpuOk) {
    return kGpuErrHostMemory;
  }
  return kGpuOk;
}

int32_t LoadLayer(const GpuKernelCache* cache, ChunkReader& r, const GpuNet* net, const GpuNetInputDesc* inputs,
                  int32_t inputCount, GpuLayerRecord* layer) {
  std::vector<float> v;
  switch (layer->type) {
    case kLayerBatchNorm: {
      auto* p = static_cast<BatchNormParams*>(layer->params);
      // A rank 1 input keeps its channels in the width.
      const int64_t n = p->in.rank == 1 ? p->in.width : p->in.channels;
      uint32_t count;
      if (!r.U32(&count) || static_cast<int64_t>(count) != n) return kGpuErrHostMemory;
      if (!r.Floats(n, &v)) return kGpuErrWeights;
      // The chunk stores arrayB before arrayA; swapping the two reads would exchange the arrays
      // without any error, as both have n values.
      if (Upload(cache, v, &p->arrayB) != kGpuOk) return kGpuErrHostMemory;
      if (!r.U32(&count) || static_cast<int64_t>(count) != n) return kGpuErrHostMemory;
      if (!r.Floats(n, &v)) return kGpuErrWeights;
      return UploadAs(kGpuErrHostMemory, Upload(cache, v, &p->arrayA));
    }
    case kLayerConvolution: {
      auto* p = static_cast<ConvLayerParams*>(layer->params);
      return LoadConvChunk(cache, r, p->conv, p->in, p->out, true, &p->kernel, &p->bias);
    }
    case kLayerConvEltSum: {
      auto* p = static_cast<ConvEltSumParams*>(layer->params);
      return LoadConvChunk(cache, r, p->conv, p->in, p->out, false, &p->kernel, &p->bias);
    }
    case kLayerDeconvolution:
      return LoadDeconvChunk(cache, r, net->context->headerWords[0], static_cast<DeconvLayerParams*>(layer->params));
    case kLayerEltwise: {
      auto* p = static_cast<EltwiseParams*>(layer->params);
      // Only operation 1 has a chunk; for the others even a count word would belong to the next
      // layer.
      if (p->operation != 1) return kGpuOk;
      uint32_t count;
      if (!r.U32(&count)) return kGpuErrWeights;
      if (count == 0) {
        // A count of 0 is valid and means no coefficients. The null pointer this leaves is also
        // what ReleaseLayer can pass to free.
        std::memset(&p->coeffs, 0, sizeof p->coeffs);
        return kGpuOk;
      }
      if (static_cast<int64_t>(count) != layer->inputCount || !r.Floats(count, &v)) {
        return kGpuErrWeights;
      }
      // Coefficients stay in host memory, owned by the record and freed in ReleaseLayer. The count
      // is at least 1 here, so a null result means the allocation failed.
      p->coeffs.coefficients = static_cast<float*>(std::malloc(v.size() * sizeof(float)));
      if (p->coeffs.coefficients == nullptr) return kGpuErrWeights;
      std::memcpy(p->coeffs.coefficients, v.data(), v.size() * sizeof(float));
      return kGpuOk;
    }
    case kLayerInnerProduct:
      return LoadInnerProduct(cache, r, static_cast<InnerProductParams*>(layer->params));
    case kLayerReLU:
      return LoadRelu(cache, r, static_cast<ReluParams*>(layer->params));
    case kLayerInput:
      return LoadInput(cache, net, inputs, inputCount, static_cast<InputLayerParams*>(layer->params));
    case kLayerScale: {
      auto* p = static_cast<ScaleParams*>(layer->params);
      if (!r.CountedFloats(p->in.channels, &v)) return kGpuErrWeights;
      if (Upload(cache, v, &p->scale) != kGpuOk) return kGpuErrHostMemory;
      return LoadBias(cache, r, p->biasTerm, p->out.channels, p->out.channels, &p->bias, kGpuErrHostMemory);
    }
    case kLayerUpsample: {
      auto* p = static_cast<UpsampleParams*>(layer->params);
      if (!r.CountedFloats(p->scales.count, &v)) return kGpuErrWeights;
      return Upload(cache, v, &p->scales);
    }
    case kLayerNormalize: {
      auto* p = static_cast<NormalizeParams*>(layer->params);
      const int32_t channels = p->in.channels;
      // A shared scale is stored once and spread over the channels, so the buffer has one value
      // per channel in both cases.
      if (p->channelShared == 1) {
        if (!r.CountedFloats(1, &v)) return kGpuErrWeights;
        return UploadReplicated(cache, v[0], channels, &p->scale);
      }
      if (p->channelShared != 0 || !r.CountedFloats(channels, &v)) return kGpuErrWeights;
      return Upload(cache, v, &p->scale);
    }
    case kLayerPriorBox:
      return LoadPriorBox(cache, r, static_cast<PriorBoxLayerParams*>(layer->params));
    case kLayerInstanceNorm: {
      auto* p = static_cast<InstanceNormParams*>(layer->params);
      if (!r.CountedFloats(p->in.channels, &v)) return kGpuErrWeights;
      if (Upload(cache, v, &p->scale) != kGpuOk) return kGpuErrHostMemory;
      // The shift array sits between scale and mean and exists only when affine is 1. Reading it
      // by mistake would take the mean's words instead.
      if (p->affine == 1) {
        if (!r.CountedFloats(p->out.channels, &v)) return kGpuErrWeights;
        if (Upload(cache, v, &p->shift) != kGpuOk) return kGpuErrHostMemory;
      }
      if (!r.CountedFloats(p->in.channels, &v)) return kGpuErrWeights;
      if (Upload(cache, v, &p->mean) != kGpuOk) return kGpuErrHostMemory;
      if (!r.CountedFloats(p->in.channels, &v)) return kGpuErrWeights;
      return UploadAs(kGpuErrHostMemory, Upload(cache, v, &p->variance));
    }
    case kLayerMVN: {
      auto* p = static_cast<MvnParams*>(layer->params);
      // Nothing is read from the blob: these buffers are only created with one entry per channel.
      if (UploadZeros(cache, p->in.channels, &p->mean) != kGpuOk) return kGpuErrHostMemory;
      return UploadAs(kGpuErrHostMemory, UploadZeros(cache, p->in.channels, &p->variance));
    }
    default:
      return kGpuOk;  // a type without weights consumes nothing
  }
}

void ReleaseImage(GpuWeightImage* image) {
  ClReleaseMemChecked(image->image);
  image->image = nullptr;
}

// Mirrors LoadLayer: a buffer or image that a layer type gains there has to be released here as
// well. The cast relies on type and params agreeing. The parameter block itself is not freed.
void ReleaseLayer(GpuLayerRecord* layer) {
  void* params = layer->params;
  switch (layer->type) {
    case kLayerBatchNorm: {
      auto* p = static_cast<BatchNormParams*>(params);
      GpuReleaseFloatBuffer(&p->arrayA);
      GpuReleaseFloatBuffer(&p->arrayB);
      break;
    }
    case kLayerConvolution: {
      auto* p = static_cast<ConvLayerParams*>(params);
      ReleaseImage(&p->kernel);
      GpuReleaseFloatBuffer(&p->bias);
      break;
    }
    case kLayerConvEltSum: {
      auto* p = static_cast<ConvEltSumParams*>(params);
      ReleaseImage(&p->kernel);
      GpuReleaseFloatBuffer(&p->bias);
      break;
    }
    case kLayerDeconvolution: {
      auto* p = static_cast<DeconvLayerParams*>(params);
      ReleaseImage(&p->kernel);
      GpuReleaseFloatBuffer(&p->bias);
      break;
    }
    case kLayerInnerProduct: {
      auto* p = static_cast<InnerProductParams*>(params);
      ReleaseImage(&p->kernel);
      GpuReleaseFloatBuffer(&p->bias);
      break;
    }
    case kLayerEltwise: {
      auto* p = static_cast<EltwiseParams*>(params);
      std::free(p->coeffs.coefficients);
      p->coeffs.coefficients = nullptr;
      break;
    }
    case kLayerReLU:
      GpuReleaseFloatBuffer(&static_cast<ReluParams*>(params)->slopes);
      break;
    case kLayerInput: {
      auto* p = static_cast<InputLayerParams*>(params);
      GpuReleaseFloatBuffer(&p->means);
      GpuReleaseFloatBuffer(&p->scales);
      break;
    }
    case kLayerScale: {
      auto* p = static_cast<ScaleParams*>(params);
      GpuReleaseFloatBuffer(&p->scale);
      GpuReleaseFloatBuffer(&p->bias);
      break;
    }
    case kLayerUpsample:
      GpuReleaseFloatBuffer(&static_cast<UpsampleParams*>(params)->scales);
      break;
    case kLayerNormalize:
      GpuReleaseFloatBuffer(&static_cast<NormalizeParams*>(params)->scale);
      break;
    case kLayerPriorBox: {
      auto* p = static_cast<PriorBoxLayerParams*>(params);
      GpuReleaseFloatBuffer(&p->minSizes);
      GpuReleaseFloatBuffer(&p->maxSizes);
      GpuReleaseFloatBuffer(&p->aspectRatios);
      break;
    }
    case kLayerInstanceNorm: {
      auto* p = static_cast<InstanceNormParams*>(params);
      for (GpuFloatBuffer* b : {&p->scale, &p->shift, &p->mean, &p->variance}) {
        GpuReleaseFloatBuffer(b);
      }
      break;
    }
    case kLayerMVN: {
      auto* p = static_cast<MvnParams*>(params);
      GpuReleaseFloatBuffer(&p->mean);
      GpuReleaseFloatBuffer(&p->variance);
      break;
    }
    case kLayerDetectionOutput:
      // This type loads nothing from the weights; its host data is set up elsewhere but released
      // along with the other layers.
      DetectionOutputReleaseHost(static_cast<DetectionOutputLayerParams*>(params));
      break;
    default:
      break;
  }
}

}  // namespace

int32_t GpuNetLoadWeights(const GpuKernelCache* cache, const uint8_t* weights, uint32_t weightBytes,
                          const GpuNetInputDesc* inputs, int32_t inputCount, GpuNet* net) {
  size_t offset = 0;
  for (int32_t i = 0; i < net->layerCount; ++i) {
    GpuLayerRecord* layer = &net->layers[i];
    // Skipping a slot leaves the offset alone, so an empty slot must have no chunk in the blob.
    if (layer->params == nullptr) continue;  // an empty slot
    ChunkReader r(weights, weightBytes, offset);
    const int32_t err = LoadLayer(cache, r, net, inputs, inputCount, layer);
    if (err != kGpuOk) return err;
    // The only link between chunks. A layer that reads one word too many or too few shifts all
    // that follow, which may show up only as a count mismatch in a later layer.
    offset += r.consumed();
  }
  return kGpuOk;
}

// Also usable after a load that failed partway, since it visits every slot that has parameters,
// loaded or not. The layer array and parameter blocks remain for the caller.
void GpuNetReleaseLayers(GpuNet* net) {
  if (net->layers == nullptr) return;
  for (int32_t i = 0; i < net->layerCount; ++i) {
    if (net->layers[i].params != nullptr) ReleaseLayer(&net->layers[i]);
  }
}
