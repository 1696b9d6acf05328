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
