// The pooling family: maximum and average over windows, every second value,
// and the global maximum and average of each channel. The windowed kernels
// are entries over one body; a work item writes one output texel (four
// columns) in ROWS rows, reading each input row of its windows once. The
// layer pads (or extends) the input so that every window lies inside it.
// Output sizes come from the output image: items past it return, and output
// texels beyond the tensor inside the image's capacity hold values no reader
// uses.

#define QV_INLINE inline __attribute__((always_inline))
#define POOL_MAX_SPAN 16  // input columns under the windows of one texel

QV_INLINE void pool(__read_only image2d_array_t in, __write_only image2d_array_t out, int x,
                    int y0, int c, const int KH, const int KW, const int SH, const int SW,
                    const int ROWS, const int AVE) {
  if (x >= get_image_width(out) || y0 >= get_image_height(out) ||
      c >= get_image_array_size(out)) {
    return;
  }
  const int span = 3 * SW + KW;  // input columns of the four windows
  const int texels = (span + 3) >> 2;
  float best[4][4], sum[4][4];
  for (int r = 0; r < ROWS; ++r) {
    for (int j = 0; j < 4; ++j) {
      best[r][j] = 0.0f;
      sum[r][j] = 0.0f;
    }
  }
  // Input rows from y0 * SH; row iy feeds output row r when 0 <= iy - r * SH < KH.
  const int rows = (ROWS - 1) * SH + KH;
  for (int i = 0; i < rows; ++i) {
    float v[POOL_MAX_SPAN];
    for (int t = 0; t < texels; ++t) {
      const float4 p = read_imagef(in, TENSOR_SAMPLER, (int4)(x * SW + t, y0 * SH + i, c, 0));
      vstore4(p, t, v);
    }
    for (int r = 0; r < ROWS; ++r) {
      const int ky = i - r * SH;
      if (ky < 0 || ky >= KH) continue;
      for (int j = 0; j < 4; ++j) {
        for (int kx = 0; kx < KW; ++kx) {
          const float e = v[j * SW + kx];
          const int first = ky == 0 && kx == 0;
          best[r][j] = first ? e : fmax(best[r][j], e);
          sum[r][j] += e;
        }
      }
    }
  }
  const float scale = 1.0f / (float)(KH * KW);
  for (int r = 0; r < ROWS; ++r) {
    const int y = y0 + r;
    if (y >= get_image_height(out)) break;
    float4 o;
    if (AVE) {
      o = (float4)(sum[r][0], sum[r][1], sum[r][2], sum[r][3]) * scale;
    } else {
      o = (float4)(best[r][0], best[r][1], best[r][2], best[r][3]);
    }
    write_imagef(out, (int4)(x, y, c, 0), o);
  }
}

#define POOL_ARGS __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage
#define POOL(KH, KW, SH, SW, ROWS, AVE)                                                         \
  pool(pfInpImage, pfOutImage, get_global_id(0), get_global_id(1) * (ROWS), get_global_id(2),   \
       KH, KW, SH, SW, ROWS, AVE)

__kernel void mcPooling2x2S2Max(POOL_ARGS) { POOL(2, 2, 2, 2, 1, 0); }
__kernel void mcPooling2x2S2AVE(POOL_ARGS) { POOL(2, 2, 2, 2, 1, 1); }
__kernel void mcPooling3x3S1MAX(POOL_ARGS) { POOL(3, 3, 1, 1, 2, 0); }
__kernel void mcPooling3x3S1AVE(POOL_ARGS) { POOL(3, 3, 1, 1, 2, 1); }
__kernel void mcPooling3x3S2MAX(POOL_ARGS) { POOL(3, 3, 2, 2, 1, 0); }
__kernel void mcPooling3x3S2AVE(POOL_ARGS) { POOL(3, 3, 2, 2, 1, 1); }
__kernel void mcPooling5x5S1MAX(POOL_ARGS) { POOL(5, 5, 1, 1, 2, 0); }
__kernel void mcPooling4x4S1AVE(POOL_ARGS) { POOL(4, 4, 1, 1, 2, 1); }
__kernel void mcPooling7x7S1AVE(POOL_ARGS) { POOL(7, 7, 1, 1, 2, 1); }
// 5 rows by 4 columns, stride 4.
__kernel void mcPooling5x4S4AVE(__read_only image2d_array_t pfInpImage, int iOutWth,
                                __write_only image2d_array_t pfOutImage) {
  if ((int)get_global_id(0) >= (iOutWth + 3) >> 2) return;
  POOL(5, 4, 4, 4, 1, 1);
}

