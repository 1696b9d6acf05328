/*
 * Blurs by scattering: a source pixel spreads its weighted value over a disc sized by the level
 * map and mask, and an output mean is the summed values over the summed weights.
 * RenderBokehScatterMats checks the images and picks renderYuv or renderBgr. Both derive disc
 * levels and weights, write only the start and end marks of disc rows into zeroed, padded
 * accumulators, then turn marks into sums with a left-to-right pass per row. The YUV route may
 * scatter strips in parallel into two accumulator sets, which must be merged before normalizing.
 */
#include "refine/scatter/disc_scatter.h"

#include <algorithm>

#include "platform/nu_mem.h"
#include "qvx/error.h"
#include "qvx/parallel.h"
#include "qvx/row_stripes.h"
#include "qvx/types.h"
#include "refine/scatter/scatter_discs.h"
#include "taskpool/banded_run.h"

using qvx::Mat;

namespace {

constexpr int32_t kWeightThreshold = 5;
constexpr int32_t kStrips = 4;
constexpr int32_t kPixelsPerStripe = 65536;
constexpr int32_t kBgrMaxBorder = 30;
// Disc 0's end mark lies two columns right of the pixel.
constexpr int32_t kBgrMinBorder = 2;
// Value accumulators hold signed 64-bit sums (8-byte cells). A pixel's value
// is at most 255 x 65025, and an element collects the span starts of every
// pixel whose disc row begins there: with the largest weights and discs that
// is far past 32 bits.
const int32_t kValue1 = QVX_MAKETYPE(QVX_64F, 1);
const int32_t kValue2 = QVX_MAKETYPE(QVX_64F, 2);
const int32_t kValue3 = QVX_MAKETYPE(QVX_64F, 3);

// Weight accumulators stay 32-bit: an element takes at most one span start or
// end from each pixel within 51 columns and 101 rows of it, at most 65025
// each, which stays below 2^31. The adds wrap like the hardware's all the
// same, so that no input can make them undefined.
inline void addWrapped(int32_t* p, int32_t v) {
  *p = static_cast<int32_t>(static_cast<uint32_t>(*p) + static_cast<uint32_t>(v));
}

// Stripes for a loop over n pixels, limited by threads and rows. From 65536 pixels on, there is
// one stripe per full 65536: 1000 x 1000 with 8 threads gives 15, cut to 8.
int32_t stripeCount(int32_t rows, int64_t n) {
  const int32_t t = qvx::getNumThreads();
  if (t < 2) return 1;
  int64_t s = n < kPixelsPerStripe ? rows : std::min<int64_t>(rows, n / kPixelsPerStripe);
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(s, t)));
}

// Wraps plane 0 with the pixel type that the format code selects. An unlisted format gives an
// empty Mat, which needs its own test, because sameSize lets an empty one pass.
Mat wrapPlane0(const ImageDescriptor* d) {
  int32_t type;
  switch (d->format) {
    case 0x201:
      type = QVX_8UC3;
      break;
    case 0x302:
      type = QVX_8UC4;
      break;
    case 0x604:
    case 0x701:
    case 0x801:
    case 0x802:
      type = QVX_8UC1;
      break;
    case 0xC02:
      type = QVX_16UC1;
      break;
    default:
      return Mat();
  }
  return Mat(d->height, d->width, type, d->plane[0], d->pitch[0]);
}

// The scatter only adds, so all four planes must start at zero. Chroma planes are half the size
// but keep the full luma pad on each side, the layout BuildDiscOffsets assumes for its chroma
// stride.
struct Accumulators {
  Mat lumaValue, lumaWeight, chromaValue, chromaWeight;
  Accumulators(int32_t h, int32_t w, int32_t pad)
      : lumaValue(h + 2 * pad, w + 2 * pad, kValue1),
        lumaWeight(h + 2 * pad, w + 2 * pad, QVX_32SC1),
        chromaValue((h >> 1) + 2 * pad, (w >> 1) + 2 * pad, kValue2),
        chromaWeight((h >> 1) + 2 * pad, (w >> 1) + 2 * pad, QVX_32SC1) {
    lumaValue.fillBytes(0);
    lumaWeight.fillBytes(0);
    chromaValue.fillBytes(0);
    chromaWeight.fillBytes(0);
  }
};

