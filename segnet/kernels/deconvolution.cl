// The deconvolution family: transposed convolutions of square kernels with
// equal strides, ungrouped, depthwise, and the pairwise form (two input
// channels per output channel). Every kernel is an entry over one
// parametrised body.
//
// Each input value is scattered through the kernel, unflipped:
//   out[o][y][x] = bias[o] + sum over inputs i, rows iy, columns ix with
//                  0 <= y - iy * S < K and 0 <= x - ix * S < K of
//                  in[i][iy][ix] * w[i][o][y - iy * S][x - ix * S].
// A work item gathers this for its block of output columns, rows and
// channels: it reads the input texels its block depends on once per input
// channel, and the taps of each (input, output) channel pair once.
//
// Kernel image: row o (the output channel) holds one block of round4(K * K)
// taps per input channel of its group. Input sizes come from the arguments
// where the kernel overlaps (K > S); the non-overlapping kernels read exactly
// one input value per output value and are bounded by the images. Output
// channels are bounded by the kernel image's row count as well. vLastMask
// (the lanes the last texel of an input row holds) is not needed: the rows
// are bounded by the input width.

#define QV_INLINE inline __attribute__((always_inline))

#define DECONV_FULL 0   // every input channel feeds every output channel
#define DECONV_DW 1     // output channel o reads input channel o
#define DECONV_PAIRS 2  // output channel o reads input channels 2o and 2o + 1

#define DECONV_MAX_SPAN 8        // input rows or columns an item depends on
#define MAX_TAPS 324      // 18 x 18
#define MAX_OUT 256       // output values of one item and channel
#define MAX_CHANNELS 2    // output channels of one item

QV_INLINE float lane_of(float4 v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w));
}

// Output block of an item: COLS columns from x0, ROWS rows from y0, CPI
// channels from oc0. inH and inW bound the input (rows and columns).
QV_INLINE void deconv(__read_only image2d_array_t in, __write_only image2d_array_t out,
                      __read_only image2d_t weights, __global const PARAM_T* bias, int x0, int y0,
                      int oc0, int inH, int inW, int cin, int cout, const int K, const int S,
                      const int COLS, const int ROWS, const int CPI, const int MODE) {
  cout = min(cout, get_image_height(weights));
  inH = min(inH, get_image_height(in));
  inW = min(inW, 4 * get_image_width(in));
  if (oc0 >= cout || x0 >= 4 * get_image_width(out) || y0 >= get_image_height(out)) return;
  // Input rows and columns that reach the block.
  const int iyLo = max(0, (y0 - K + S) / S), iyHi = min(inH - 1, (y0 + ROWS - 1) / S);
  const int ixLo = max(0, (x0 - K + S) / S), ixHi = min(inW - 1, (x0 + COLS - 1) / S);
  const int nr = iyHi - iyLo + 1, nc = ixHi - ixLo + 1;
  const int tapStride = (K * K + 3) & ~3;

  float acc[MAX_CHANNELS][MAX_OUT];
  for (int k = 0; k < CPI; ++k) {
    const float b = oc0 + k < cout ? LOAD_PARAM(bias, oc0 + k) : 0.0f;
    for (int i = 0; i < ROWS * COLS; ++i) acc[k][i] = b;
  }
  const int inputs = MODE == DECONV_FULL ? cin : (MODE == DECONV_PAIRS ? 2 : 1);
  for (int j = 0; j < inputs; ++j) {
    float span[DECONV_MAX_SPAN][DECONV_MAX_SPAN];
    for (int k = 0; k < CPI; ++k) {
      const int oc = oc0 + k;
      if (oc >= cout) break;
      const int ic = MODE == DECONV_FULL ? j : (MODE == DECONV_DW ? oc : 2 * oc + j);
      // The span of one input channel; every output channel of a full
      // deconvolution shares it. One read per texel.
      if (k == 0 || MODE != DECONV_FULL) {
        for (int r = 0; r < nr; ++r) {
          float4 texel = (float4)0.0f;
          for (int c = 0; c < nc; ++c) {
            const int ix = ixLo + c;
            if (c == 0 || (ix & 3) == 0) {
              texel = read_imagef(in, TENSOR_SAMPLER, (int4)(ix >> 2, iyLo + r, ic, 0));
            }
            span[r][c] = lane_of(texel, ix & 3);
          }
        }
      }
      float taps[MAX_TAPS];
      const int block = MODE == DECONV_FULL ? j : (MODE == DECONV_PAIRS ? j : 0);
      for (int t = 0; t < tapStride; t += 4) {
        vstore4(read_imagef(weights, TENSOR_SAMPLER, (int2)((block * tapStride + t) >> 2, oc)), 0,
                taps + t);
      }
      for (int r = 0; r < nr; ++r) {
        const int iy = iyLo + r;
        for (int ry = 0; ry < ROWS; ++ry) {
          const int ky = y0 + ry - iy * S;
          if (ky < 0 || ky >= K) continue;
          for (int c = 0; c < nc; ++c) {
            const float v = span[r][c];
            const int kx0 = x0 - (ixLo + c) * S;
            for (int cx = max(0, -kx0); cx < COLS && kx0 + cx < K; ++cx) {
              acc[k][ry * COLS + cx] = mad(v, taps[ky * K + kx0 + cx], acc[k][ry * COLS + cx]);
            }
          }
        }
      }
    }
  }

  for (int k = 0; k < CPI; ++k) {
    const int oc = oc0 + k;
    if (oc >= cout || oc >= get_image_array_size(out)) break;
    for (int ry = 0; ry < ROWS; ++ry) {
      const int y = y0 + ry;
      if (y >= get_image_height(out)) break;
      for (int cx = 0; cx < COLS; cx += 4) {
        const int t = (x0 + cx) >> 2;
        if (t >= get_image_width(out)) break;
        float v[4];
        for (int l = 0; l < 4; ++l) v[l] = cx + l < COLS ? acc[k][ry * COLS + cx + l] : 0.0f;
        write_imagef(out, (int4)(t, y, oc, 0), (float4)(v[0], v[1], v[2], v[3]));
      }
    }
  }
}