// Every second value in both directions.
__kernel void mcPooling1x1S2(POOL_ARGS) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) ||
      c >= get_image_array_size(pfOutImage)) {
    return;
  }
  const float4 a = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(2 * x, 2 * y, c, 0));
  const float4 b = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(2 * x + 1, 2 * y, c, 0));
  write_imagef(pfOutImage, (int4)(x, y, c, 0), (float4)(a.x, a.z, b.x, b.z));
}

// Maximum or mean of the W x H values of channel c (lanes past the row's end
// do not take part).
QV_INLINE float reduce_channel(__read_only image2d_array_t in, int W, int H, int c, const int AVE) {
  const int texels = (W + 3) >> 2;
  const int4 lane = (int4)(0, 1, 2, 3);
  float4 best = (float4)read_imagef(in, TENSOR_SAMPLER, (int4)(0, 0, c, 0)).x;
  float4 sum = (float4)0.0f;
  for (int y = 0; y < H; ++y) {
    for (int t = 0; t < texels; ++t) {
      const float4 v = read_imagef(in, TENSOR_SAMPLER, (int4)(t, y, c, 0));
      const int4 valid = 4 * t + lane < (int4)W;
      best = select(best, fmax(best, v), valid);
      sum += select((float4)0.0f, v, valid);
    }
  }
  if (AVE) return (sum.x + sum.y + sum.z + sum.w) / (float)(W * H);
  return fmax(fmax(best.x, best.y), fmax(best.z, best.w));
}

// Vector output: item x writes channels 4x .. 4x + 3.
QV_INLINE void global_pool_vector(__read_only image2d_array_t in, __write_only image1d_t out,
                                  int W, int H, int C, const int AVE) {
  const int x = get_global_id(0);
  if (x >= (C + 3) >> 2 || x >= get_image_width(out)) return;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < 4 && 4 * x + j < C; ++j) v[j] = reduce_channel(in, W, H, 4 * x + j, AVE);
  write_imagef(out, x, (float4)(v[0], v[1], v[2], v[3]));
}

// 1 x 1 x C output: item z writes channel z.
QV_INLINE void global_pool_image(__read_only image2d_array_t in, __write_only image2d_array_t out,
                                 int W, int H, int C, const int AVE) {
  const int c = get_global_id(2);
  if (c >= C || c >= get_image_array_size(out)) return;
  write_imagef(out, (int4)(0, 0, c, 0), (float4)(reduce_channel(in, W, H, c, AVE), 0.0f, 0.0f, 0.0f));
}

#define GLOBAL_VECTOR_ARGS                                                                      \
  __read_only image2d_array_t pfInpImage, __write_only image1d_t pfOutImage, int iInpImgWth,   \
      int iInpImgHgt, int iInpChl
#define GLOBAL_IMAGE_ARGS                                                                       \
  __read_only image2d_array_t pfInpImage, __write_only image2d_array_t pfOutImage,             \
      int iInpImgWth, int iInpImgHgt, int iInpChl

__kernel void mcGlobalPoolingMAX(GLOBAL_VECTOR_ARGS) {
  global_pool_vector(pfInpImage, pfOutImage, iInpImgWth, iInpImgHgt, iInpChl, 0);
}
__kernel void mcGlobalPoolingAVE(GLOBAL_VECTOR_ARGS) {
  global_pool_vector(pfInpImage, pfOutImage, iInpImgWth, iInpImgHgt, iInpChl, 1);
}
__kernel void mcGlobalPoolingMAXImg(GLOBAL_IMAGE_ARGS) {
  global_pool_image(pfInpImage, pfOutImage, iInpImgWth, iInpImgHgt, iInpChl, 0);
}
__kernel void mcGlobalPoolingAVEImg(GLOBAL_IMAGE_ARGS) {
  global_pool_image(pfInpImage, pfOutImage, iInpImgWth, iInpImgHgt, iInpChl, 1);
}