// Rows count in the source plane's own units. Tasks running at once may share value and weight
// only if their discs cannot touch the same rows.
struct ScatterStrip {
  int32_t index;
  const Mat* source;
  const Mat* scatterWeight;
  const Mat* discLevel;
  const int32_t* const* offsets;
  int32_t pad;
  int32_t threshold;
  Mat* value;
  Mat* weight;
  int32_t rowBegin;
  int32_t rowEnd;
};

// One pixel's disc on the running-sum accumulators: each span row adds the
// pixel's C weighted values and its weight at the span's start and takes them
// off one past its end. p is the pixel's accumulator index, stepped by the
// level's row offsets; value holds C interleaved sums per index.
template <int C>
void ScatterDisc(int64_t* value, int32_t* weight, ptrdiff_t p, int32_t level, const int32_t* off, const int32_t (&v)[C],
                 int32_t w) {
  const DiscSpan* spans = DiscSpans(level);
  for (int32_t i = 0; i < DiscRowCount[level]; ++i) {
    // The offsets are steps from one span start to the next, so p must be carried through the rows
    // in order. A span of length 3 starting at column 7 with weight 10 adds 10 at column 7 and
    // takes 10 off at column 10; the later running sum is then 10 at columns 7, 8 and 9.
    p += off[i];
    const ptrdiff_t q = p + spans[i].length;
    for (int32_t c = 0; c < C; ++c) {
      value[C * p + c] += v[c];
      value[C * q + c] -= v[c];
    }
    addWrapped(weight + p, w);
    addWrapped(weight + q, -w);
  }
}

void DiscScatterYTask(void* arg) {
  const ScatterStrip& s = *static_cast<const ScatterStrip*>(arg);
  int64_t* value = s.value->ptr<int64_t>(0);
  int32_t* weight = s.weight->ptr<int32_t>(0);
  const int32_t stride = s.value->cols;
  for (int32_t y = s.rowBegin; y < s.rowEnd; ++y) {
    const uint8_t* src = s.source->ptr(y);
    const uint16_t* ws = s.scatterWeight->ptr<uint16_t>(y);
    const uint8_t* ls = s.discLevel->ptr(y);
    for (int32_t x = 0; x < s.source->cols; ++x) {
      const int32_t w = ws[x];
      if (w <= s.threshold) continue;
      const int32_t level = ls[x];
      const int32_t v[1] = {src[x] * w};
      // The pad shifts the pixel inward, so discs near an edge write to the accumulator's margin
      // rather than outside the buffer.
      ScatterDisc(value, weight, static_cast<ptrdiff_t>(y + s.pad) * stride + x + s.pad, level, s.offsets[level], v, w);
    }
  }
}

// Takes weight and level from the luma position (2x, 2y) and maps the level through
// ChromaDiscLevel to the disc for the half-size plane. The stride counts accumulator positions;
// ScatterDisc multiplies by C to reach the two chroma sums, which share one weight.
void DiscScatterUVTask(void* arg) {
  const ScatterStrip& s = *static_cast<const ScatterStrip*>(arg);
  int64_t* value = s.value->ptr<int64_t>(0);
  int32_t* weight = s.weight->ptr<int32_t>(0);
  const int32_t stride = s.weight->cols;
  for (int32_t y = s.rowBegin; y < s.rowEnd; ++y) {
    const uint8_t* src = s.source->ptr(y);
    const uint16_t* ws = s.scatterWeight->ptr<uint16_t>(2 * y);
    const uint8_t* ls = s.discLevel->ptr(2 * y);
    for (int32_t x = 0; x < s.source->cols; ++x) {
      const int32_t w = ws[2 * x];
      if (w <= s.threshold) continue;
      const int32_t level = ChromaDiscLevel[ls[2 * x]];
      const int32_t uv[2] = {src[2 * x] * w, src[2 * x + 1] * w};
      ScatterDisc(value, weight, static_cast<ptrdiff_t>(y + s.pad) * stride + x + s.pad, level, s.offsets[level], uv,
                  w);
    }
  }
}

