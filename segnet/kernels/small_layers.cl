// Activation, softmax and the small shape-preserving layers: sigmoid, dropout,
// softmax along one axis, the integral sums, upsampling and channel shuffle.

// Value-by-value layers: the logistic sigmoid and the dropout scaling.

// out = 1 / (1 + e^-in); one texel per work item.
__kernel void mcSigmoidImg(__read_only image2d_array_t pfInpImage,
                           __write_only image2d_array_t pfOutImage) {
  const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  if (pos.x >= get_image_width(pfOutImage) || pos.y >= get_image_height(pfOutImage) ||
      pos.z >= get_image_array_size(pfOutImage)) {
    return;
  }
  const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, pos);
  write_imagef(pfOutImage, pos, 1.0f / (1.0f + exp(-v)));
}

__kernel void mcSigmoidVec(__read_only image1d_t pfInpImage, __write_only image1d_t pfOutImage) {
  const int x = get_global_id(0);
  if (x >= get_image_width(pfOutImage)) return;
  const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, x);
  write_imagef(pfOutImage, x, 1.0f / (1.0f + exp(-v)));
}

// out = in * fScale; one texel per work item.
__kernel void mcDropOutknl(__read_only image2d_array_t pfInpImage, float fScale,
                           __write_only image2d_array_t pfOutImage) {
  const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  if (pos.x >= get_image_width(pfOutImage) || pos.y >= get_image_height(pfOutImage) ||
      pos.z >= get_image_array_size(pfOutImage)) {
    return;
  }
  write_imagef(pfOutImage, pos, read_imagef(pfInpImage, TENSOR_SAMPLER, pos) * fScale);
}

// Softmax along one axis: out = exp(x - max) / sum(exp(x - max)) over the
// values of the axis. Every work item writes one texel and reduces the whole
// axis for it. Rank-2 tensors live in the first slice of an image array.

// Reductions along a row: lanes past the row's width take no part.
static float RowMax(float4 v, int first, int width, float m) {
  const float lanes[4] = {v.x, v.y, v.z, v.w};
  for (int k = 0; k < 4 && first + k < width; ++k) m = fmax(m, lanes[k]);
  return m;
}

static float RowExpSum(float4 v, int first, int width, float m, float s) {
  const float lanes[4] = {v.x, v.y, v.z, v.w};
  for (int k = 0; k < 4 && first + k < width; ++k) s += exp(lanes[k] - m);
  return s;
}

static float4 Normalised(float4 v, float4 m, float4 s) { return exp(v - m) / s; }

__kernel void mcSoftmaxD1AxisW(int iWthPitch, int iWidth, __read_only image1d_t src_ptr,
                               __write_only image1d_t dst_ptr) {
  const int x = get_global_id(0);
  if (x >= get_image_width(dst_ptr)) return;
  const int texels = (iWidth + 3) >> 2;
  float m = -FLT_MAX, s = 0.0f;
  for (int t = 0; t < texels; ++t) m = RowMax(read_imagef(src_ptr, TENSOR_SAMPLER, t), 4 * t, iWidth, m);
  for (int t = 0; t < texels; ++t) {
    s = RowExpSum(read_imagef(src_ptr, TENSOR_SAMPLER, t), 4 * t, iWidth, m, s);
  }
  write_imagef(dst_ptr, x, Normalised(read_imagef(src_ptr, TENSOR_SAMPLER, x), (float4)(m), (float4)(s)));
}

// Along a row of the plane (y, c).
static void SoftmaxAlongRow(__read_only image2d_array_t src, __write_only image2d_array_t dst,
                            int width, int x, int y, int c) {
  if (x >= get_image_width(dst) || y >= get_image_height(dst) || c >= get_image_array_size(dst)) {
    return;
  }
  const int texels = (width + 3) >> 2;
  float m = -FLT_MAX, s = 0.0f;
  for (int t = 0; t < texels; ++t) {
    m = RowMax(read_imagef(src, TENSOR_SAMPLER, (int4)(t, y, c, 0)), 4 * t, width, m);
  }
  for (int t = 0; t < texels; ++t) {
    s = RowExpSum(read_imagef(src, TENSOR_SAMPLER, (int4)(t, y, c, 0)), 4 * t, width, m, s);
  }
  const int4 pos = (int4)(x, y, c, 0);
  write_imagef(dst, pos, Normalised(read_imagef(src, TENSOR_SAMPLER, pos), (float4)(m), (float4)(s)));
}

// Along the rows (step (0, 1, 0)) or the channels (step (0, 0, 1)) of one
// texel column: every lane is a value of its own.
static void SoftmaxAcross(__read_only image2d_array_t src, __write_only image2d_array_t dst,
                          int count, int4 pos, int4 step) {
  if (pos.x >= get_image_width(dst) || pos.y >= get_image_height(dst) ||
      pos.z >= get_image_array_size(dst)) {
    return;
  }
  const int4 start = pos - step * (step.y != 0 ? pos.y : pos.z);
  float4 m = (float4)(-FLT_MAX), s = (float4)(0.0f);
  for (int i = 0; i < count; ++i) m = fmax(m, read_imagef(src, TENSOR_SAMPLER, start + step * i));
  for (int i = 0; i < count; ++i) s += exp(read_imagef(src, TENSOR_SAMPLER, start + step * i) - m);
  write_imagef(dst, pos, Normalised(read_imagef(src, TENSOR_SAMPLER, pos), m, s));
}

