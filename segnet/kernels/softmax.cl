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
