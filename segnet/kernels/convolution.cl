// The convolution family: regular (dense and grouped), fused with the ReLU
// that follows (BSR), fused with an element-wise sum, depthwise, depthwise with
// a channel multiplier, and full-depth convolutions. Every kernel is a thin
// entry over one of two parametrised bodies, conv_dense and conv_depthwise;
// the entry fixes the window, the output block of a work item and the
// activation as constants, so each entry compiles to its own specialised code.
//
// Work decomposition: a work item stands for one output texel (four columns),
// ROWS output rows and a few output channels, as its launcher's global size
// says, and a work group for the block of its items. Two forms, chosen when
// the program is built:
// - the block form (CPU devices): a CPU device runs a work group on one
//   thread, one item after the other; so the group's first item computes the
//   whole block and the others return at once. It copies the block's input
//   footprint and weights into local memory once (image reads are by far the
//   costliest operation there), then runs tight loops whose accumulators stay
//   in registers, with no barrier and no per-item overhead;
// - the item form (MC_PER_ITEM_BLOCKS, GPU devices, which run a group's items
//   side by side): every item computes its own output block from its global
//   ids, reading its input footprint and weights through the image sampler,
//   which a GPU serves from its texture cache. No item idles unless its block
//   lies past the output.
//
// Sizes the argument lists do not carry come from the images: blocks are
// clipped to the output image, and tiles hold only input texels inside the
// input image. Output texels beyond a tensor's own width, height or channels
// but inside its image's capacity may receive values computed from whatever
// lies there; no reader uses them. The kernels read and write through
// read_imagef and write_imagef, which serve float and half images alike, and
// compute in float.

#define QV_INLINE inline __attribute__((always_inline))

// Loops over the channels and rows of a register block run fully unrolled, so
// that its accumulators live in registers rather than in memory.
#define UNROLL _Pragma("unroll")

#define ACT_NONE 0
#define ACT_RELU 1     // BSR: negative values times the channel's slope, then at most FltMax
#define ACT_ELTSUM 2   // plus the addend image, then the reluType activation

// Output channels accumulated together in the dense body.
#define OUT_BLOCK 4

QV_INLINE int round4(int v) { return (v + 3) & ~3; }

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

// Copies texels tx0.., rows y0.. of channels c0 .. c0 + nc - 1 (from channel
// `channel0` of the image) into `tile`, laid out [channel][row][column] with
// `tileW` floats per row; only texels inside the image are read.
QV_INLINE void load_input_tile(__read_only image2d_array_t in, __local float* tile, int channel0,
                               int nc, int tx0, int y0, int tileTexels, int tileRows, int tileW) {
  const int texels = min(tileTexels, get_image_width(in) - tx0);
  const int rows = min(tileRows, get_image_height(in) - y0);
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < rows; ++r) {
      __local float* dst = tile + (c * tileRows + r) * tileW;
      for (int t = 0; t < texels; ++t) {
        vstore4(read_imagef(in, TENSOR_SAMPLER, (int4)(tx0 + t, y0 + r, channel0 + c, 0)), t, dst);
      }
    }
  }
}

// Four input values of one row of a local tile, `step` columns apart.
QV_INLINE float4 tile_cols(__local const float* p, const int STEP) {
  if (STEP == 1) return vload4(0, p);
  return (float4)(p[0], p[STEP], p[2 * STEP], p[3 * STEP]);
}

#ifdef MC_PER_ITEM_BLOCKS

// Largest input span of one texel row of an item (3 * SW + (KW - 1) * DW + 1
// columns, in texels), and the largest weight block of one input channel for
// all of an item's output channels.
#define ITEM_SPAN_TEXELS 8
#define ITEM_WEIGHTS 64

// The input columns 4 * t0 .. of row `y` of channel `channel`, `texels` texels.
QV_INLINE void load_row_span(__read_only image2d_array_t in, float* span, int channel, int t0, int y,
                             const int texels) {
  UNROLL for (int t = 0; t < texels; ++t) {
    vstore4(read_imagef(in, TENSOR_SAMPLER, (int4)(t0 + t, y, channel, 0)), t, span);
  }
}

