// The convolution family: regular (dense and grouped), fused with the ReLU
// that follows (BSR), fused with an element-wise sum, depthwise, depthwise with
// a channel multiplier, and full-depth convolutions. Every kernel is a thin
// entry over one of two parametrised bodies, conv_dense and conv_depthwise;
// the entry fixes the window, the output block of a work item and the
// activation as constants, so each entry compiles to its own specialised code.
//
// Work decomposition: a work item covers one output texel (four columns),
// ROWS output rows and a few output channels, as its launcher's global size
// says. ROWS rows of an item are adjacent (ROW_STEP 1) or ROW_STEP apart (the
// dilated kernels pair rows that share input rows). A work group copies the
// input footprint of its output block, and the weights of its output
// channels, into local memory once; image reads are by far the costliest
// operation on a CPU device, so every texel is read once per group instead of
// once per tap and work item.
//
// Sizes the argument lists do not carry come from the images: work items
// outside the output image return, and the tile only holds input texels that
// lie inside the input image. Output texels beyond a tensor's own width,
// height or channels but inside its image's capacity may receive values
// computed from whatever lies there; no reader uses them.

#define QV_INLINE inline __attribute__((always_inline))

// Loop bounds through this macro stay inside each work item: the work-group
// compiler otherwise turns a loop whose trip count is the same for all items
// into one that steps every item at each iteration, spilling the
// accumulators at every step.
#define PER_ITEM(n) ((n) + (int)(get_local_id(0) >> 24))

#define ACT_NONE 0
#define ACT_RELU 1     // BSR: negative values times the channel's slope, then at most FltMax
#define ACT_ELTSUM 2   // plus the addend image, then the reluType activation

QV_INLINE int round4(int v) { return (v + 3) & ~3; }

// Output row of row r of the item at local row ly, relative to the group.
QV_INLINE int item_row(int ly, int r, const int ROWS, const int ROW_STEP) {
  if (ROW_STEP == 1) return ly * ROWS + r;
  return (ly / ROW_STEP) * ROW_STEP * ROWS + (ly % ROW_STEP) + r * ROW_STEP;
}

// The activation of the ReLU layer: slope times negative values, at most fltMax.
QV_INLINE float4 leaky_clamp(float4 v, float slope, float fltMax) {
  return fmin(select(v * slope, v, v > (float4)0.0f), (float4)fltMax);
}

// The conv-plus-sum kernels' reluType: 0 the plain ReLU, 3 the ReLU clipped at
// 6 (the codes of the ReLU layer that need no slopes); any other value adds no
// activation.
QV_INLINE float4 eltsum_activation(float4 v, int reluType) {
  if (reluType == 0) return fmax(v, (float4)0.0f);
  if (reluType == 3) return clamp(v, (float4)0.0f, (float4)6.0f);
  return v;
}

// Copies the input footprint of one group (channels c0 .. c0 + nc - 1 of the
// input image from channel `inOff`, texels tx0.., rows y0..) into `tile`,
// laid out [channel][row][column] with `tileW` floats per row.
QV_INLINE void load_input_tile(__read_only image2d_array_t in, __local float* tile, int inOff,
                               int c0, int nc, int tx0, int y0, int tileTexels, int tileRows,
                               int tileW) {
  const int texels = min(tileTexels, get_image_width(in) - tx0);
  const int rows = min(tileRows, get_image_height(in) - y0);
  if (texels <= 0 || rows <= 0) return;
  const int perChannel = texels * rows;
  const int lid = (get_local_id(2) * get_local_size(1) + get_local_id(1)) * get_local_size(0) +
                  get_local_id(0);
  const int items = get_local_size(0) * get_local_size(1) * get_local_size(2);
  for (int i = lid; i < nc * perChannel; i += items) {
    const int c = i / perChannel, rem = i - c * perChannel;
    const int r = rem / texels, t = rem - r * texels;
    const float4 v = read_imagef(in, TENSOR_SAMPLER, (int4)(tx0 + t, y0 + r, inOff + c0 + c, 0));
    vstore4(v, 0, tile + (c * tileRows + r) * tileW + 4 * t);
  }
}

