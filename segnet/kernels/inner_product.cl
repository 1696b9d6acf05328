// The inner-product family: output n = sum over the input elements k of
// weight[n][k] * input[k] (+ bias[n]). The weight image holds one row per
// output: for an image input, per channel and row, the row's values padded
// to whole texels; for a vector input, the values padded to whole texels.
// Item x writes outputs 4x .. 4x + 3 of the output vector; the number of
// outputs is the weight image's row count. Lanes past an input row's end do
// not take part.

#define QV_INLINE inline __attribute__((always_inline))

QV_INLINE float4 finish(float4 sum, int x, int outputs, __global const PARAM_T* bias, int biasTerm) {
  float v[4] = {sum.x, sum.y, sum.z, sum.w};
  for (int j = 0; j < 4; ++j) {
    const int n = 4 * x + j;
    if (n >= outputs) {
      v[j] = 0.0f;
    } else if (biasTerm == 1) {
      v[j] += LOAD_PARAM(bias, n);
    }
  }
  return (float4)(v[0], v[1], v[2], v[3]);
}

QV_INLINE float dot4(float4 a, float4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

QV_INLINE void inner_product_image(__read_only image2d_array_t in, int H, int W, int C,
                                   int rowPitch, __write_only image1d_t out,
                                   __read_only image2d_t weights, __global const PARAM_T* bias,
                                   int biasTerm) {
  const int x = get_global_id(0);
  const int outputs = get_image_height(weights);
  if (x >= (outputs + 3) >> 2 || x >= get_image_width(out)) return;
  const int texels = rowPitch >> 2;
  const int4 lane = (int4)(0, 1, 2, 3);
  float4 sum = (float4)0.0f;
  for (int c = 0; c < C; ++c) {
    for (int y = 0; y < H; ++y) {
      for (int t = 0; t < texels; ++t) {
        const float4 v = select((float4)0.0f,
                                read_imagef(in, TENSOR_SAMPLER, (int4)(t, y, c, 0)),
                                4 * t + lane < (int4)W);
        const int k = (c * H + y) * texels + t;
        float s[4];
        for (int j = 0; j < 4; ++j) {
          s[j] = dot4(v, read_imagef(weights, TENSOR_SAMPLER, (int2)(k, min(4 * x + j, outputs - 1))));
        }
        sum += (float4)(s[0], s[1], s[2], s[3]);
      }
    }
  }
  write_imagef(out, x, finish(sum, x, outputs, bias, biasTerm));
}

#define IMAGE_ARGS                                                                              \
  __read_only image2d_array_t pfInpImage, int iInpImgHigt, int iInpImgWdth, int iInputChanl,   \
      int iInpImgWthPitch, int iInpImgPitch, __write_only image1d_t pfOutputImage,             \
      __read_only image2d_t pfKernel, __global const PARAM_T *pfBias, int iBiasTerm

__kernel void mcInnerProductKnlImg(IMAGE_ARGS) {
  inner_product_image(pfInpImage, iInpImgHigt, iInpImgWdth, iInputChanl, iInpImgWthPitch,
                      pfOutputImage, pfKernel, pfBias, iBiasTerm);
}
// A 1 x 1 input: one texel per channel, its first lane.
__kernel void mcInnerProduct1x1KnlImg(IMAGE_ARGS) {
  inner_product_image(pfInpImage, 1, 1, iInputChanl, 4, pfOutputImage, pfKernel, pfBias,
                      iBiasTerm);
}

__kernel void mcInnerProductKnlVec(__read_only image1d_t pfInpVec, int iInpVecLen,
                                   int iInpVecLenPitch, __write_only image1d_t pfOutVec,
                                   __read_only image2d_t pfKernel,
                                   __global const PARAM_T* pfBias, int iBiasTerm) {
  const int x = get_global_id(0);
  const int outputs = get_image_height(pfKernel);
  if (x >= (outputs + 3) >> 2 || x >= get_image_width(pfOutVec)) return;
  const int4 lane = (int4)(0, 1, 2, 3);
  float4 sum = (float4)0.0f;
  for (int t = 0; t < (iInpVecLen + 3) >> 2; ++t) {
    const float4 v = select((float4)0.0f, read_imagef(pfInpVec, TENSOR_SAMPLER, t),
                            4 * t + lane < (int4)iInpVecLen);
    float s[4];
    for (int j = 0; j < 4; ++j) {
      s[j] = dot4(v, read_imagef(pfKernel, TENSOR_SAMPLER, (int2)(t, min(4 * x + j, outputs - 1))));
    }
    sum += (float4)(s[0], s[1], s[2], s[3]);
  }
  write_imagef(pfOutVec, x, finish(sum, x, outputs, pfBias, iBiasTerm));
}

// The two stages of an image input of whole texel rows (7 x 7 x 96 in the
// networks that use them), through an intermediate image (see the layer):
// texel (x, y, c) of the intermediate holds, for outputs 4x .. 4x + 3, the sum
// over input row y of channel c; rows from the input's height on hold zeros,
// but for the last one, whose texel (0, last, 0) holds the number of outputs.
// The input's height is its plane size over its row pitch, its channels
// follow from the weight image's width. Lanes past an input row's end meet
// the zero padding of the weight rows; a product with a zero weight counts as
// zero, so that whatever those lanes hold takes no part.
__kernel void mcInnerProductKnlImgS1(__read_only image2d_array_t pfInpImage, int iInpImgWthPitch,
                                     int iInpImgPitch, __write_only image2d_array_t pfOutputImage,
                                     __read_only image2d_t pfKernel) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutputImage) || y >= get_image_height(pfOutputImage) ||
      c >= get_image_array_size(pfOutputImage)) {
    return;
  }
  const int texels = iInpImgWthPitch >> 2;
  const int H = iInpImgPitch / iInpImgWthPitch;
  const int C = get_image_width(pfKernel) / (H * texels);
  const int outputs = get_image_height(pfKernel);
  const int last = get_image_height(pfOutputImage) - 1;
  float4 sum = (float4)0.0f;
  if (y < H && c < C) {
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int t = 0; t < texels; ++t) {
      const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t, y, c, 0));
      const int k = (c * H + y) * texels + t;
      for (int j = 0; j < 4; ++j) {
        const int n = 4 * x + j;
        if (n >= outputs) continue;
        const float4 w = read_imagef(pfKernel, TENSOR_SAMPLER, (int2)(k, n));
        const float4 p = select(v * w, (float4)0.0f, isequal(w, (float4)0.0f));
        s[j] += (p.x + p.y) + (p.z + p.w);
      }
    }
    sum = (float4)(s[0], s[1], s[2], s[3]);
  } else if (y == last && c == 0 && x == 0) {
    sum.x = (float)outputs;
  }
  write_imagef(pfOutputImage, (int4)(x, y, c, 0), sum);
}