// Four input values of a row span, `step` columns apart.
QV_INLINE float4 span_cols(const float* p, const int STEP) {
  return (float4)(p[0], p[STEP], p[2 * STEP], p[3 * STEP]);
}

// Dense (and grouped) convolution of one item's block: output texel gx, rows
// gy * ROWS .., channels gz * CPI .. of the group's `cout` (output channels
// outOff.. of the image; kernel rows outOff..), reducing over the group's
// input channels inOff .. + cin - 1. The tiles of the block form are unused.
QV_INLINE void conv_dense(__read_only image2d_array_t in, __write_only image2d_array_t out,
                          __read_only image2d_t weights, __global const PARAM_T* bias,
                          int inOff, int outOff, int cin, int cout, const int KH, const int KW,
                          const int SH, const int SW, const int DH, const int DW, const int ROWS,
                          const int CPI, const int CK, const int ACT,
                          __global const PARAM_T* slopes, float fltMax,
                          __read_only image2d_array_t addend, int reluType, __local float* tin,
                          __local float* tw, __local float4* tacc) {
  const int gx = get_global_id(0), oy0 = get_global_id(1) * ROWS, oc0 = get_global_id(2) * CPI;
  const int nr = min(ROWS, (int)get_image_height(out) - oy0);
  const int no = min(min(CPI, cout - oc0), (int)get_image_array_size(out) - outOff - oc0);
  if (gx >= (int)get_image_width(out) || nr <= 0 || no <= 0) return;
  const int TAPS = KH * KW;
  const int blocks = round4(TAPS) >> 2;
  const int tapStride = round4(TAPS);
  const int spanTexels = (3 * SW + (KW - 1) * DW + 4) >> 2;

  float4 acc[4][4];  // [row][channel], ROWS and CPI at most 4
  UNROLL for (int k = 0; k < CPI; ++k) {
    const float b = k < no ? LOAD_PARAM(bias, outOff + oc0 + k) : 0.0f;
    UNROLL for (int r = 0; r < ROWS; ++r) acc[r][k] = (float4)b;
  }
  if (TAPS == 1) {
    // 1x1: four input channels at a time, one weight texel per output channel.
    for (int c0 = 0; c0 < cin; c0 += 4) {
      float4 w[4];
      UNROLL for (int k = 0; k < CPI; ++k) {
        w[k] = read_imagef(weights, TENSOR_SAMPLER, (int2)(c0 >> 2, outOff + oc0 + min(k, no - 1)));
      }
      const int nc = min(4, cin - c0);
      for (int j = 0; j < nc; ++j) {
        UNROLL for (int r = 0; r < ROWS; ++r) {
          float span[4 * ITEM_SPAN_TEXELS];
          load_row_span(in, span, inOff + c0 + j, gx * SW, (oy0 + r) * SH, spanTexels);
          const float4 x = SW == 1 ? vload4(0, span) : span_cols(span, SW);
          UNROLL for (int k = 0; k < CPI; ++k) {
            const float wk = j == 0 ? w[k].x : (j == 1 ? w[k].y : (j == 2 ? w[k].z : w[k].w));
            acc[r][k] = fma(x, (float4)wk, acc[r][k]);
          }
        }
      }
    }
  } else {
    for (int c = 0; c < cin; ++c) {
      // The channel's weights of every output channel of the item: [k][tap].
      float w[ITEM_WEIGHTS];
      UNROLL for (int k = 0; k < CPI; ++k) {
        const int row = outOff + oc0 + min(k, no - 1);
        for (int b = 0; b < blocks; ++b) {
          vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)(c * blocks + b, row)), b, w + k * tapStride);
        }
      }
      UNROLL for (int r = 0; r < ROWS; ++r) {
        for (int ky = 0; ky < KH; ++ky) {
          float span[4 * ITEM_SPAN_TEXELS];
          load_row_span(in, span, inOff + c, gx * SW, (oy0 + r) * SH + ky * DH, spanTexels);
          for (int kx = 0; kx < KW; ++kx) {
            const float4 x = span_cols(span + kx * DW, SW);
            UNROLL for (int k = 0; k < CPI; ++k) {
              acc[r][k] = fma(x, (float4)w[k * tapStride + ky * KW + kx], acc[r][k]);
            }
          }
        }
      }
    }
  }
  UNROLL for (int k = 0; k < CPI; ++k) {
    if (k >= no) break;
    const int channel = outOff + oc0 + k;
    const float slope = ACT == ACT_RELU ? LOAD_PARAM(slopes, channel) : 0.0f;
    UNROLL for (int r = 0; r < ROWS; ++r) {
      if (r >= nr) break;
      float4 v = acc[r][k];
      const int4 at = (int4)(gx, oy0 + r, channel, 0);
      if (ACT == ACT_RELU) v = leaky_clamp(v, slope, fltMax);
      if (ACT == ACT_ELTSUM) v = eltsum_activation(v + read_imagef(addend, TENSOR_SAMPLER, at), reluType);
      write_imagef(out, at, v);
    }
  }
}