__kernel void mcSoftmaxD2AxisH(int iHeight, __read_only image2d_array_t src_ptr,
                               __write_only image2d_array_t dst_ptr) {
  SoftmaxAcross(src_ptr, dst_ptr, iHeight, (int4)(get_global_id(0), get_global_id(1), 0, 0),
                (int4)(0, 1, 0, 0));
}

__kernel void mcSoftmaxD2AxisW(int iWthPitch, int iWidth, __read_only image2d_array_t src_ptr,
                               __write_only image2d_array_t dst_ptr) {
  SoftmaxAlongRow(src_ptr, dst_ptr, iWidth, get_global_id(0), get_global_id(1), 0);
}

__kernel void mcSoftmaxD3AxisC(int iChannel, __read_only image2d_array_t src_ptr,
                               __write_only image2d_array_t dst_ptr) {
  SoftmaxAcross(src_ptr, dst_ptr, iChannel,
                (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0), (int4)(0, 0, 1, 0));
}

__kernel void mcSoftmaxD3AxisH(int iHeight, __read_only image2d_array_t src_ptr,
                               __write_only image2d_array_t dst_ptr) {
  SoftmaxAcross(src_ptr, dst_ptr, iHeight,
                (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0), (int4)(0, 1, 0, 0));
}

__kernel void mcSoftmaxD3AxisW(int iWthPitch, int iWidth, __read_only image2d_array_t src_ptr,
                               __write_only image2d_array_t dst_ptr) {
  SoftmaxAlongRow(src_ptr, dst_ptr, iWidth, get_global_id(0), get_global_id(1), get_global_id(2));
}

// Integral: two sums per channel over the plane sampled every iStride rows and
// columns (a stride below 1 samples every value): the sum of the values and
// the sum of their squares, written as output elements 2c and 2c + 1. One
// output texel (two channels) per work item.
static float2 ChannelSums(__read_only image2d_array_t src, int c, int height, int width, int step) {
  float sum = 0.0f, squares = 0.0f;
  for (int y = 0; y < height; y += step) {
    for (int x = 0; x < width; x += step) {
      const float4 t = read_imagef(src, TENSOR_SAMPLER, (int4)(x >> 2, y, c, 0));
      const float lanes[4] = {t.x, t.y, t.z, t.w};
      const float v = lanes[x & 3];
      sum += v;
      squares += v * v;
    }
  }
  return (float2)(sum, squares);
}

__kernel void mcIntegral(__read_only image2d_array_t src_ptr, __write_only image1d_t dst_ptr,
                         int iInpH, int iInpW, int iInpWPitch, int iStride) {
  const int t = get_global_id(0);
  if (t >= get_image_width(dst_ptr)) return;
  const int step = max(iStride, 1);
  const float2 a = ChannelSums(src_ptr, 2 * t, iInpH, iInpW, step);
  const float2 b = ChannelSums(src_ptr, 2 * t + 1, iInpH, iInpW, step);
  write_imagef(dst_ptr, t, (float4)(a, b));
}

// Nearest-neighbour upsampling by 2 in both directions: output (y, x) takes
// input (y / 2, x / 2). The values are copied unchanged; the layer's scale
// array plays no part. One input texel (two output texels in two rows) per
// work item.
__kernel void mcUpSampleNN2x2(__read_only image2d_array_t pfInpImage, __global const PARAM_T* pfScale,
                              int iScaleLen, __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (c >= get_image_array_size(pfOutImage)) return;
  const DATA_TYPE4 v = READ_IMAGET(pfInpImage, TENSOR_SAMPLER, (int4)(x, y, c, 0));
  const DATA_TYPE4 left = (DATA_TYPE4)(v.x, v.x, v.y, v.y), right = (DATA_TYPE4)(v.z, v.z, v.w, v.w);
  for (int dy = 0; dy < 2; ++dy) {
    const int oy = 2 * y + dy;
    if (oy >= get_image_height(pfOutImage)) break;
    if (2 * x < get_image_width(pfOutImage)) WRITE_IMAGET(pfOutImage, (int4)(2 * x, oy, c, 0), left);
    if (2 * x + 1 < get_image_width(pfOutImage)) {
      WRITE_IMAGET(pfOutImage, (int4)(2 * x + 1, oy, c, 0), right);
    }
  }
}

// Channel shuffle: input channel g * (C / groups) + j (group g, position j)
// goes to output channel j * groups + g. The layer has checked that the
// groups divide the channels. One texel in two rows per work item.
__kernel void mcChnlShuffle(__read_only image2d_array_t pfInpImage, int iGroupNum, int iImgChnl,
                            __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), o = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || o >= iImgChnl) return;
  const int source = (o % iGroupNum) * (iImgChnl / iGroupNum) + o / iGroupNum;
  for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImage); ++y) {
    write_imagef(pfOutImage, (int4)(x, y, o, 0),
                 read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(x, y, source, 0)));
  }
}