// Weights of `nOut` output channels (kernel rows row0..) for input channels
// c0 .. c0 + nc - 1 into `tw`, laid out [out][channel][tap] with tapStride
// floats per channel. A 1x1 kernel row holds one weight per input channel,
// four to a texel; other rows one block of round4(taps) per input channel.
QV_INLINE void load_weight_tile(__read_only image2d_t weights, __local float* tw, int row0,
                                int nOut, int c0, int nc, int ck, const int TAPS) {
  const int lid = (get_local_id(2) * get_local_size(1) + get_local_id(1)) * get_local_size(0) +
                  get_local_id(0);
  const int items = get_local_size(0) * get_local_size(1) * get_local_size(2);
  if (TAPS == 1) {
    const int texels = (nc + 3) >> 2;
    for (int i = lid; i < nOut * texels; i += items) {
      const int o = i / texels, t = i - o * texels;
      const float4 w = read_imagef(weights, TENSOR_SAMPLER, (int2)((c0 >> 2) + t, row0 + o));
      vstore4(w, 0, tw + o * ck + 4 * t);
    }
    return;
  }
  const int blocks = round4(TAPS) >> 2;
  for (int i = lid; i < nOut * nc * blocks; i += items) {
    const int o = i / (nc * blocks), rem = i - o * nc * blocks;
    const int c = rem / blocks, b = rem - c * blocks;
    const float4 w = read_imagef(weights, TENSOR_SAMPLER, (int2)((c0 + c) * blocks + b, row0 + o));
    vstore4(w, 0, tw + (o * ck + c) * round4(TAPS) + 4 * b);
  }
}

// Four input values of one row of a local tile, `step` columns apart.
QV_INLINE float4 tile_cols(__local const float* p, const int STEP) {
  if (STEP == 1) return vload4(0, p);
  return (float4)(p[0], p[STEP], p[2 * STEP], p[3 * STEP]);
}

#define MAX_ROWS 4
#define MAX_CPI 4

// Dense (and grouped) convolution. Item (gx, gy, gz): output texel gx, ROWS
// rows, output channels gz * CPI .. + CPI - 1 of the group's `cout`. The
// group's input channels are inOff .. inOff + cin - 1, its output channels
// and kernel rows outOff ..; the reduction runs over CK input channels at a
// time. tin and tw hold the tiles (sized by the entry for its largest local
// size).
QV_INLINE void conv_dense(__read_only image2d_array_t in, __write_only image2d_array_t out,
                          __read_only image2d_t weights, __global const PARAM_T* bias,
                          int inOff, int outOff, int cin, int cout, const int KH, const int KW,
                          const int SH, const int SW, const int DH, const int DW, const int ROWS,
                          const int ROW_STEP, const int CPI, const int CK, const int ACT,
                          __global const PARAM_T* slopes, float fltMax,
                          __read_only image2d_array_t addend, int reluType, __local float* tin,
                          __local float* tw) {
  const int LX = get_local_size(0), LY = get_local_size(1), LZ = get_local_size(2);
  const int gx0 = get_group_id(0) * LX, oy0 = get_group_id(1) * LY * ROWS;
  const int oc0 = get_group_id(2) * LZ * CPI;
  // Groups beyond the output do nothing; they still pass every barrier, since
  // a return before a barrier can make the work-group compiler mistake later
  // per-item conditions for uniform ones.
  const bool active = oc0 < cout && gx0 < get_image_width(out) && oy0 < get_image_height(out);
  const int TAPS = KH * KW;
  const int tapStride = TAPS == 1 ? 1 : round4(TAPS);
  const int tileRows = (LY * ROWS - 1) * SH + (KH - 1) * DH + 1;
  const int tileTexels = ((4 * LX - 1) * SW + (KW - 1) * DW + 4) >> 2;
  const int tileW = 4 * tileTexels;
  const int nOut = min(LZ * CPI, cout - oc0);

  const int lx = get_local_id(0), ly = get_local_id(1), lz = get_local_id(2);
  float4 acc[MAX_CPI][MAX_ROWS];
  for (int k = 0; k < CPI; ++k) {
    for (int r = 0; r < ROWS; ++r) acc[k][r] = (float4)0.0f;
  }
  for (int c0 = 0; c0 < (active ? cin : 0); c0 += CK) {
    const int nc = min(CK, cin - c0);
    load_input_tile(in, tin, inOff, c0, nc, gx0 * SW, oy0 * SH, tileTexels, tileRows, tileW);
    load_weight_tile(weights, tw, outOff + oc0, nOut, c0, nc, CK, TAPS);
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int c = 0; c < PER_ITEM(nc); ++c) {
      __local const float* plane = tin + c * tileRows * tileW;
      for (int ky = 0; ky < KH; ++ky) {
        for (int kx = 0; kx < KW; ++kx) {
          float w[MAX_CPI];
          for (int k = 0; k < CPI; ++k) {
            w[k] = tw[((lz * CPI + k) * CK + c) * tapStride + ky * KW + kx];
          }
          for (int r = 0; r < ROWS; ++r) {
            const int row = item_row(ly, r, ROWS, ROW_STEP) * SH + ky * DH;
            const float4 x = tile_cols(plane + row * tileW + 4 * lx * SW + kx * DW, SW);
            for (int k = 0; k < CPI; ++k) acc[k][r] = mad(x, (float4)w[k], acc[k][r]);
          }
        }
      }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }

  const int gx = gx0 + lx;
  if (!active || gx >= get_image_width(out)) return;
  for (int k = 0; k < CPI; ++k) {
    const int oc = oc0 + lz * CPI + k;
    const int channel = outOff + oc;
    if (oc >= cout || channel >= get_image_array_size(out)) continue;
    const float b = LOAD_PARAM(bias, channel);
    for (int r = 0; r < ROWS; ++r) {
      const int y = oy0 + item_row(ly, r, ROWS, ROW_STEP);
      if (y >= get_image_height(out)) continue;
      float4 v = acc[k][r] + b;
      if (ACT == ACT_RELU) v = leaky_clamp(v, LOAD_PARAM(slopes, channel), fltMax);
      if (ACT == ACT_ELTSUM) {
        v += read_imagef(addend, TENSOR_SAMPLER, (int4)(gx, y, channel, 0));
        v = eltsum_activation(v, reluType);
      }
      write_imagef(out, (int4)(gx, y, channel, 0), v);
    }
  }
}