// Depthwise convolution of one item's block, channel by channel; with
// mult > 0 each input channel feeds `mult` output channels (output channel o
// reads input channel o / mult). The block: COLS / 4 output texels from
// gx * COLS / 4, ROWS rows and CPI channels.
QV_INLINE void conv_depthwise(__read_only image2d_array_t in, __write_only image2d_array_t out,
                              __read_only image2d_t weights, __global const PARAM_T* bias,
                              int channels, const int KH, const int KW, const int SH,
                              const int SW, const int DH, const int DW, const int COLS,
                              const int ROWS, const int CPI, int mult, const int ACT,
                              __global const PARAM_T* slopes, float fltMax, __local float* tin,
                              __local float* tw) {
  const int TEXELS = COLS >> 2;
  const int gx0 = get_global_id(0) * TEXELS, oy0 = get_global_id(1) * ROWS;
  const int oc0 = get_global_id(2) * CPI;
  const int nt = min(TEXELS, (int)get_image_width(out) - gx0);
  const int nr = min(ROWS, (int)get_image_height(out) - oy0);
  const int no = min(min(CPI, channels - oc0), (int)get_image_array_size(out) - oc0);
  if (nt <= 0 || nr <= 0 || no <= 0) return;
  const int TAPS = KH * KW;
  const int spanTexels = (3 * SW + (KW - 1) * DW + 4) >> 2;
  for (int k = 0; k < no; ++k) {
    const int channel = oc0 + k;
    const int source = mult > 0 ? channel / mult : channel;
    float w[ITEM_WEIGHTS];
    for (int b = 0; b < round4(TAPS) >> 2; ++b) {
      vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)(b, channel)), b, w);
    }
    const float bias0 = LOAD_PARAM(bias, channel);
    const float slope = ACT == ACT_RELU ? LOAD_PARAM(slopes, channel) : 0.0f;
    for (int r = 0; r < nr; ++r) {
      for (int t = 0; t < nt; ++t) {
        float4 acc = (float4)bias0;
        for (int ky = 0; ky < KH; ++ky) {
          float span[4 * ITEM_SPAN_TEXELS];
          load_row_span(in, span, source, (gx0 + t) * SW, (oy0 + r) * SH + ky * DH, spanTexels);
          for (int kx = 0; kx < KW; ++kx) {
            acc = fma(span_cols(span + kx * DW, SW), (float4)w[ky * KW + kx], acc);
          }
        }
        if (ACT == ACT_RELU) acc = leaky_clamp(acc, slope, fltMax);
        write_imagef(out, (int4)(gx0 + t, oy0 + r, channel, 0), acc);
      }
    }
  }
}

// No tiles in the item form.
#define DENSE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK) \
  __local float* tin = 0;                                              \
  __local float* tw = 0;                                               \
  __local float4* tacc = 0
#define DEPTHWISE_TILES(LX, LY, KH, KW, SH, SW, DH, DW, COLS, ROWS) \
  __local float* tin = 0;                                           \
  __local float* tw = 0

#else  // the block form

// Whether this item computes its group's block.
QV_INLINE bool first_item(void) {
  return get_local_id(0) == 0 && get_local_id(1) == 0 && get_local_id(2) == 0;
}

