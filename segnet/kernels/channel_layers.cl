// The channel-wise layers BatchNorm, Scale and LRN.

// BatchNorm and Scale: one linear map per channel, out = in * factor[c] + offset[c].
// BatchNorm holds its normalisation folded into the two arrays (arrayA the
// factor, arrayB the offset); Scale computes out = in * scale[c] + bias[c].

// One texel (four columns) in two rows and two channels per work item.
static void ChannelAffine2x2(__read_only image2d_array_t in, __global const PARAM_T* factor,
                             __global const PARAM_T* offset, int channels,
                             __write_only image2d_array_t out) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), c0 = 2 * get_global_id(2);
  if (x >= get_image_width(out)) return;
  for (int c = c0; c < c0 + 2 && c < channels; ++c) {
    const DATA_TYPE4 f = (DATA_TYPE4)((DATA_TYPE)LOAD_PARAM(factor, c));
    const DATA_TYPE4 o = (DATA_TYPE4)((DATA_TYPE)LOAD_PARAM(offset, c));
    for (int y = y0; y < y0 + 2 && y < get_image_height(out); ++y) {
      const int4 pos = (int4)(x, y, c, 0);
      WRITE_IMAGET(out, pos, READ_IMAGET(in, TENSOR_SAMPLER, pos) * f + o);
    }
  }
}

__kernel void mcBNImg(__read_only image2d_array_t pfInpImage, __global const PARAM_T* pfInpA,
                      __global const PARAM_T* pfInpB, int iImgChnl,
                      __write_only image2d_array_t pfOutImage) {
  ChannelAffine2x2(pfInpImage, pfInpA, pfInpB, iImgChnl, pfOutImage);
}

__kernel void mcScaleOutplace(__read_only image2d_array_t pfInpImage,
                              __global const PARAM_T* pfInpScale, __global const PARAM_T* pfInpBias,
                              int iImgChnl, __write_only image2d_array_t pfOutImage) {
  ChannelAffine2x2(pfInpImage, pfInpScale, pfInpBias, iImgChnl, pfOutImage);
}

// A vector carries one factor and one offset per element.
__kernel void mcBNVec(__read_only image1d_t pfInpImage, __global const PARAM_T* pfInpA,
                      __global const PARAM_T* pfInpB, int iImgWth,
                      __write_only image1d_t pfOutImage) {
  const int x = get_global_id(0);
  if (x >= get_image_width(pfOutImage)) return;
  const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, x);
  float r[4] = {v.x, v.y, v.z, v.w};
  for (int k = 0; k < 4; ++k) {
    const int e = 4 * x + k;
    r[k] = e < iImgWth ? r[k] * LOAD_PARAM(pfInpA, e) + LOAD_PARAM(pfInpB, e) : 0.0f;
  }
  write_imagef(pfOutImage, x, (float4)(r[0], r[1], r[2], r[3]));
}

// Local response normalisation, and the squares it reads.
// out = in * (1 + alpha / n * S)^-beta, where S sums the squared inputs of the
// window: across channels the n channels c - (n - 1) / 2 .. c + n / 2 (those
// that exist); within a channel the n x n window centred on the value, where
// positions outside the plane count as zero and n = localSize * localSize.

// Two texels in two rows per work item.
__kernel void mcPixelSquare(__read_only image2d_array_t pfInpImage,
                            __write_only image2d_array_t pfOutImage) {
  const int x0 = 2 * get_global_id(0), y0 = 2 * get_global_id(1), c = get_global_id(2);
  if (c >= get_image_array_size(pfOutImage)) return;
  for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImage); ++y) {
    for (int x = x0; x < x0 + 2 && x < get_image_width(pfOutImage); ++x) {
      const int4 pos = (int4)(x, y, c, 0);
      const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, pos);
      write_imagef(pfOutImage, pos, v * v);
    }
  }
}

static float4 LrnScale(float4 sum, float alpha, float beta, float windowSize) {
  return pow((float4)(1.0f) + (alpha / windowSize) * sum, (float4)(-beta));
}