struct MergeBand {
  const Mat* srcValue;
  const Mat* srcWeight;
  Mat* dstValue;
  Mat* dstWeight;
  int32_t channels;
  int32_t rowBegin;
  int32_t rowEnd;
};

// Start and end marks are plain sums, so adding two sets before the running sum gives the same
// result as scattering into one. Bands write separate rows and may run at once.
void AccumulatorMergeTask(void* arg) {
  const MergeBand& m = *static_cast<const MergeBand*>(arg);
  for (int32_t y = m.rowBegin; y < m.rowEnd; ++y) {
    if (m.channels >= 1) {
      const int64_t* s = m.srcValue->ptr<int64_t>(y);
      int64_t* d = m.dstValue->ptr<int64_t>(y);
      const int32_t n = m.dstValue->cols * m.channels;
      for (int32_t i = 0; i < n; ++i) d[i] += s[i];
    }
    const int32_t* s = m.srcWeight->ptr<int32_t>(y);
    int32_t* d = m.dstWeight->ptr<int32_t>(y);
    for (int32_t i = 0; i < m.dstWeight->cols; ++i) addWrapped(d + i, s[i]);
  }
}

// Adding 255 before the shift returns old exactly when mean equals old: 100 x 255 + 255 = 25755,
// and 25755 >> 8 = 100. With mean 200, a 128 and old 100 it is 38555 >> 8 = 150.
inline uint8_t blendByMask(int32_t mean, int32_t a, uint8_t old) {
  return static_cast<uint8_t>((mean * a + (255 - a) * old + 255) >> 8);
}

// The mean of one YUV accumulator position, low 8 bits.
inline int32_t meanOf(int64_t sv, int64_t sw) { return static_cast<int32_t>(static_cast<uint8_t>(sw ? sv / sw : sv)); }

// Each row starts its sums afresh, so stripes of rows are independent, but the accumulators must
// hold every disc before any row is read.
struct YuvNormalize {
  const Accumulators* acc;
  const Mat* mask;
  Mat* outY;
  Mat* outUV;
  int32_t pad;
  bool blend;

  void rows(int32_t begin, int32_t end) const {
    const int32_t h = outY->rows, w = outY->cols;
    for (int32_t y = begin; y < end; ++y) {
      const int64_t* v = acc->lumaValue.ptr<int64_t>(y + pad);
      const int32_t* wt = acc->lumaWeight.ptr<int32_t>(y + pad);
      uint8_t* o = outY->ptr(y);
      const uint8_t* m = mask->ptr(y);
      int64_t sv = 0, sw = 0;
      for (int32_t c = 0; c < w + pad; ++c) {
        sv += v[c];
        sw += wt[c];
        // The left margin is summed but not output, since discs of pixels near the left edge open
        // there and their starts would otherwise be missing.
        if (c < pad) continue;
        const int32_t x = c - pad;
        put(o + x, meanOf(sv, sw), m[x]);
      }
      // Chroma row y is made in the same turn as luma row y, so a call for rows 0 to h covers both
      // planes and no two stripes write the same chroma row.
      if (y >= (h >> 1)) continue;
      const int64_t* cv = acc->chromaValue.ptr<int64_t>(y + pad);
      const int32_t* cw = acc->chromaWeight.ptr<int32_t>(y + pad);
      uint8_t* co = outUV->ptr(y);
      const uint8_t* cm = mask->ptr(2 * y);
      int64_t su = 0, sv2 = 0, sw2 = 0;
      for (int32_t c = 0; c < (w >> 1) + pad; ++c) {
        su += cv[2 * c];
        sv2 += cv[2 * c + 1];
        sw2 += cw[c];
        if (c < pad) continue;
        const int32_t x = c - pad;
        put(co + 2 * x, meanOf(su, sw2), cm[2 * x]);
        put(co + 2 * x + 1, meanOf(sv2, sw2), cm[2 * x]);
      }
    }
  }