// Dense (and grouped) convolution of one group's block: up to LX output
// texels from gx0, LY * ROWS rows from oy0 and LZ * CPI channels from oc0 of
// the group's `cout` (output channels outOff.. of the image; kernel rows
// outOff..), reducing over the group's input channels inOff .. + cin - 1, CK
// at a time. tin, tw and tacc are the input, weight and accumulator tiles.
QV_INLINE void conv_dense(__read_only image2d_array_t in, __write_only image2d_array_t out,
                          __read_only image2d_t weights, __global const PARAM_T* bias,
                          int inOff, int outOff, int cin, int cout, const int KH, const int KW,
                          const int SH, const int SW, const int DH, const int DW, const int ROWS,
                          const int CPI, const int CK, const int ACT,
                          __global const PARAM_T* slopes, float fltMax,
                          __read_only image2d_array_t addend, int reluType, __local float* tin,
                          __local float* tw, __local float4* tacc) {
  if (!first_item()) return;
  const int LX = get_local_size(0), LY = get_local_size(1), LZ = get_local_size(2);
  const int gx0 = get_group_id(0) * LX, oy0 = get_group_id(1) * LY * ROWS;
  const int oc0 = get_group_id(2) * LZ * CPI;
  const int nt = min(LX, (int)get_image_width(out) - gx0);
  const int nr = min(LY * ROWS, (int)get_image_height(out) - oy0);
  const int no = min(min(LZ * CPI, cout - oc0), (int)get_image_array_size(out) - outOff - oc0);
  if (nt <= 0 || nr <= 0 || no <= 0) return;
  const int TAPS = KH * KW;
  const int tapStride = TAPS == 1 ? 1 : round4(TAPS);
  const int tileRows = (nr - 1) * SH + (KH - 1) * DH + 1;
  const int tileTexels = ((4 * nt - 1) * SW + (KW - 1) * DW + 4) >> 2;
  const int tileW = 4 * tileTexels;
  const int blocks = round4(TAPS) >> 2;  // weight texels per input channel (KxK kernels)

  // The accumulators start at the bias: [channel][row][texel].
  for (int o = 0; o < no; ++o) {
    const float4 b = (float4)LOAD_PARAM(bias, outOff + oc0 + o);
    for (int i = 0; i < nr * nt; ++i) tacc[o * nr * nt + i] = b;
  }
  for (int c0 = 0; c0 < cin; c0 += CK) {
    const int nc = min(CK, cin - c0);
    load_input_tile(in, tin, inOff + c0, nc, gx0 * SW, oy0 * SH, tileTexels, tileRows, tileW);
    // Weights [out][channel][tap]: a 1x1 row holds one weight per input
    // channel, four to a texel; other rows a block of round4(taps) per channel.
    for (int o = 0; o < no; ++o) {
      const int row = outOff + oc0 + o;
      if (TAPS == 1) {
        for (int t = 0; t < (nc + 3) >> 2; ++t) {
          vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)((c0 >> 2) + t, row)), t, tw + o * CK);
        }
      } else {
        for (int c = 0; c < nc; ++c) {
          for (int b = 0; b < blocks; ++b) {
            vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)((c0 + c) * blocks + b, row)), b,
                    tw + (o * CK + c) * tapStride);
          }
        }
      }
    }
    // Register blocks of OUT_BLOCK channels of one output texel and row.
    for (int o0 = 0; o0 < no; o0 += OUT_BLOCK) {
      for (int r = 0; r < nr; ++r) {
        for (int t = 0; t < nt; ++t) {
          float4 acc[OUT_BLOCK];
          UNROLL for (int k = 0; k < OUT_BLOCK; ++k) {
            acc[k] = o0 + k < no ? tacc[((o0 + k) * nr + r) * nt + t] : (float4)0.0f;
          }
          __local const float* x0 = tin + r * SH * tileW + 4 * t * SW;
          for (int c = 0; c < nc; ++c) {
            for (int ky = 0; ky < KH; ++ky) {
              for (int kx = 0; kx < KW; ++kx) {
                const float4 x = tile_cols(x0 + (c * tileRows + ky * DH) * tileW + kx * DW, SW);
                __local const float* w = tw + (o0 * CK + c) * tapStride + ky * KW + kx;
                UNROLL for (int k = 0; k < OUT_BLOCK; ++k) {
                  acc[k] = fma(x, (float4)w[k * CK * tapStride], acc[k]);
                }
              }
            }
          }
          UNROLL for (int k = 0; k < OUT_BLOCK; ++k) {
            if (o0 + k < no) tacc[((o0 + k) * nr + r) * nt + t] = acc[k];
          }
        }
      }
    }
  }

  for (int o = 0; o < no; ++o) {
    const int channel = outOff + oc0 + o;
    const float slope = ACT == ACT_RELU ? LOAD_PARAM(slopes, channel) : 0.0f;
    for (int r = 0; r < nr; ++r) {
      for (int t = 0; t < nt; ++t) {
        float4 v = tacc[(o * nr + r) * nt + t];
        const int4 at = (int4)(gx0 + t, oy0 + r, channel, 0);
        if (ACT == ACT_RELU) v = leaky_clamp(v, slope, fltMax);
        if (ACT == ACT_ELTSUM) {
          v = eltsum_activation(v + read_imagef(addend, TENSOR_SAMPLER, at), reluType);
        }
        write_imagef(out, at, v);
      }
    }
  }
}