#define DECONV_IMAGES                                                                           \
  __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage,             \
      __read_only image2d_t pfKernel, __global const PARAM_T *pfBias

// Item coordinates in (x, y, channel) order of the global size.
#define AT_X(COLS) ((int)get_global_id(0) * (COLS))
#define AT_Y(ROWS) ((int)get_global_id(1) * (ROWS))
#define AT_C(CPI) ((int)get_global_id(2) * (CPI))
#define UNBOUNDED 0x7FFFFFFF

// Ungrouped kernels.
__kernel void mcDeConv2x2S2(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(8), AT_Y(2), AT_C(2), UNBOUNDED,
         UNBOUNDED, iInPutChanl, iOutPutChanl, 2, 2, 8, 2, 2, DECONV_FULL);
}
__kernel void mcDeConv3x3S1(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iInPutChanl,
                            int iOutPutChanl, uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(4), AT_Y(2), AT_C(2), iInPutHgt,
         iInPutWth, iInPutChanl, iOutPutChanl, 3, 1, 4, 2, 2, DECONV_FULL);
}
__kernel void mcDeConv4x4S2(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl, int iInPutWth,
                            int iInPutHgt, uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(8), AT_Y(2), AT_C(2), iInPutHgt,
         iInPutWth, iInPutChanl, iOutPutChanl, 4, 2, 8, 2, 2, DECONV_FULL);
}
__kernel void mcDeConv4x4S4(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(16), AT_Y(2), AT_C(2), UNBOUNDED,
         UNBOUNDED, iInPutChanl, iOutPutChanl, 4, 4, 16, 2, 2, DECONV_FULL);
}
__kernel void mcDeConv4x4S1(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iInPutChanl,
                            int iOutPutChanl, uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(4), AT_Y(2), AT_C(2), iInPutHgt,
         iInPutWth, iInPutChanl, iOutPutChanl, 4, 1, 4, 2, 2, DECONV_FULL);
}
__kernel void mcDeConv8x8S4(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl, int iOutPutWidth,
                            int iInputWth, int iInputHgt) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(16), AT_Y(1), AT_C(1), iInputHgt,
         iInputWth, iInPutChanl, iOutPutChanl, 8, 4, 16, 1, 1, DECONV_FULL);
}
// Channels first in the global size.
__kernel void mcDeConv3x3S2(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iInPutChanl,
                            int iOutPutChanl, int iOutPutWidth, int iOutPutHeight,
                            uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, (int)get_global_id(1) * 8,
         (int)get_global_id(2) * 4, (int)get_global_id(0), iInPutHgt, iInPutWth, iInPutChanl,
         iOutPutChanl, 3, 2, 8, 4, 1, DECONV_FULL);
}
__kernel void mcDeConv16x16S8(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl, int iOutPutWidth,
                              int iInPutHgt, int iInPutWth, uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(32), AT_Y(1), AT_C(1), iInPutHgt,
         iInPutWth, iInPutChanl, iOutPutChanl, 16, 8, 32, 1, 1, DECONV_FULL);
}
__kernel void mcDeConv8x8S8(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(32), AT_Y(1), AT_C(2), UNBOUNDED,
         UNBOUNDED, iInPutChanl, iOutPutChanl, 8, 8, 32, 1, 2, DECONV_FULL);
}
// The layer runs it on a 1 x 1 input only: one 18-column block, whose last
// texel (columns 16 to 19) no other item may write.
__kernel void mcDeConv18x18S18(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl) {
  if (get_global_id(0) != 0) return;
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(18), AT_Y(2), AT_C(1), UNBOUNDED,
         UNBOUNDED, iInPutChanl, iOutPutChanl, 18, 18, 18, 2, 1, DECONV_FULL);
}