  // With blend off the mean is stored whatever the mask says. With it on, 255 replaces the sample,
  // 6 to 254 mixes the mean with what *o already holds, and 5 or less leaves *o, so the source
  // must have been copied to the output first.
  void put(uint8_t* o, int32_t mean, int32_t a) const {
    if (!blend || a == 255) {
      *o = static_cast<uint8_t>(mean);
    } else if (a > kWeightThreshold) {
      *o = blendByMask(mean, a, *o);
    }
  }
};

void NormalizeYuvStripe(const YuvNormalize& n, int32_t begin, int32_t end) { n.rows(begin, end); }

void collectOffsets(const std::vector<std::vector<int32_t>>& list, const int32_t* out[kDiscLevelCount]) {
  for (int32_t l = 0; l < kDiscLevelCount; ++l) out[l] = list[l].data();
}

// ScatterDisc reads DiscRowCount[level] offsets without a check of its own, so each list must have
// exactly that length.
bool tablesFit(const DiscOffsetTables* t) {
  if (t->luma.size() != kDiscLevelCount || t->chroma.size() != kDiscLevelCount) return false;
  for (int32_t l = 0; l < kDiscLevelCount; ++l) {
    if (t->luma[l].size() != static_cast<size_t>(DiscRowCount[l]) ||
        t->chroma[l].size() != static_cast<size_t>(DiscRowCount[l]))
      return false;
  }
  return true;
}

bool sameSize(const Mat& m, int32_t h, int32_t w) { return m.empty() || (m.rows == h && m.cols == w); }

