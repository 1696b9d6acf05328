// Shape layers and the output conversion.

// Layout changes without arithmetic: permutation, flattening and reshaping.
// Flattening and reshaping keep the channel, row, column order of the values.

static float Lane(float4 v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : (k == 2 ? v.z : v.w)); }

static float ElementAt(__read_only image2d_array_t img, int c, int y, int x) {
  return Lane(read_imagef(img, TENSOR_SAMPLER, (int4)(x >> 2, y, c, 0)), x & 3);
}

// Element e of a (channels, height, width) tensor in its value order.
static float ElementOfOrder(__read_only image2d_array_t img, int e, int height, int width) {
  return ElementAt(img, e / (height * width), (e / width) % height, e % width);
}

// Type 3: (channels, height, width) to (height, width, channels), so output
// (y', x', c') = input (c', y', x') with y' the input row, x' its column.
// Four input texels transposed into a 4 x 4 block of the output per work item.
__kernel void mcPermuteD3Type3(__read_only image2d_array_t pfInpImage,
                               __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y0 = 4 * get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || c >= get_image_array_size(pfOutImage)) return;
  float4 t[4];
  for (int k = 0; k < 4; ++k) {
    t[k] = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(get_global_id(1), c, 4 * x + k, 0));
  }
  const float4 rows[4] = {(float4)(t[0].x, t[1].x, t[2].x, t[3].x),
                          (float4)(t[0].y, t[1].y, t[2].y, t[3].y),
                          (float4)(t[0].z, t[1].z, t[2].z, t[3].z),
                          (float4)(t[0].w, t[1].w, t[2].w, t[3].w)};
  for (int j = 0; j < 4 && y0 + j < get_image_height(pfOutImage); ++j) {
    write_imagef(pfOutImage, (int4)(x, y0 + j, c, 0), rows[j]);
  }
}

// Work item (x, y, c) of the input grid writes output texel
// (c * iInH + y) * ceil(iInW / 4) + x, gathering its four values wherever
// they lie, so rows whose width is not a multiple of four pack tightly.
__kernel void mcFlattenAxis0_2(__read_only image2d_array_t pfInpImage, int iInC, int iInH, int iInW,
                               int iInWP, __write_only image1d_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int texels = (iInW + 3) >> 2;
  const int total = iInC * iInH * iInW;
  const int t = (c * iInH + y) * texels + x;
  if (x >= texels || y >= iInH || c >= iInC || 4 * t >= total) return;
  float v[4];
  for (int k = 0; k < 4; ++k) {
    v[k] = 4 * t + k < total ? ElementOfOrder(pfInpImage, 4 * t + k, iInH, iInW) : 0.0f;
  }
  write_imagef(pfOutImage, t, (float4)(v[0], v[1], v[2], v[3]));
}

// A vector into a (iInC, iInH, iInW) tensor; one output texel per work item.
__kernel void mcReshapeD1ToD3(__read_only image1d_t pfInpImage, int iInC, int iInH, int iInW,
                              int iInWP, __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= (iInW + 3) >> 2 || y >= iInH || c >= iInC) return;
  float v[4];
  for (int k = 0; k < 4; ++k) {
    const int col = 4 * x + k, e = (c * iInH + y) * iInW + col;
    v[k] = col < iInW ? Lane(read_imagef(pfInpImage, TENSOR_SAMPLER, e >> 2), e & 3) : 0.0f;
  }
  write_imagef(pfOutImage, (int4)(x, y, c, 0), (float4)(v[0], v[1], v[2], v[3]));
}

// One output texel per work item.
__kernel void mcReshapeD3ToD3(__read_only image2d_array_t pfInpImage, int iInC, int iInH, int iInW,
                              int iInWP, int iOutC, int iOutH, int iOutW,
                              __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= (iOutW + 3) >> 2 || y >= iOutH || c >= iOutC) return;
  float v[4];
  for (int k = 0; k < 4; ++k) {
    const int col = 4 * x + k;
    v[k] = col < iOutW ? ElementOfOrder(pfInpImage, (c * iOutH + y) * iOutW + col, iInH, iInW)
                       : 0.0f;
  }
  write_imagef(pfOutImage, (int4)(x, y, c, 0), (float4)(v[0], v[1], v[2], v[3]));
}

// Output conversion of float planes into bytes, read through the buffer that
// aliases the input image (pitches in bytes). Values are rounded to nearest
// and saturated to 0 .. 255.

static float PlaneValue(__global const PARAM_T* src, int stride, int slicePitch, int c, int y,
                        int x) {
  const int elem = (int)sizeof(PARAM_T);
  return LOAD_PARAM(src, (c * slicePitch + y * stride) / elem + x);
}

// Interleaved pixels: byte (y * iInW + x) * iInC + c holds plane c at (y, x).
__kernel void mcFloatCHW2UcharHWC(__global const PARAM_T* pfSrc, int iInC, int iInH, int iInW,
                                  int src_stride, int src_slice_pitch, __global uchar* pfDst) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= iInW || y >= iInH || c >= iInC) return;
  pfDst[(y * iInW + x) * iInC + c] =
      convert_uchar_sat_rte(PlaneValue(pfSrc, src_stride, src_slice_pitch, c, y, x));
}

// Planes 0, 1, 2 red, green and blue into a two-plane YUV 4:2:0 frame by the
// full-range BT.601 equations: the luma plane (iInW x iInH bytes), then rows
// of iInW bytes of interleaved chroma, U then V (iNVType 0, NV12) or V then U
// (iNVType 1, NV21), each pair the mean of a 2 x 2 block. The layer takes
// even sizes only; at odd ones a last row or column gets no chroma (and
// nothing is written past the frame). One 2 x 2 block per work item.
__kernel void mcFloatCHW2NVxx(__global const PARAM_T* pfSrc, int iInH, int iInW, int src_stride,
                              int src_slice_pitch, __global uchar* pfDst, int iNVType) {
  const int bx = get_global_id(0), by = get_global_id(1);
  float u = 0.0f, v = 0.0f;
  int pixels = 0;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const int x = 2 * bx + dx, y = 2 * by + dy;
      if (x >= iInW || y >= iInH) continue;
      const float r = PlaneValue(pfSrc, src_stride, src_slice_pitch, 0, y, x);
      const float g = PlaneValue(pfSrc, src_stride, src_slice_pitch, 1, y, x);
      const float b = PlaneValue(pfSrc, src_stride, src_slice_pitch, 2, y, x);
      pfDst[y * iInW + x] = convert_uchar_sat_rte(0.299f * r + 0.587f * g + 0.114f * b);
      u += -0.168736f * r - 0.331264f * g + 0.5f * b;
      v += 0.5f * r - 0.418688f * g - 0.081312f * b;
      ++pixels;
    }
  }
  if (pixels < 4) return;
  __global uchar* chroma = pfDst + iInW * iInH + by * iInW + 2 * bx;
  const uchar cu = convert_uchar_sat_rte(u * 0.25f + 128.0f);
  const uchar cv = convert_uchar_sat_rte(v * 0.25f + 128.0f);
  chroma[0] = iNVType == 0 ? cu : cv;
  chroma[1] = iNVType == 0 ? cv : cu;
}