// One texel in two rows per work item.
__kernel void mcLrn(__read_only image2d_array_t pfInpImage,
                    __read_only image2d_array_t pfInpImageSquare, float fLrnAlpha, float fLrnBeta,
                    __write_only image2d_array_t pfOutImage, int iInPutChanl, int iLocalSize) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || c >= iInPutChanl) return;
  const int first = max(c - (iLocalSize - 1) / 2, 0);
  const int last = min(c + iLocalSize / 2, iInPutChanl - 1);
  for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImage); ++y) {
    float4 sum = (float4)(0.0f);
    for (int k = first; k <= last; ++k) {
      sum += read_imagef(pfInpImageSquare, TENSOR_SAMPLER, (int4)(x, y, k, 0));
    }
    const int4 pos = (int4)(x, y, c, 0);
    const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, pos);
    write_imagef(pfOutImage, pos, v * LrnScale(sum, fLrnAlpha, fLrnBeta, (float)iLocalSize));
  }
}

// Squares of columns 4x - 4 .. 4x + 7 of one row, zero outside the plane.
static void SquareRow(__read_only image2d_array_t square, int x, int y, int c, int height,
                      int width, float* cols) {
  for (int t = 0; t < 3; ++t) {
    const float4 v = read_imagef(square, TENSOR_SAMPLER, (int4)(x - 1 + t, y, c, 0));
    const float lanes[4] = {v.x, v.y, v.z, v.w};
    for (int k = 0; k < 4; ++k) {
      const int col = 4 * (x - 1 + t) + k;
      cols[4 * t + k] = (y >= 0 && y < height && col >= 0 && col < width) ? lanes[k] : 0.0f;
    }
  }
}

// A 4 x 4 block (one texel in four rows) per work item. The lane mask is not
// needed: the width argument already says which columns of the last texel
// exist.
static void LrnWithinChannel(__read_only image2d_array_t in, __read_only image2d_array_t square,
                             float alpha, float beta, __write_only image2d_array_t out,
                             int height, int width, int channels, int localSize, int n) {
  const int x = get_global_id(0), y0 = 4 * get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(out) || c >= channels) return;
  const int r = n / 2;
  float4 sums[4] = {(float4)(0.0f), (float4)(0.0f), (float4)(0.0f), (float4)(0.0f)};
  for (int y = y0 - r; y < y0 + 4 + r; ++y) {
    float cols[12];
    SquareRow(square, x, y, c, height, width, cols);
    float h[4];
    for (int k = 0; k < 4; ++k) {
      float s = 0.0f;
      for (int d = -r; d <= r; ++d) s += cols[4 + k + d];
      h[k] = s;
    }
    for (int j = 0; j < 4; ++j) {
      if (y >= y0 + j - r && y <= y0 + j + r) sums[j] += (float4)(h[0], h[1], h[2], h[3]);
    }
  }
  for (int j = 0; j < 4 && y0 + j < get_image_height(out); ++j) {
    const int4 pos = (int4)(x, y0 + j, c, 0);
    const float4 v = read_imagef(in, TENSOR_SAMPLER, pos);
    write_imagef(out, pos, v * LrnScale(sums[j], alpha, beta, (float)(localSize * localSize)));
  }
}

#define LRN_WITHIN_ARGS                                                                       \
  __read_only image2d_array_t pfInpImage, __read_only image2d_array_t pfInpImageSquare,         \
      float fLrnAlpha, float fLrnBeta, __write_only image2d_array_t pfOutImage, int iInPutHgt, \
      int iInPutWth, int iInPutChanl, int iLocalSize, uint8 vLastMask

__kernel void LrnWCLS3(LRN_WITHIN_ARGS) {
  LrnWithinChannel(pfInpImage, pfInpImageSquare, fLrnAlpha, fLrnBeta, pfOutImage, iInPutHgt,
                   iInPutWth, iInPutChanl, iLocalSize, 3);
}

__kernel void LrnWCLS5(LRN_WITHIN_ARGS) {
  LrnWithinChannel(pfInpImage, pfInpImageSquare, fLrnAlpha, fLrnBeta, pfOutImage, iInPutHgt,
                   iInPutWth, iInPutChanl, iLocalSize, 5);
}

__kernel void LrnWCLS7(LRN_WITHIN_ARGS) {
  LrnWithinChannel(pfInpImage, pfInpImageSquare, fLrnAlpha, fLrnBeta, pfOutImage, iInPutHgt,
                   iInPutWth, iInPutChanl, iLocalSize, 7);
}