// Depthwise convolution; with MULT > 0 each input channel feeds MULT output
// channels (output channel o reads input channel o / MULT). Item (gx, gy, gz):
// COLS / 4 output texels, ROWS rows, CPI channels. One barrier: the group's
// channels fit the tile at once.
QV_INLINE void conv_depthwise(__read_only image2d_array_t in, __write_only image2d_array_t out,
                              __read_only image2d_t weights, __global const PARAM_T* bias,
                              int channels, const int KH, const int KW, const int SH,
                              const int SW, const int DH, const int DW, const int COLS,
                              const int ROWS, const int ROW_STEP, const int CPI, int mult,
                              const int ACT, __global const PARAM_T* slopes, float fltMax,
                              __local float* tin, __local float* tw) {
  const int LX = get_local_size(0), LY = get_local_size(1), LZ = get_local_size(2);
  const int TEX = COLS >> 2;
  const int gx0 = get_group_id(0) * LX * TEX, oy0 = get_group_id(1) * LY * ROWS;
  const int oc0 = get_group_id(2) * LZ * CPI;
  // As conv_dense: no return before the barrier.
  const bool active = oc0 < channels && gx0 < get_image_width(out) && oy0 < get_image_height(out);
  const int TAPS = KH * KW;
  const int tapStride = round4(TAPS);
  const int tileRows = (LY * ROWS - 1) * SH + (KH - 1) * DH + 1;
  const int tileTexels = ((4 * LX * TEX - 1) * SW + (KW - 1) * DW + 4) >> 2;
  const int tileW = 4 * tileTexels;
  const int nOut = active ? min(LZ * CPI, channels - oc0) : 0;

  // Tiles per output channel: the input plane it reads, and its taps.
  {
    const int texels = min(tileTexels, get_image_width(in) - gx0 * SW);
    const int rows = min(tileRows, get_image_height(in) - oy0 * SH);
    const int lid = (get_local_id(2) * LY + get_local_id(1)) * LX + get_local_id(0);
    const int items = LX * LY * LZ;
    const int perChannel = max(texels, 0) * max(rows, 0);
    for (int i = lid; i < nOut * perChannel; i += items) {
      const int o = i / perChannel, rem = i - o * perChannel;
      const int r = rem / texels, t = rem - r * texels;
      const int c = mult > 0 ? (oc0 + o) / mult : oc0 + o;
      const float4 v =
          read_imagef(in, TENSOR_SAMPLER, (int4)(gx0 * SW + t, oy0 * SH + r, c, 0));
      vstore4(v, 0, tin + (o * tileRows + r) * tileW + 4 * t);
    }
    const int blocks = tapStride >> 2;
    for (int i = lid; i < nOut * blocks; i += items) {
      const int o = i / blocks, b = i - o * blocks;
      vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)(b, oc0 + o)), 0, tw + o * tapStride + 4 * b);
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  const int lx = get_local_id(0), ly = get_local_id(1), lz = get_local_id(2);
  for (int k = 0; k < (active ? CPI : 0); ++k) {
    const int o = lz * CPI + k;
    const int channel = oc0 + o;
    if (channel >= channels || channel >= get_image_array_size(out)) continue;
    __local const float* plane = tin + o * tileRows * tileW;
    __local const float* taps = tw + o * tapStride;
    const float b = LOAD_PARAM(bias, channel);
    const float slope = ACT == ACT_RELU ? LOAD_PARAM(slopes, channel) : 0.0f;
    for (int t = 0; t < TEX; ++t) {
      const int gx = gx0 + lx * TEX + t;
      if (gx >= get_image_width(out)) break;
      float4 acc[MAX_ROWS];
      for (int r = 0; r < ROWS; ++r) acc[r] = (float4)b;
      for (int ky = 0; ky < PER_ITEM(KH); ++ky) {
        for (int kx = 0; kx < KW; ++kx) {
          const float w = taps[ky * KW + kx];
          for (int r = 0; r < ROWS; ++r) {
            const int row = item_row(ly, r, ROWS, ROW_STEP) * SH + ky * DH;
            const int col = 4 * (lx * TEX + t) * SW + kx * DW;
            acc[r] = mad(tile_cols(plane + row * tileW + col, SW), (float4)w, acc[r]);
          }
        }
      }
      for (int r = 0; r < ROWS; ++r) {
        const int y = oy0 + item_row(ly, r, ROWS, ROW_STEP);
        if (y >= get_image_height(out)) continue;
        float4 v = acc[r];
        if (ACT == ACT_RELU) v = leaky_clamp(v, slope, fltMax);
        write_imagef(out, (int4)(gx, y, channel, 0), v);
      }
    }
  }
}