// With directOutput the mask no longer limits where output is written, though it still scales the
// disc levels and weights.
int32_t renderYuv(DiscOffsetTables* tables, TaskPool* pool, const ImageDescriptor* src, const Mat& mask,
                  const Mat& level, const Mat& weight, int32_t maxLevel, ImageDescriptor* out, int32_t directOutput) {
  const int32_t h = src->height, w = src->width;
  const bool i420 = src->format == 0x601;
  Mat y(h, w, QVX_8UC1, src->plane[0], src->pitch[0]);
  Mat outY(h, w, QVX_8UC1, out->plane[0], out->pitch[0]);
  Mat uv, outUV;
  // I420 keeps its chroma in two planes, so they are interleaved into a work image and the result
  // is split again at the end; scatter and normalize then handle a single chroma layout.
  if (i420) {
    uv.create(h >> 1, w >> 1, QVX_8UC2);
    outUV.create(h >> 1, w >> 1, QVX_8UC2);
    for (int32_t r = 0; r < uv.rows; ++r) {
      uint8_t* d = uv.ptr(r);
      const uint8_t* u = src->plane[1] + static_cast<ptrdiff_t>(r) * src->pitch[1];
      const uint8_t* v = src->plane[2] + static_cast<ptrdiff_t>(r) * src->pitch[2];
      for (int32_t x = 0; x < uv.cols; ++x) {
        d[2 * x] = u[x];
        d[2 * x + 1] = v[x];
      }
    }
  } else {
    uv = Mat(h >> 1, w >> 1, QVX_8UC2, src->plane[1], src->pitch[1]);
    outUV = Mat(h >> 1, w >> 1, QVX_8UC2, out->plane[1], out->pitch[1]);
  }
  const Mat& imgSrcY = y;
  const Mat& imgSrcUV = uv;
  const Mat& depth = level;
  QVX_ASSERT(1065, !imgSrcY.empty() && QVX_8UC1 == imgSrcY.type());
  QVX_ASSERT(1066, !imgSrcUV.empty() && QVX_8UC2 == imgSrcUV.type());
  QVX_ASSERT(1067, !mask.empty() && QVX_8UC1 == mask.type());
  if (!depth.empty()) QVX_ASSERT(1069, QVX_8UC1 == depth.type());
  // Blending reads the output as its background, so the source goes there first. Direct output
  // overwrites every sample and needs no copy.
  if (!directOutput) {
    y.copyTo(outY);
    uv.copyTo(outUV);
  }
  const int32_t pad = DiscPadding[maxLevel];
  // A strip has at least twice h >> 3 rows, so this test keeps strips two apart clear of each
  // other's discs. With pad 20 and h 200, strip 0 ends at row 49 and reaches row 69, while strip 2
  // starts at row 100 and reaches back to row 80. The chroma test does the same with the half
  // height and the chroma disc's padding.
  const bool strips = pool && (h >> 3) > pad && ((h >> 1) >> 3) > DiscPadding[ChromaDiscLevel[maxLevel]];
  Accumulators a(h, w, pad);
  Accumulators b(strips ? h : 0, strips ? w : 0, strips ? pad : 0);
  Mat discLevel, scatterWeight;
  ComputeDiscLevelAndWeight(level, mask, weight.cols, weight.step, weight.data, h, w, maxLevel, discLevel,
                            scatterWeight);
  const int32_t* lumaOffsets[kDiscLevelCount];
  const int32_t* chromaOffsets[kDiscLevelCount];
  collectOffsets(tables->luma, lumaOffsets);
  collectOffsets(tables->chroma, chromaOffsets);
  ScatterStrip lumaPass{
      0, &y, &scatterWeight, &discLevel, lumaOffsets, pad, kWeightThreshold, &a.lumaValue, &a.lumaWeight, 0, h};
  ScatterStrip chromaPass{
      0, &uv,   &scatterWeight, &discLevel, chromaOffsets, pad, kWeightThreshold, &a.chromaValue, &a.chromaWeight,
      0, h >> 1};
  YuvNormalize norm{&a, &mask, &outY, &outUV, pad, directOutput == 0};
  if (!strips) {
    DiscScatterYTask(&lumaPass);
    DiscScatterUVTask(&chromaPass);
    NormalizeYuvStripe(norm, 0, h);
  } else {
    // The last strip takes the rows left over: h = 203 gives luma bounds 0, 50, 100, 150, 203 and
    // chroma bounds 0, 25, 50, 75, 101.
    const int32_t q = h >> 2;
    const int32_t lumaBounds[kStrips + 1] = {0, q, 2 * q, 3 * q, h};
    const int32_t chromaBounds[kStrips + 1] = {0, q >> 1, (2 * q) >> 1, (3 * q) >> 1, h >> 1};
    struct Pass {
      void (*task)(void*);
      ScatterStrip common;
      const int32_t* bounds;
      bool chroma;
    } passes[2] = {{DiscScatterYTask, lumaPass, lumaBounds, false},
                   {DiscScatterUVTask, chromaPass, chromaBounds, true}};
    for (const Pass& pass : passes) {
      struct Block {
        ScatterStrip strips[kStrips];
        int32_t ids[kStrips];
      };
      Block* block = static_cast<Block*>(NuMemAlloc(nullptr, sizeof(Block)));
      Block local;
      Block* use = block ? block : &local;
      for (int32_t i = 0; i < kStrips; ++i) {
        ScatterStrip& s = use->strips[i];
        s = pass.common;
        s.index = i;
        // Neighbouring strips write overlapping rows near their border, so odd strips use b and
        // even strips use a.
        Accumulators& set = (i & 1) ? b : a;
        s.value = pass.chroma ? &set.chromaValue : &set.lumaValue;
        s.weight = pass.chroma ? &set.chromaWeight : &set.lumaWeight;
        s.rowBegin = pass.bounds[i];
        s.rowEnd = pass.bounds[i + 1];
      }
      // Strips two apart share an accumulator set but lie more than a disc
      // reach apart, so any strips may run at once. Without the record block
      // every strip runs here.
      RunBandTasks(block ? pool : nullptr, pass.task, use->strips, kStrips, use->ids);
      NuMemFree(nullptr, block);
    }
    // Normalizing reads only a, so b's marks have to be added before it starts.
    MergeAccumulators(pool, b.lumaValue, b.lumaWeight, a.lumaValue, a.lumaWeight, 1);
    MergeAccumulators(pool, b.chromaValue, b.chromaWeight, a.chromaValue, a.chromaWeight, 2);
    qvx::forEachRowRange(h, std::min({h, kStrips, qvx::getNumThreads()}),
                         [&](int32_t begin, int32_t end) { NormalizeYuvStripe(norm, begin, end); });
  }
  if (i420) {
    for (int32_t r = 0; r < outUV.rows; ++r) {
      const uint8_t* s = outUV.ptr(r);
      uint8_t* u = out->plane[1] + static_cast<ptrdiff_t>(r) * out->pitch[1];
      uint8_t* v = out->plane[2] + static_cast<ptrdiff_t>(r) * out->pitch[2];
      for (int32_t x = 0; x < outUV.cols; ++x) {
        u[x] = s[2 * x];
        v[x] = s[2 * x + 1];
      }
    }
  }
  return 0;
}

