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