// Local tiles of an entry, sized for its largest local size (LX, LY, LZ).
#define TILE_ROWS(LY, ROWS, KH, SH, DH) (((LY) * (ROWS) - 1) * (SH) + ((KH) - 1) * (DH) + 1)
#define TILE_W(LX, COLS, KW, SW, DW) (((((LX) * (COLS) - 1) * (SW) + ((KW) - 1) * (DW) + 4) >> 2) * 4)
#define TAP_STRIDE(KH, KW) ((KH) * (KW) == 1 ? 1 : (((KH) * (KW) + 3) & ~3))

#define DENSE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK)                           \
  __local float tin[(CK) * TILE_ROWS(LY, ROWS, KH, SH, DH) * TILE_W(LX, 4, KW, SW, DW)];       \
  __local float tw[(LZ) * (CPI) * (CK) * TAP_STRIDE(KH, KW)]

#define DEPTHWISE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, COLS, ROWS, CPI)                     \
  __local float tin[(LZ) * (CPI) * TILE_ROWS(LY, ROWS, KH, SH, DH) * TILE_W(LX, COLS, KW, SW, DW)]; \
  __local float tw[(LZ) * (CPI) * (((KH) * (KW) + 3) & ~3)]

// Argument lists.
#define CONV_ARGS(inIdx, outIdx, outChanl)                                                      \
  __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage,             \
      __read_only image2d_t pfKernel, __global const PARAM_T *pfBias, int inIdx, int outIdx,  \
      int iInputChanl, int outChanl
#define BSR_ARGS(slope, inIdx, outIdx, outChanl)                                                \
  __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage,             \
      __read_only image2d_t pfKernel, __global const PARAM_T *pfBias,                          \
      __global const PARAM_T *slope, float FltMax, int inIdx, int outIdx, int iInputChanl,     \
      int outChanl
#define DW_ARGS                                                                                 \
  __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage,             \
      __read_only image2d_t pfKernel, __global const PARAM_T *pfBias, int iOutImgChnl
