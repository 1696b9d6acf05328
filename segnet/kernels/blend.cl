// Blend of a source image and a styled image by a mask:
// out = source + (styled - source) * m, m the mask's first channel at the same
// position, for every channel of the output. One texel in two rows per work
// item.
__kernel void mcNewBlendImg(__read_only image2d_array_t pfOriImg, __read_only image2d_array_t pfStyImg,
                            __read_only image2d_array_t pfMaskImg,
                            __write_only image2d_array_t pfOutImg) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1);
  if (x >= get_image_width(pfOutImg)) return;
  for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImg); ++y) {
    const float4 m = read_imagef(pfMaskImg, TENSOR_SAMPLER, (int4)(x, y, 0, 0));
    for (int c = 0; c < get_image_array_size(pfOutImg); ++c) {
      const int4 pos = (int4)(x, y, c, 0);
      const float4 a = read_imagef(pfOriImg, TENSOR_SAMPLER, pos);
      const float4 b = read_imagef(pfStyImg, TENSOR_SAMPLER, pos);
      write_imagef(pfOutImg, pos, a + (b - a) * m);
    }
  }
}
