// The ReLU layer: out = in for in > 0, slope * in otherwise, then at most
// FltMax (6 for the ReLU clipped at 6, the largest float otherwise). The slope
// buffer holds one slope per channel (per element for vectors).

inline float4 relu_texel(float4 v, float4 slope, float fltMax) {
  return fmin(select(v * slope, v, v > (float4)0.0f), (float4)fltMax);
}

// Item (x, y, z): texel x of rows 2y, 2y + 1 of channels 2z, 2z + 1.
__kernel void mcReluImg(__read_only image2d_array_t pfInpImage, __global const PARAM_T* pfSlope,
                        int iImgChnl, float FltMax, __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = 2 * get_global_id(1), z = 2 * get_global_id(2);
  if (x >= get_image_width(pfOutImage)) return;
  for (int c = z; c < z + 2 && c < iImgChnl && c < get_image_array_size(pfOutImage); ++c) {
    const float4 slope = (float4)LOAD_PARAM(pfSlope, c);
    for (int r = y; r < y + 2 && r < get_image_height(pfOutImage); ++r) {
      const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(x, r, c, 0));
      write_imagef(pfOutImage, (int4)(x, r, c, 0), relu_texel(v, slope, FltMax));
    }
  }
}

// Item x: elements 4x .. 4x + 3, each with its own slope (the layer keeps the
// slope buffer a whole number of texels long).
#ifdef USE_HALF
#define LOAD_PARAM4(p, i) vload_half4((i), (p))
#else
#define LOAD_PARAM4(p, i) vload4((i), (p))
#endif

__kernel void mcReluVec(__read_only image1d_t pfInpImage, __global const PARAM_T* pfSlope,
                        float FltMax, __write_only image1d_t pfOutImage) {
  const int x = get_global_id(0);
  if (x >= get_image_width(pfOutImage)) return;
  const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, x);
  write_imagef(pfOutImage, x, relu_texel(v, LOAD_PARAM4(pfSlope, x), FltMax));
}