#define BSR_DW_ARGS                                                                             \
  __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage,             \
      __read_only image2d_t pfKernel, __global const PARAM_T *pfBias,                          \
      __global const PARAM_T *pfRSlope, float FltMax, int iOutImgChnl

// Entry bodies: window (KH, KW, SH, SW, DH, DW), rows per item and their step,
// channels per item, input channels per reduction step, largest local size.
#define DENSE_BODY(inIdx, outIdx, outChanl, KH, KW, SH, SW, DH, DW, ROWS, STEP, CPI, CK, LX, LY, LZ) \
  DENSE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK);                               \
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, inIdx, outIdx, iInputChanl, outChanl, KH, \
             KW, SH, SW, DH, DW, ROWS, STEP, CPI, CK, ACT_NONE, pfBias, 0.0f, pfInpImage, 0, tin, \
             tw)
#define BSR_BODY(slope, inIdx, outIdx, outChanl, KH, KW, SH, SW, DH, DW, ROWS, STEP, CPI, CK, LX, LY, LZ) \
  DENSE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK);                               \
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, inIdx, outIdx, iInputChanl, outChanl, KH, \
             KW, SH, SW, DH, DW, ROWS, STEP, CPI, CK, ACT_RELU, slope, FltMax, pfInpImage, 0, tin, \
             tw)
#define DW_BODY(KH, KW, SH, SW, DH, DW, COLS, ROWS, STEP, CPI, MULT, ACT, slope, fltMax, LX, LY, LZ) \
  DEPTHWISE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, COLS, ROWS, CPI);                          \
  conv_depthwise(pfInpImage, pfOutImage, pfKernel, pfBias, iOutImgChnl, KH, KW, SH, SW, DH, DW, \
                 COLS, ROWS, STEP, CPI, MULT, ACT, slope, fltMax, tin, tw)

// Regular kernels.
__kernel void mcConv1x1S1(CONV_ARGS(iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl, 1, 1, 1, 1, 1, 1, 1, 1, 4, 32, 16, 4, 16);
}
__kernel void mcConv1x1S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 1, 2, 2, 1, 1, 2, 1, 4, 32, 2, 4, 16);
}
__kernel void mcConv3x3S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 3, 1, 1, 1, 1, 2, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x3S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 2, 2, 1, 1, 2, 1, 2, 16, 4, 4, 4);
}
__kernel void mcConv4x4S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 4, 4, 1, 1, 1, 1, 2, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv5x5S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 5, 1, 1, 1, 1, 2, 1, 2, 8, 8, 8, 8);
}
__kernel void mcConv5x5S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 5, 2, 2, 1, 1, 2, 1, 2, 8, 4, 4, 4);
}
__kernel void mcConv7x7S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 1, 1, 1, 1, 2, 1, 1, 8, 4, 4, 8);
}
__kernel void mcConv7x7S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 2, 2, 1, 1, 2, 1, 1, 4, 4, 8, 8);
}
__kernel void mcConv3x3S1D2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 2, 2, 2, 2, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x3S1D4(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 4, 4, 2, 4, 2, 16, 4, 8, 8);
}
__kernel void mcConv3x3S1D8(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 8, 8, 2, 8, 2, 8, 4, 8, 8);
}
__kernel void mcConv1x2S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 2, 1, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv2x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 2, 1, 1, 1, 1, 1, 2, 1, 2, 16, 8, 4, 8);
}
__kernel void mcConv2x2S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 2, 2, 1, 1, 1, 1, 2, 1, 2, 16, 8, 4, 8);
}
__kernel void mcConv1x3S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 3, 1, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 1, 1, 1, 1, 1, 2, 1, 2, 16, 8, 4, 8);
}
__kernel void mcConv1x3S1x2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 1, 3, 1, 2, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x1S2x1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 1, 2, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv1x5S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 5, 1, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv5x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 1, 1, 1, 1, 1, 2, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv1x7S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 7, 1, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv7x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 1, 1, 1, 1, 1, 2, 1, 2, 8, 8, 4, 8);
}

