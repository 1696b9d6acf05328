// Element-wise layers on two operands: maximum, product, sum, weighted sum
// (w0 * a + w1 * b), the sum of two vectors, and the product of a tensor with
// one value per channel. Image kernels handle one texel in two rows and two
// channels per work item.

#define ELT_MAX 0
#define ELT_PROD 1
#define ELT_SUM 2
#define ELT_MAD 3

static DATA_TYPE4 Combine(DATA_TYPE4 a, DATA_TYPE4 b, int op, float w0, float w1) {
  switch (op) {
    case ELT_MAX: return fmax(a, b);
    case ELT_PROD: return a * b;
    case ELT_SUM: return a + b;
    default: return (DATA_TYPE)w0 * a + (DATA_TYPE)w1 * b;
  }
}

static void Eltwise2x2(__read_only image2d_array_t a, __read_only image2d_array_t b,
                       __write_only image2d_array_t out, int channels, int op, float w0, float w1) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), c0 = 2 * get_global_id(2);
  if (x >= get_image_width(out)) return;
  for (int c = c0; c < c0 + 2 && c < channels; ++c) {
    for (int y = y0; y < y0 + 2 && y < get_image_height(out); ++y) {
      const int4 pos = (int4)(x, y, c, 0);
      WRITE_IMAGET(out, pos, Combine(READ_IMAGET(a, TENSOR_SAMPLER, pos),
                                     READ_IMAGET(b, TENSOR_SAMPLER, pos), op, w0, w1));
    }
  }
}

#define ELT_PAIR_ARGS                                                                \
  __read_only image2d_array_t pfInpImage0, __read_only image2d_array_t pfInpImage1, \
      __write_only image2d_array_t pfOutImage, int iImgChnl

__kernel void mcMaxEltImg(ELT_PAIR_ARGS) {
  Eltwise2x2(pfInpImage0, pfInpImage1, pfOutImage, iImgChnl, ELT_MAX, 1.0f, 1.0f);
}

__kernel void mcProdEltImg(ELT_PAIR_ARGS) {
  Eltwise2x2(pfInpImage0, pfInpImage1, pfOutImage, iImgChnl, ELT_PROD, 1.0f, 1.0f);
}

__kernel void mcSumEltImg(ELT_PAIR_ARGS) {
  Eltwise2x2(pfInpImage0, pfInpImage1, pfOutImage, iImgChnl, ELT_SUM, 1.0f, 1.0f);
}

__kernel void mcMadEltImg(__read_only image2d_array_t pfInpImage0,
                          __read_only image2d_array_t pfInpImage1,
                          __write_only image2d_array_t pfOutImage, int iImgChnl, float fImgWeight0,
                          float fImgWeight1) {
  Eltwise2x2(pfInpImage0, pfInpImage1, pfOutImage, iImgChnl, ELT_MAD, fImgWeight0, fImgWeight1);
}

__kernel void mcSumEltVec(__read_only image1d_t pfInpImage0, __read_only image1d_t pfInpImage1,
                          __write_only image1d_t pfOutImage) {
  const int x = get_global_id(0);
  if (x >= get_image_width(pfOutImage)) return;
  write_imagef(pfOutImage, x,
               read_imagef(pfInpImage0, TENSOR_SAMPLER, x) + read_imagef(pfInpImage1, TENSOR_SAMPLER, x));
}

// pfInpImage0 holds one value per channel (height and width 1).
__kernel void mcChlProdEltImg(__read_only image2d_array_t pfInpImage0,
                              __read_only image2d_array_t pfInpImage1,
                              __write_only image2d_array_t pfOutImage, int iImgChnl) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), c0 = 2 * get_global_id(2);
  if (x >= get_image_width(pfOutImage)) return;
  for (int c = c0; c < c0 + 2 && c < iImgChnl; ++c) {
    const float a = read_imagef(pfInpImage0, TENSOR_SAMPLER, (int4)(0, 0, c, 0)).x;
    for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImage); ++y) {
      const int4 pos = (int4)(x, y, c, 0);
      write_imagef(pfOutImage, pos, a * read_imagef(pfInpImage1, TENSOR_SAMPLER, pos));
    }
  }
}