// Depthwise convolution of one group's block, channel by channel; with
// mult > 0 each input channel feeds `mult` output channels (output channel o
// reads input channel o / mult). The block: LX * COLS / 4 output texels from
// gx0, LY * ROWS rows and LZ * CPI channels.
QV_INLINE void conv_depthwise(__read_only image2d_array_t in, __write_only image2d_array_t out,
                              __read_only image2d_t weights, __global const PARAM_T* bias,
                              int channels, const int KH, const int KW, const int SH,
                              const int SW, const int DH, const int DW, const int COLS,
                              const int ROWS, const int CPI, int mult, const int ACT,
                              __global const PARAM_T* slopes, float fltMax, __local float* tin,
                              __local float* tw) {
  if (!first_item()) return;
  const int LX = get_local_size(0), LY = get_local_size(1), LZ = get_local_size(2);
  const int gx0 = get_group_id(0) * LX * (COLS >> 2), oy0 = get_group_id(1) * LY * ROWS;
  const int oc0 = get_group_id(2) * LZ * CPI;
  const int nt = min(LX * (COLS >> 2), (int)get_image_width(out) - gx0);
  const int nr = min(LY * ROWS, (int)get_image_height(out) - oy0);
  const int no = min(min(LZ * CPI, channels - oc0), (int)get_image_array_size(out) - oc0);
  if (nt <= 0 || nr <= 0 || no <= 0) return;
  const int TAPS = KH * KW;
  const int tileRows = (nr - 1) * SH + (KH - 1) * DH + 1;
  const int tileTexels = ((4 * nt - 1) * SW + (KW - 1) * DW + 4) >> 2;
  const int tileW = 4 * tileTexels;

  for (int o = 0; o < no; ++o) {
    const int channel = oc0 + o;
    load_input_tile(in, tin, mult > 0 ? channel / mult : channel, 1, gx0 * SW, oy0 * SH,
                    tileTexels, tileRows, tileW);
    for (int b = 0; b < round4(TAPS) >> 2; ++b) {
      vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)(b, channel)), b, tw);
    }
    const float bias0 = LOAD_PARAM(bias, channel);
    const float slope = ACT == ACT_RELU ? LOAD_PARAM(slopes, channel) : 0.0f;
    for (int r = 0; r < nr; ++r) {
      for (int t = 0; t < nt; ++t) {
        float4 acc = (float4)bias0;
        __local const float* x0 = tin + r * SH * tileW + 4 * t * SW;
        for (int ky = 0; ky < KH; ++ky) {
          for (int kx = 0; kx < KW; ++kx) {
            acc = fma(tile_cols(x0 + ky * DH * tileW + kx * DW, SW), (float4)tw[ky * KW + kx], acc);
          }
        }
        if (ACT == ACT_RELU) acc = leaky_clamp(acc, slope, fltMax);
        write_imagef(out, (int4)(gx0 + t, oy0 + r, channel, 0), acc);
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
  __local float tw[(LZ) * (CPI) * (CK) * TAP_STRIDE(KH, KW)];                                    \
  __local float4 tacc[(LZ) * (CPI) * (LY) * (ROWS) * (LX)]

#define DEPTHWISE_TILES(LX, LY, KH, KW, SH, SW, DH, DW, COLS, ROWS)                              \
  __local float tin[TILE_ROWS(LY, ROWS, KH, SH, DH) * TILE_W(LX, COLS, KW, SW, DW)];           \
  __local float tw[((KH) * (KW) + 3) & ~3]

#endif  // MC_PER_ITEM_BLOCKS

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

// Entry bodies: window (KH, KW, SH, SW, DH, DW), rows per item, channels per
// item, input channels per reduction step, largest local size. (The items of
// the dilated kernels pair rows the dilation apart; a group's rows are
// contiguous all the same.)
#define DENSE_BODY(inIdx, outIdx, outChanl, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK, LX, LY, LZ) \
  DENSE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK);                               \
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, inIdx, outIdx, iInputChanl, outChanl, KH, \
             KW, SH, SW, DH, DW, ROWS, CPI, CK, ACT_NONE, pfBias, 0.0f, pfInpImage, 0, tin, tw,   \
             tacc)