// Depthwise kernels.
__kernel void mcDeConv2x2S2DW(DECONV_IMAGES, int iOutPutChanl) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(8), AT_Y(2), AT_C(2), UNBOUNDED,
         UNBOUNDED, 1, iOutPutChanl, 2, 2, 8, 2, 2, DECONV_DW);
}
__kernel void mcDeConv3x3S1DW(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iOutPutChanl,
                              uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(4), AT_Y(4), AT_C(1), iInPutHgt,
         iInPutWth, 1, iOutPutChanl, 3, 1, 4, 4, 1, DECONV_DW);
}
__kernel void mcDeConv3x3S2DW(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iOutPutChanl,
                              uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(4), AT_Y(4), AT_C(1), iInPutHgt,
         iInPutWth, 1, iOutPutChanl, 3, 2, 4, 4, 1, DECONV_DW);
}
__kernel void mcDeConv4x4S1DW(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iOutPutChanl,
                              uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(4), AT_Y(4), AT_C(1), iInPutHgt,
         iInPutWth, 1, iOutPutChanl, 4, 1, 4, 4, 1, DECONV_DW);
}
__kernel void mcDeConv4x4S4DW(DECONV_IMAGES, int iOutPutChanl) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(16), AT_Y(4), AT_C(1), UNBOUNDED,
         UNBOUNDED, 1, iOutPutChanl, 4, 4, 16, 4, 1, DECONV_DW);
}
__kernel void mcDeConv8x8S8DW(DECONV_IMAGES, int iOutPutChanl) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(32), AT_Y(8), AT_C(1), UNBOUNDED,
         UNBOUNDED, 1, iOutPutChanl, 8, 8, 32, 8, 1, DECONV_DW);
}
__kernel void mcDeConv4x4S2DW(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl, int iInPutWth,
                              int iInPutHgt, uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(8), AT_Y(2), AT_C(2), iInPutHgt,
         iInPutWth, 1, iOutPutChanl, 4, 2, 8, 2, 2, DECONV_DW);
}
__kernel void mcDeConv8x8S4DW(DECONV_IMAGES, int iOutPutWidth, int iInputHgt, int iInputWth) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(16), AT_Y(1), AT_C(1), iInputHgt,
         iInputWth, 1, UNBOUNDED, 8, 4, 16, 1, 1, DECONV_DW);
}
__kernel void mcDeConv16x16S8DW(DECONV_IMAGES, int iInPutHgt, int iInPutWth, int iOutPutWthPitch,
                                uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(32), AT_Y(1), AT_C(1), iInPutHgt,
         iInPutWth, 1, UNBOUNDED, 16, 8, 32, 1, 1, DECONV_DW);
}
__kernel void mcDeConv4x4S2DWHalf(DECONV_IMAGES, int iInPutChanl, int iOutPutChanl, int iInPutWth,
                                  int iInPutHgt, uint8 vLastMask) {
  deconv(pfInpImage, pfOutImage, pfKernel, pfBias, AT_X(8), AT_Y(2), AT_C(1), iInPutHgt,
         iInPutWth, 2, iOutPutChanl, 4, 2, 8, 2, 1, DECONV_PAIRS);
}