// Fused convolution and ReLU. The launchers of the 1x1 and 3x3 stride-1
// kernels choose a deeper channel split for outputs with many more channels
// than rows and columns; the tiles are sized for the larger of the two.
__kernel void mcConvBSR1x1S1(BSR_ARGS(pRSlope, iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl)) {
  BSR_BODY(pRSlope, iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl, 1, 1, 1, 1, 1, 1, 1, 1, 4, 32, 16, 8, 16);
}
__kernel void mcConvBSR1x1S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 1, 2, 2, 1, 1, 1, 1, 4, 32, 4, 8, 16);
}
__kernel void mcConvBSR1x3S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 3, 1, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConvBSR3x1S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 1, 1, 1, 1, 1, 2, 1, 2, 16, 8, 4, 8);
}
__kernel void mcConvBSR3x3S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 3, 1, 1, 1, 1, 2, 1, 2, 16, 8, 8, 16);
}
__kernel void mcConvBSR3x3s1d2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 2, 2, 2, 2, 2, 16, 8, 8, 16);
}
__kernel void mcConvBSR3x3s1d4(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 4, 4, 2, 4, 2, 16, 4, 8, 8);
}
__kernel void mcConvBSR3x3s1d8(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 8, 8, 2, 8, 2, 8, 4, 8, 8);
}
__kernel void mcConvBSR3x3S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 2, 2, 1, 1, 2, 1, 2, 16, 4, 4, 4);
}
__kernel void mcConvBSR5x5S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 5, 2, 2, 1, 1, 2, 1, 2, 8, 4, 4, 4);
}
__kernel void mcConvBSR7x7S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 1, 1, 1, 1, 4, 1, 1, 4, 8, 8, 8);
}
__kernel void mcConvBSR7x7S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 2, 2, 1, 1, 2, 1, 1, 4, 16, 1, 16);
}

// Convolution plus the addend image.
__kernel void mcConv1x1S1EltSum(__read_only image2d_array_t pfInpImage,
                                __write_only image2d_array_t pfOutImage,
                                __read_only image2d_array_t pfInpImageAdd,
                                __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                                int iInpImgChnlGrpIdx, int iOutImgChnlGrpIdx, int iInputChanl,
                                int iOutImgChnl, int reluType) {
  DENSE_TILES(16, 4, 16, 1, 1, 1, 1, 1, 1, 1, 4, 32);
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, iInpImgChnlGrpIdx, iOutImgChnlGrpIdx,
             iInputChanl, iOutImgChnl, 1, 1, 1, 1, 1, 1, 1, 1, 4, 32, ACT_ELTSUM, pfBias, 0.0f,
             pfInpImageAdd, reluType, tin, tw);
}
__kernel void mcConv3x3S1EltSum(__read_only image2d_array_t pfInpImage,
                                __write_only image2d_array_t pfOutImage,
                                __read_only image2d_array_t pfInpImageAdd,
                                __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                                int iInpImgGrpIdx, int iOutImgGrpIdx, int iInputChanl,
                                int iOutImgChnl, int reluType) {
  DENSE_TILES(8, 8, 8, 3, 3, 1, 1, 1, 1, 2, 2, 16);
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, iInpImgGrpIdx, iOutImgGrpIdx, iInputChanl,
             iOutImgChnl, 3, 3, 1, 1, 1, 1, 2, 1, 2, 16, ACT_ELTSUM, pfBias, 0.0f, pfInpImageAdd,
             reluType, tin, tw);
}