// Item 2t + h adds up the partial sums of output texel t over all rows but
// the last and over half of the slices; the two halves meet in local memory
// (a work group of four items holds two texels) and the first item writes the
// texel, with the bias, for the outputs that the count texel says exist.
__kernel void mcInnerProductKnlImgS2(__read_only image2d_array_t pfInpImage,
                                     __write_only image1d_t pfOutputImage,
                                     __global const PARAM_T* pfBias, int iBiasTerm) {
  __local float4 halves[4];
  const int i = get_global_id(0), t = i >> 1, h = i & 1, l = get_local_id(0);
  const int rows = get_image_height(pfInpImage) - 1;
  const int slices = get_image_array_size(pfInpImage);
  const int outputs = (int)read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(0, rows, 0, 0)).x;
  const bool inside = t < ((outputs + 3) >> 2) && t < get_image_width(pfInpImage);
  float4 sum = (float4)0.0f;
  if (inside) {
    const int share = (slices + 1) >> 1;
    const int end = min(slices, (h + 1) * share);
    for (int c = h * share; c < end; ++c) {
      for (int y = 0; y < rows; ++y) {
        sum += read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t, y, c, 0));
      }
    }
  }
  halves[l] = sum;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (h != 0 || !inside || t >= get_image_width(pfOutputImage)) return;
  sum += halves[l + 1];
  float v[4] = {sum.x, sum.y, sum.z, sum.w};
  for (int j = 0; j < 4; ++j) {
    const int n = 4 * t + j;
    if (n >= outputs) {
      v[j] = 0.0f;
    } else if (iBiasTerm == 1) {
      v[j] += LOAD_PARAM(pfBias, n);
    }
  }
  write_imagef(pfOutputImage, t, (float4)(v[0], v[1], v[2], v[3]));
}
