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