// Depthwise kernels: window, output columns, rows, row step and channels per item.
__kernel void mcConv3x3S1DW(DW_ARGS) { DW_BODY(3, 3, 1, 1, 1, 1, 4, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv3x3S2DW(DW_ARGS) { DW_BODY(3, 3, 2, 2, 1, 1, 4, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv5x5S1DW(DW_ARGS) { DW_BODY(5, 5, 1, 1, 1, 1, 4, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv5x5S2DW(DW_ARGS) { DW_BODY(5, 5, 2, 2, 1, 1, 4, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv7x7S1DW(DW_ARGS) { DW_BODY(7, 7, 1, 1, 1, 1, 4, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv7x7S2DW(DW_ARGS) { DW_BODY(7, 7, 2, 2, 1, 1, 4, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv1x1S1DW(DW_ARGS) { DW_BODY(1, 1, 1, 1, 1, 1, 4, 1, 1, 4, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv1x1S2DW(DW_ARGS) { DW_BODY(1, 1, 2, 2, 1, 1, 4, 1, 1, 4, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv1x3S1DW(DW_ARGS) { DW_BODY(1, 3, 1, 1, 1, 1, 8, 2, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }
__kernel void mcConv3x1S1DW(DW_ARGS) { DW_BODY(3, 1, 1, 1, 1, 1, 4, 4, 1, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8); }

__kernel void mcConv3x3S1D2DW(__read_only image2d_array_t pfInpImage,
                              __write_only image2d_array_t pfOutImage,
                              __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                              int iInputChanl, int iOutputChanl) {
  const int iOutImgChnl = min(iInputChanl, iOutputChanl);
  DW_BODY(3, 3, 1, 1, 2, 2, 4, 2, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv3x3S1D4DW(__read_only image2d_array_t pfInpImage,
                              __write_only image2d_array_t pfOutImage,
                              __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                              int iInputChanl, int iOutputChanl) {
  const int iOutImgChnl = min(iInputChanl, iOutputChanl);
  DW_BODY(3, 3, 1, 1, 4, 4, 4, 2, 4, 1, 0, ACT_NONE, pfBias, 0.0f, 4, 8, 8);
}

// Depthwise with a channel multiplier: output channel o reads input o / iMVal.
__kernel void mcConv3x3S1MXDW(DW_ARGS, int iMVal) {
  DW_BODY(3, 3, 1, 1, 1, 1, 4, 2, 1, 1, max(iMVal, 1), ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv3x3S2MXDW(DW_ARGS, int iMVal) {
  DW_BODY(3, 3, 2, 2, 1, 1, 4, 2, 1, 1, max(iMVal, 1), ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}

// Fused depthwise convolution and ReLU.
__kernel void mcConvBSR1x1S1DW(BSR_DW_ARGS) { DW_BODY(1, 1, 1, 1, 1, 1, 4, 1, 1, 4, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR1x1S2DW(BSR_DW_ARGS) { DW_BODY(1, 1, 2, 2, 1, 1, 4, 1, 1, 4, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR1x3S1DW(BSR_DW_ARGS) { DW_BODY(1, 3, 1, 1, 1, 1, 8, 2, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR3x1S1DW(BSR_DW_ARGS) { DW_BODY(3, 1, 1, 1, 1, 1, 4, 4, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR3x3S1DW(BSR_DW_ARGS) { DW_BODY(3, 3, 1, 1, 1, 1, 4, 2, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 16); }
__kernel void mcConvBSR3x3S2DW(BSR_DW_ARGS) { DW_BODY(3, 3, 2, 2, 1, 1, 4, 2, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR5x5S2DW(BSR_DW_ARGS) { DW_BODY(5, 5, 2, 2, 1, 1, 4, 2, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR7x7S1DW(BSR_DW_ARGS) { DW_BODY(7, 7, 1, 1, 1, 1, 4, 2, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }
__kernel void mcConvBSR7x7S2DW(BSR_DW_ARGS) { DW_BODY(7, 7, 2, 2, 1, 1, 4, 2, 1, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8); }

// Full-depth convolution: channel n of the input times kernel row n over the
// whole plane (the kernel covers it: row n holds, per input row, the row's
// texels), plus bias n, into element n of the output vector. Lanes past the
// row's end meet zero padding in the kernel row and are skipped, so whatever
// the tensor's image holds there cannot reach the sum.
__kernel void mcConvFullDepth(__read_only image2d_array_t pfInpImage,
                              __write_only image1d_t pfOutImage, __read_only image2d_t pfKernel,
                              __global const PARAM_T* pfBias, int iInpRGBAWthPitch,
                              int iInpImgHgt, int iOutImgWth) {
  const int x = get_global_id(0);
  if (x >= (iOutImgWth + 3) >> 2) return;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < 4; ++j) {
    const int n = 4 * x + j;
    if (n >= iOutImgWth) break;
    float4 sum = (float4)0.0f;
    for (int y = 0; y < iInpImgHgt; ++y) {
      for (int t = 0; t < iInpRGBAWthPitch; ++t) {
        const float4 w =
            read_imagef(pfKernel, TENSOR_SAMPLER, (int2)(y * iInpRGBAWthPitch + t, n));
        const float4 in = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t, y, n, 0));
        sum += select(w * in, (float4)0.0f, w == (float4)0.0f);
      }
    }
    v[j] = sum.x + sum.y + sum.z + sum.w + LOAD_PARAM(pfBias, n);
  }
  write_imagef(pfOutImage, x, (float4)(v[0], v[1], v[2], v[3]));
}