#define BSR_BODY(slope, inIdx, outIdx, outChanl, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK, LX, LY, LZ) \
  DENSE_TILES(LX, LY, LZ, KH, KW, SH, SW, DH, DW, ROWS, CPI, CK);                               \
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, inIdx, outIdx, iInputChanl, outChanl, KH, \
             KW, SH, SW, DH, DW, ROWS, CPI, CK, ACT_RELU, slope, FltMax, pfInpImage, 0, tin, tw,  \
             tacc)
#define DW_BODY(KH, KW, SH, SW, DH, DW, COLS, ROWS, CPI, MULT, ACT, slope, fltMax, LX, LY, LZ) \
  DEPTHWISE_TILES(LX, LY, KH, KW, SH, SW, DH, DW, COLS, ROWS);                                   \
  conv_depthwise(pfInpImage, pfOutImage, pfKernel, pfBias, iOutImgChnl, KH, KW, SH, SW, DH, DW, \
                 COLS, ROWS, CPI, MULT, ACT, slope, fltMax, tin, tw)

// Regular kernels.
__kernel void mcConv1x1S1(CONV_ARGS(iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl, 1, 1, 1, 1, 1, 1, 1, 4, 32, 16, 4, 16);
}
__kernel void mcConv1x1S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 1, 2, 2, 1, 1, 2, 4, 32, 2, 4, 16);
}
__kernel void mcConv3x3S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 3, 1, 1, 1, 1, 2, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x3S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 2, 2, 1, 1, 2, 2, 16, 4, 4, 4);
}
__kernel void mcConv4x4S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 4, 4, 1, 1, 1, 1, 2, 2, 16, 8, 8, 8);
}
__kernel void mcConv5x5S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 5, 1, 1, 1, 1, 2, 2, 8, 8, 8, 8);
}
__kernel void mcConv5x5S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 5, 2, 2, 1, 1, 2, 2, 8, 4, 4, 4);
}
__kernel void mcConv7x7S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 1, 1, 1, 1, 2, 1, 8, 4, 4, 8);
}
__kernel void mcConv7x7S2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 2, 2, 1, 1, 2, 1, 4, 4, 8, 8);
}
__kernel void mcConv3x3S1D2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 2, 2, 2, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x3S1D4(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 4, 4, 2, 2, 16, 4, 8, 8);
}
__kernel void mcConv3x3S1D8(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 8, 8, 2, 2, 8, 4, 8, 8);
}
__kernel void mcConv1x2S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 2, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv2x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 2, 1, 1, 1, 1, 1, 2, 2, 16, 8, 4, 8);
}
__kernel void mcConv2x2S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 2, 2, 1, 1, 1, 1, 2, 2, 16, 8, 4, 8);
}
__kernel void mcConv1x3S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 3, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 1, 1, 1, 1, 1, 2, 2, 16, 8, 4, 8);
}
__kernel void mcConv1x3S1x2(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 1, 3, 1, 2, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv3x1S2x1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 1, 2, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv1x5S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 5, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv5x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 1, 1, 1, 1, 1, 2, 2, 16, 8, 8, 8);
}
__kernel void mcConv1x7S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 7, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConv7x1S1(CONV_ARGS(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  DENSE_BODY(iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 1, 1, 1, 1, 1, 2, 2, 8, 8, 4, 8);
}

// Fused convolution and ReLU. The launchers of the 1x1 and 3x3 stride-1
// kernels choose a deeper channel split for outputs with many more channels
// than rows and columns; the tiles are sized for the larger of the two.
__kernel void mcConvBSR1x1S1(BSR_ARGS(pRSlope, iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl)) {
  BSR_BODY(pRSlope, iInpImgChnlGrpIdx, iOutImgChnlGrpIdx, iOutImgChnl, 1, 1, 1, 1, 1, 1, 1, 4, 32, 16, 8, 16);
}
__kernel void mcConvBSR1x1S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 1, 2, 2, 1, 1, 1, 4, 32, 4, 8, 16);
}
__kernel void mcConvBSR1x3S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 1, 3, 1, 1, 1, 1, 1, 2, 16, 8, 8, 8);
}
__kernel void mcConvBSR3x1S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 1, 1, 1, 1, 1, 2, 2, 16, 8, 4, 8);
}
__kernel void mcConvBSR3x3S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 3, 3, 1, 1, 1, 1, 2, 2, 16, 8, 8, 16);
}
__kernel void mcConvBSR3x3s1d2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 2, 2, 2, 2, 16, 8, 8, 16);
}
__kernel void mcConvBSR3x3s1d4(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 4, 4, 2, 2, 16, 4, 8, 8);
}
__kernel void mcConvBSR3x3s1d8(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 1, 1, 8, 8, 2, 2, 8, 4, 8, 8);
}
__kernel void mcConvBSR3x3S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutputChanl, 3, 3, 2, 2, 1, 1, 2, 2, 16, 4, 4, 4);
}
__kernel void mcConvBSR5x5S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 5, 5, 2, 2, 1, 1, 2, 2, 8, 4, 4, 4);
}
__kernel void mcConvBSR7x7S1(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 1, 1, 1, 1, 4, 1, 4, 8, 8, 8);
}
__kernel void mcConvBSR7x7S2(BSR_ARGS(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl)) {
  BSR_BODY(pfRSlope, iInpImgGrpIdx, iOutImgGrpIdx, iOutImgChnl, 7, 7, 2, 2, 1, 1, 2, 1, 4, 16, 1, 16);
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
             iInputChanl, iOutImgChnl, 1, 1, 1, 1, 1, 1, 1, 4, 32, ACT_ELTSUM, pfBias, 0.0f,
             pfInpImageAdd, reluType, tin, tw, tacc);
}
__kernel void mcConv3x3S1EltSum(__read_only image2d_array_t pfInpImage,
                                __write_only image2d_array_t pfOutImage,
                                __read_only image2d_array_t pfInpImageAdd,
                                __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                                int iInpImgGrpIdx, int iOutImgGrpIdx, int iInputChanl,
                                int iOutImgChnl, int reluType) {
  DENSE_TILES(8, 8, 8, 3, 3, 1, 1, 1, 1, 2, 2, 16);
  conv_dense(pfInpImage, pfOutImage, pfKernel, pfBias, iInpImgGrpIdx, iOutImgGrpIdx, iInputChanl,
             iOutImgChnl, 3, 3, 1, 1, 1, 1, 2, 2, 16, ACT_ELTSUM, pfBias, 0.0f, pfInpImageAdd,
             reluType, tin, tw, tacc);
}

