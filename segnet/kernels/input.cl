// Input layer: two-plane YUV frames to three float planes, and the per-channel
// mean subtraction and scaling of uploaded inputs.

// Full-range BT.601. iNVType 0: chroma bytes U, V (NV12); 1: V, U (NV21).
// The output image is written through the buffer that aliases it, at the row
// and slice pitch the device reported (bytes).
__kernel void mcNVxx_to_R_G_B(__global const uchar* pfSrc, int iNVType, int iOutC, int iOutH,
                              int iOutW, int dst_stride, int dst_slice_pitch,
                              __global const PARAM_T* pfMean, __global const PARAM_T* pfNorm,
                              int iMeanSubTerm, int iNormTerm, __global PARAM_T* pfDst) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= iOutW || y >= iOutH) return;
  const float luma = (float)pfSrc[y * iOutW + x];
  __global const uchar* chroma = pfSrc + iOutW * iOutH + (y >> 1) * iOutW + (x & ~1);
  const float u = (float)chroma[iNVType == 0 ? 0 : 1] - 128.0f;
  const float v = (float)chroma[iNVType == 0 ? 1 : 0] - 128.0f;
  float rgb[3];
  rgb[0] = clamp(luma + 1.402f * v, 0.0f, 255.0f);
  rgb[1] = clamp(luma - 0.344136f * u - 0.714136f * v, 0.0f, 255.0f);
  rgb[2] = clamp(luma + 1.772f * u, 0.0f, 255.0f);
  const int elem = (int)sizeof(PARAM_T);
  for (int c = 0; c < iOutC && c < 3; ++c) {
    float value = rgb[c];
    if (iMeanSubTerm == 1) value -= LOAD_PARAM(pfMean, c);
    if (iNormTerm == 1) value *= LOAD_PARAM(pfNorm, c);
    const int index = (c * dst_slice_pitch + y * dst_stride) / elem + x;
    STORE_PARAM(value, pfDst, index);
  }
}

__kernel void mcSubMean(__read_only image2d_array_t pfInpImage,
                        __write_only image2d_array_t pfOutImage, __global const PARAM_T* pMean,
                        int nImgWidth, int nImgHeight, int nChannels) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= (nImgWidth + 3) >> 2 || y >= nImgHeight || c >= nChannels) return;
  const int4 pos = (int4)(x, y, c, 0);
  const DATA_TYPE4 value = READ_IMAGET(pfInpImage, TENSOR_SAMPLER, pos);
  WRITE_IMAGET(pfOutImage, pos, value - (DATA_TYPE)LOAD_PARAM(pMean, c));
}

__kernel void mcNorm(__read_only image2d_array_t pfInpImage,
                     __write_only image2d_array_t pfOutImage, __global const PARAM_T* pNorm,
                     int nImgWidth, int nImgHeight, int nChannels) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= (nImgWidth + 3) >> 2 || y >= nImgHeight || c >= nChannels) return;
  const int4 pos = (int4)(x, y, c, 0);
  const DATA_TYPE4 value = READ_IMAGET(pfInpImage, TENSOR_SAMPLER, pos);
  WRITE_IMAGET(pfOutImage, pos, value * (DATA_TYPE)LOAD_PARAM(pNorm, c));
}

__kernel void mcSubMeanAndNorm(__read_only image2d_array_t pfInpImage,
                               __write_only image2d_array_t pfOutImage,
                               __global const PARAM_T* pfMean, __global const PARAM_T* pfNorm,
                               int iImgWidth, int iImgHeight, int iChannels) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= (iImgWidth + 3) >> 2 || y >= iImgHeight || c >= iChannels) return;
  const int4 pos = (int4)(x, y, c, 0);
  const DATA_TYPE4 value = READ_IMAGET(pfInpImage, TENSOR_SAMPLER, pos);
  WRITE_IMAGET(pfOutImage, pos,
               (value - (DATA_TYPE)LOAD_PARAM(pfMean, c)) * (DATA_TYPE)LOAD_PARAM(pfNorm, c));
}