// Unlike renderYuv, it copies the source every time, places spans by their dy and dxStart instead
// of offset tables, and treats level L as disc L - 1, with level 0 scattering nothing.
int32_t renderBgr(const ImageDescriptor* src, const Mat& mask, const Mat& level, const Mat& weight, int32_t maxLevel,
                  ImageDescriptor* out) {
  const Mat imgSrc(src->height, src->width, QVX_8UC3, src->plane[0], src->pitch[0]);
  Mat dst = wrapPlane0(out);
  QVX_ASSERT(896, !imgSrc.empty() && QVX_8UC3 == imgSrc.type());
  QVX_ASSERT(897, !mask.empty() && QVX_8UC1 == mask.type());
  imgSrc.copyTo(dst);
  const int32_t h = imgSrc.rows, w = imgSrc.cols;
  // maxLevel 0 is handled as 1 and anything above 30 as 30. The clamped value also scales the
  // levels, so the largest disc used is m - 1.
  const int32_t m = std::clamp(maxLevel, 1, kBgrMaxBorder);
  const int32_t border = std::max(m, kBgrMinBorder);
  Mat value(h + 2 * border, w + 2 * border, kValue3);
  Mat weightAcc(h + 2 * border, w + 2 * border, QVX_32SC1);
  value.fillBytes(0);
  weightAcc.fillBytes(0);
  Mat discLevel, scatterWeight;
  ComputeDiscLevelAndWeight(level, mask, weight.cols, weight.step, weight.data, h, w, m, discLevel, scatterWeight);
  // Neighbouring rows' discs overlap in the one accumulator set, so the scatter
  // runs as one pass on the calling thread.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = imgSrc.ptr(y);
    const uint8_t* ls = discLevel.ptr(y);
    const uint16_t* ws = scatterWeight.ptr<uint16_t>(y);
    for (int32_t x = 0; x < w; ++x) {
      if (ls[x] < 1) continue;
      const int32_t disc = ls[x] - 1;
      const int32_t wt = ws[x];
      const int32_t c[3] = {s[3 * x] * wt, s[3 * x + 1] * wt, s[3 * x + 2] * wt};
      const DiscSpan* spans = DiscSpans(disc);
      for (int32_t i = 0; i < DiscRowCount[disc]; ++i) {
        const int32_t row = y + border + spans[i].dy;
        const int32_t col = x + border + spans[i].dxStart;
        int64_t* vr = value.ptr<int64_t>(row);
        int32_t* wr = weightAcc.ptr<int32_t>(row);
        const int32_t endCol = col + spans[i].length;
        for (int32_t k = 0; k < 3; ++k) {
          vr[3 * col + k] += c[k];
          vr[3 * endCol + k] -= c[k];
        }
        addWrapped(wr + col, wt);
        addWrapped(wr + endCol, -wt);
      }
    }
  }
  qvx::forEachRowRange(h, stripeCount(h, static_cast<int64_t>(h) * w), [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      const int64_t* vr = value.ptr<int64_t>(y + border);
      const int32_t* wr = weightAcc.ptr<int32_t>(y + border);
      const uint8_t* mr = mask.ptr(y);
      uint8_t* o = dst.ptr(y);
      int64_t sv[3] = {0, 0, 0}, sw = 0;
      for (int32_t col = 0; col < w + border; ++col) {
        for (int32_t k = 0; k < 3; ++k) sv[k] += vr[3 * col + k];
        sw += wr[col];
        if (col < border) continue;
        const int32_t x = col - border;
        const int32_t a = mr[x];
        // The skip must come after the sums are updated, because a column with mask 0 may still
        // hold marks that later columns need.
        if (a == 0) continue;
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t mean = meanOf(sv[k], sw);
          o[3 * x + k] = a == 255 ? static_cast<uint8_t>(mean) : blendByMask(mean, a, o[3 * x + k]);
        }
      }
    }
  });
  return 0;
}

}  // namespace