// Depthwise kernels: window, output columns, rows and channels per item.
__kernel void mcConv3x3S1DW(DW_ARGS) {
  DW_BODY(3, 3, 1, 1, 1, 1, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv3x3S2DW(DW_ARGS) {
  DW_BODY(3, 3, 2, 2, 1, 1, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv5x5S1DW(DW_ARGS) {
  DW_BODY(5, 5, 1, 1, 1, 1, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv5x5S2DW(DW_ARGS) {
  DW_BODY(5, 5, 2, 2, 1, 1, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv7x7S1DW(DW_ARGS) {
  DW_BODY(7, 7, 1, 1, 1, 1, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv7x7S2DW(DW_ARGS) {
  DW_BODY(7, 7, 2, 2, 1, 1, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv1x1S1DW(DW_ARGS) {
  DW_BODY(1, 1, 1, 1, 1, 1, 4, 1, 4, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv1x1S2DW(DW_ARGS) {
  DW_BODY(1, 1, 2, 2, 1, 1, 4, 1, 4, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv1x3S1DW(DW_ARGS) {
  DW_BODY(1, 3, 1, 1, 1, 1, 8, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv3x1S1DW(DW_ARGS) {
  DW_BODY(3, 1, 1, 1, 1, 1, 4, 4, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}

__kernel void mcConv3x3S1D2DW(__read_only image2d_array_t pfInpImage,
                              __write_only image2d_array_t pfOutImage,
                              __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                              int iInputChanl, int iOutputChanl) {
  const int iOutImgChnl = min(iInputChanl, iOutputChanl);
  DW_BODY(3, 3, 1, 1, 2, 2, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv3x3S1D4DW(__read_only image2d_array_t pfInpImage,
                              __write_only image2d_array_t pfOutImage,
                              __read_only image2d_t pfKernel, __global const PARAM_T* pfBias,
                              int iInputChanl, int iOutputChanl) {
  const int iOutImgChnl = min(iInputChanl, iOutputChanl);
  DW_BODY(3, 3, 1, 1, 4, 4, 4, 2, 1, 0, ACT_NONE, pfBias, 0.0f, 4, 8, 8);
}

// Depthwise with a channel multiplier: output channel o reads input o / iMVal.
__kernel void mcConv3x3S1MXDW(DW_ARGS, int iMVal) {
  DW_BODY(3, 3, 1, 1, 1, 1, 4, 2, 1, max(iMVal, 1), ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}
__kernel void mcConv3x3S2MXDW(DW_ARGS, int iMVal) {
  DW_BODY(3, 3, 2, 2, 1, 1, 4, 2, 1, max(iMVal, 1), ACT_NONE, pfBias, 0.0f, 8, 8, 8);
}

// Fused depthwise convolution and ReLU.
__kernel void mcConvBSR1x1S1DW(BSR_DW_ARGS) {
  DW_BODY(1, 1, 1, 1, 1, 1, 4, 1, 4, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR1x1S2DW(BSR_DW_ARGS) {
  DW_BODY(1, 1, 2, 2, 1, 1, 4, 1, 4, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR1x3S1DW(BSR_DW_ARGS) {
  DW_BODY(1, 3, 1, 1, 1, 1, 8, 2, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR3x1S1DW(BSR_DW_ARGS) {
  DW_BODY(3, 1, 1, 1, 1, 1, 4, 4, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR3x3S1DW(BSR_DW_ARGS) {
  DW_BODY(3, 3, 1, 1, 1, 1, 4, 2, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 16);
}
__kernel void mcConvBSR3x3S2DW(BSR_DW_ARGS) {
  DW_BODY(3, 3, 2, 2, 1, 1, 4, 2, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR5x5S2DW(BSR_DW_ARGS) {
  DW_BODY(5, 5, 2, 2, 1, 1, 4, 2, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR7x7S1DW(BSR_DW_ARGS) {
  DW_BODY(7, 7, 1, 1, 1, 1, 4, 2, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}
__kernel void mcConvBSR7x7S2DW(BSR_DW_ARGS) {
  DW_BODY(7, 7, 2, 2, 1, 1, 4, 2, 1, 0, ACT_RELU, pfRSlope, FltMax, 8, 8, 8);
}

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
