// Normalisation with statistics computed here: per-channel mean and variance
// (the variance divides by width x height), instance normalisation
// out = (x - mean) / sqrt(var + eps) * scale[c] + shift[c] (no shift when the
// shift buffer is absent), mean-variance normalisation
// out = (x - mean) / (sqrt(var) + eps), and the normalisation across channels
// out = x / sqrt(sum over channels of x^2 + eps) * scale[c].

// Sum of the lanes of texel t of a row that lie inside the row.
static float RowSum(float4 v, int t, int width) {
  const float lanes[4] = {v.x, v.y, v.z, v.w};
  float s = 0.0f;
  for (int k = 0; k < 4 && 4 * t + k < width; ++k) s += lanes[k];
  return s;
}

// Sum over the plane of channel c of the values, or of their squared
// distances from `centre` when `squares`.
static float PlaneSum(__read_only image2d_array_t in, int c, int width, int height, int x0, int y0,
                      int texels, int rows, bool squares, float centre) {
  float s = 0.0f;
  for (int y = y0; y < y0 + rows && y < height; ++y) {
    for (int t = x0; t < x0 + texels && 4 * t < width; ++t) {
      float4 v = read_imagef(in, TENSOR_SAMPLER, (int4)(t, y, c, 0));
      if (squares) v = (v - centre) * (v - centre);
      s += RowSum(v, t, width);
    }
  }
  return s;
}

// Kernels that index a per-channel buffer by the work item's channel get a
// work size whose channel count is exact (the launchers choose a local size
// that divides it). One channel per work item here.
__kernel void mcPixelMean(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt,
                          __global PARAM_T* fMean) {
  const int c = get_global_id(2);
  const float s = PlaneSum(pfInpImage, c, iInpWth, iInpHgt, 0, 0, (iInpWth + 3) >> 2, iInpHgt,
                           false, 0.0f);
  STORE_PARAM(s / (float)(iInpWth * iInpHgt), fMean, c);
}

__kernel void mcPixelVar(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt,
                         __global const PARAM_T* fMean, __global PARAM_T* fVar) {
  const int c = get_global_id(2);
  const float s = PlaneSum(pfInpImage, c, iInpWth, iInpHgt, 0, 0, (iInpWth + 3) >> 2, iInpHgt,
                           true, LOAD_PARAM(fMean, c));
  STORE_PARAM(s / (float)(iInpWth * iInpHgt), fVar, c);
}

// Four steps for large planes: a partial sum per 4 x 4 block into the scratch
// image (one texel, four blocks of a row, per work item), then the sum of the
// partial sums per channel. With a mean buffer the sums are of the squared
// distances from the channel's mean.
static void BlockSums(__read_only image2d_array_t in, int height, int width,
                      __write_only image2d_array_t scratch, int scratchWidth,
                      __global const PARAM_T* mean) {
  const int x = get_global_id(0), by = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(scratch) || by >= get_image_height(scratch)) return;
  const bool squares = mean != 0;
  const float centre = squares ? LOAD_PARAM(mean, c) : 0.0f;
  float s[4];
  for (int k = 0; k < 4; ++k) {
    const int bx = 4 * x + k;
    s[k] = bx < scratchWidth ? PlaneSum(in, c, width, height, bx, 4 * by, 1, 4, squares, centre)
                             : 0.0f;
  }
  write_imagef(scratch, (int4)(x, by, c, 0), (float4)(s[0], s[1], s[2], s[3]));
}

__kernel void mcPixelMeanStep0(__read_only image2d_array_t pfInpImage, int iInH, int iInW,
                               __write_only image2d_array_t pfOutImage, int iOutW) {
  BlockSums(pfInpImage, iInH, iInW, pfOutImage, iOutW, 0);
}

__kernel void mcPixelMeanStep1(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt,
                               int iDiv, __global PARAM_T* fMean) {
  const int c = get_global_id(2);
  const float s = PlaneSum(pfInpImage, c, iInpWth, iInpHgt, 0, 0, (iInpWth + 3) >> 2, iInpHgt,
                           false, 0.0f);
  STORE_PARAM(s / (float)iDiv, fMean, c);
}

__kernel void mcPixelVarStep0(__read_only image2d_array_t pfInpImage, int iInH, int iInW,
                              __write_only image2d_array_t pfOutImage, int iOutW,
                              __global const PARAM_T* pfMean) {
  BlockSums(pfInpImage, iInH, iInW, pfOutImage, iOutW, pfMean);
}

__kernel void mcPixelVarStep1(__read_only image2d_array_t pfInpImage, int iInpWth, int iInpHgt,
                              int iDiv, __global PARAM_T* pfVal) {
  const int c = get_global_id(2);
  const float s = PlaneSum(pfInpImage, c, iInpWth, iInpHgt, 0, 0, (iInpWth + 3) >> 2, iInpHgt,
                           false, 0.0f);
  STORE_PARAM(s / (float)iDiv, pfVal, c);
}

// One texel in two rows per work item.
static void Standardise(__read_only image2d_array_t in, float mean, float factor, float shift,
                        __write_only image2d_array_t out) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(out)) return;
  for (int y = y0; y < y0 + 2 && y < get_image_height(out); ++y) {
    const int4 pos = (int4)(x, y, c, 0);
    write_imagef(out, pos, (read_imagef(in, TENSOR_SAMPLER, pos) - mean) * factor + shift);
  }
}

__kernel void mcInstanceNorm(__read_only image2d_array_t pfInpImage, __global const PARAM_T* pfMean,
                             __global const PARAM_T* pfVar, __global const PARAM_T* pfScale,
                             __global const PARAM_T* pfShift, float eps,
                             __write_only image2d_array_t pfOutImage) {
  const int c = get_global_id(2);
  const float factor = LOAD_PARAM(pfScale, c) / sqrt(LOAD_PARAM(pfVar, c) + eps);
  const float shift = pfShift != 0 ? LOAD_PARAM(pfShift, c) : 0.0f;
  Standardise(pfInpImage, LOAD_PARAM(pfMean, c), factor, shift, pfOutImage);
}

__kernel void mcMVN(__read_only image2d_array_t pfInpImage, __global const PARAM_T* pfMean,
                    __global const PARAM_T* pfVar, float eps, __write_only image2d_array_t pfOutImage) {
  const int c = get_global_id(2);
  Standardise(pfInpImage, LOAD_PARAM(pfMean, c), 1.0f / (sqrt(LOAD_PARAM(pfVar, c)) + eps), 0.0f,
              pfOutImage);
}

// One texel per work item.
__kernel void mcNormalizeArcossChannel(__read_only image2d_array_t pfInpImage,
                                       __global const PARAM_T* pfScale, int iImgCh, float fEps,
                                       __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) || c >= iImgCh) return;
  float4 sum = (float4)(0.0f);
  for (int k = 0; k < iImgCh; ++k) {
    const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(x, y, k, 0));
    sum += v * v;
  }
  const int4 pos = (int4)(x, y, c, 0);
  write_imagef(pfOutImage, pos,
               read_imagef(pfInpImage, TENSOR_SAMPLER, pos) / sqrt(sum + fEps) * LOAD_PARAM(pfScale, c));
}