// Each list holds the step to the first span start and then the steps between starts. With stride
// 100, spans starting at (dy -1, dx 0) and (dy 0, dx -1) give -100 and 99, which lands at -1. Both
// strides must equal the accumulator widths in renderYuv, so the tables need rebuilding when the
// image width or the padding of maxLevel changes.
void BuildDiscOffsets(int32_t width, int32_t maxLevel, DiscOffsetTables* tables) {
  const int32_t pad = DiscPadding[std::clamp(maxLevel, 0, kDiscLevelCount - 1)];
  const int32_t strides[2] = {width + 2 * pad, (width >> 1) + 2 * pad};
  std::vector<std::vector<int32_t>>* lists[2] = {&tables->luma, &tables->chroma};
  for (int32_t k = 0; k < 2; ++k) {
    lists[k]->assign(kDiscLevelCount, {});
    for (int32_t l = 0; l < kDiscLevelCount; ++l) {
      const DiscSpan* s = DiscSpans(l);
      std::vector<int32_t>& v = (*lists[k])[l];
      v.resize(DiscRowCount[l]);
      v[0] = s[0].dxStart + s[0].dy * strides[k];
      for (int32_t i = 1; i < DiscRowCount[l]; ++i) {
        v[i] = (s[i].dxStart - s[i - 1].dxStart) + (s[i].dy - s[i - 1].dy) * strides[k];
      }
    }
  }
}

void ComputeDiscLevelAndWeight(const Mat& level, const Mat& mask, int32_t weightCols, int32_t weightStep,
                               const uint8_t* weight, int32_t rows, int32_t cols, int32_t gain, Mat& discLevel,
                               Mat& scatterWeight) {
  (void)weightCols;
  discLevel.create(rows, cols, QVX_8UC1);
  scatterWeight.create(rows, cols, QVX_16UC1);
  if (weight) {
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* l = level.ptr(y);
      const uint8_t* m = mask.ptr(y);
      const uint8_t* w = weight + static_cast<ptrdiff_t>(y) * weightStep;
      uint8_t* d = discLevel.ptr(y);
      uint16_t* s = scatterWeight.ptr<uint16_t>(y);
      for (int32_t x = 0; x < cols; ++x) {
        // Scales l x m to 0..gain, rounding in two shifts. With gain 20 and l = m = 255: 1300628
        // >> 8 = 5080, then 5208 >> 8 = 20. With l = 5 the last step is 228 >> 8 = 0.
        d[x] = static_cast<uint8_t>((128 + ((l[x] * gain * m[x] + 128) >> 8)) >> 8);
        s[x] = static_cast<uint16_t>(w[x] * m[x]);
      }
    }
    return;
  }
  qvx::forEachRowRange(rows, stripeCount(rows, static_cast<int64_t>(rows) * cols), [&](int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
      const uint8_t* l = level.ptr(y);
      const uint8_t* m = mask.ptr(y);
      uint8_t* d = discLevel.ptr(y);
      uint16_t* s = scatterWeight.ptr<uint16_t>(y);
      for (int32_t x = 0; x < cols; ++x) {
        // Without a weight plane the level is rounded up instead: gain 20, l = 5, m = 255 gives
        // (100 + 255) >> 8 = 1, where the weighted branch gives 0. With 255 in both it is 5355 >>
        // 8 = 20, so gain is still the top level.
        d[x] = static_cast<uint8_t>((gain * l[x] * m[x] / 255 + 255) >> 8);
        s[x] = m[x];
      }
    }
  });
}

Mat& FillMatWithValue(Mat& m, double value) { return m.setScalar(qvx::Scalar(value, value, value, value), Mat()); }

// Adds the source marks into the destination in place, in four bands on the pool, or in one go on
// the calling thread when there is no pool or no memory for the records.
void MergeAccumulators(TaskPool* pool, const Mat& srcValue, const Mat& srcWeight, Mat& dstValue, Mat& dstWeight,
                       int32_t channels) {
  const int32_t rows = dstWeight.rows;
  MergeBand whole{&srcValue, &srcWeight, &dstValue, &dstWeight, channels, 0, rows};
  struct Block {
    MergeBand bands[kStrips];
    int32_t ids[kStrips];
  };
  Block* block = pool ? static_cast<Block*>(NuMemAlloc(nullptr, sizeof(Block))) : nullptr;
  if (!block) {
    AccumulatorMergeTask(&whole);
    return;
  }
  // With fewer than 4 rows n is 0, the first three bands are empty and the last takes every row.
  const int32_t n = rows / kStrips;
  for (int32_t i = 0; i < kStrips; ++i) {
    block->bands[i] = whole;
    block->bands[i].rowBegin = i * n;
    block->bands[i].rowEnd = i == kStrips - 1 ? rows : (i + 1) * n;
  }
  RunBandTasks(pool, AccumulatorMergeTask, block->bands, kStrips, block->ids);
  NuMemFree(nullptr, block);
}

// Argument checks come before any output is written and return 2. Only the YUV route uses the
// contents of tables, the pool and directOutput, yet tables must be non-null for format 0x201 too.
int32_t RenderBokehScatterMats(DiscOffsetTables* tables, TaskPool* pool, const ImageDescriptor* src,
                               const ImageDescriptor* mask, const ImageDescriptor* levelMap,
                               const ImageDescriptor* weight, int32_t maxLevel, ImageDescriptor* out,
                               int32_t directOutput) {
  if (!src || !mask || !out || !tables) return 2;
  const bool yuv = src->format == 0x801 || src->format == 0x802 || src->format == 0x601;
  if (!yuv && src->format != 0x201) return 2;
  if (maxLevel < 0 || maxLevel >= kDiscLevelCount || src->width < 1 || src->height < 1) return 2;
  if (out->format != src->format || out->width != src->width || out->height != src->height) return 2;
  if (yuv && !tablesFit(tables)) return 2;
  const int32_t h = src->height, w = src->width;
  Mat maskMat = wrapPlane0(mask);
  Mat weightMat = weight ? wrapPlane0(weight) : Mat();
  Mat level = levelMap ? wrapPlane0(levelMap) : Mat();
  // With no level map every pixel counts as 255, so the mask alone decides the disc size, up to
  // maxLevel.
  if (!levelMap) {
    level.create(maskMat.rows, maskMat.cols, QVX_8UC1);
    FillMatWithValue(level, 255);
  }
  if (!sameSize(maskMat, h, w) || !sameSize(level, h, w) || !sameSize(weightMat, h, w)) return 2;
  // A level map or weight plane of an unusable format cannot be read.
  if ((levelMap && level.empty()) || (weight && (weightMat.empty() || weightMat.type() != QVX_8UC1))) return 2;
  if (!yuv) return renderBgr(src, maskMat, level, weightMat, maxLevel, out);
  return renderYuv(tables, pool, src, maskMat, level, weightMat, maxLevel, out, directOutput);
}
