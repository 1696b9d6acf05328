// The padding family: a tensor surrounded by rows and columns of a constant
// or of its nearest edge value, and a tensor with rows and columns cut off.
// A work item writes one output texel (four columns).

// Elements first .. first + 3 of row y of channel c, read as two texels.
inline float4 row_window(__read_only image2d_array_t in, int first, int y, int c, int W,
                         int clampCols) {
  const int t0 = first >> 2;  // floor, also for negative columns
  const float4 a = read_imagef(in, TENSOR_SAMPLER, (int4)(t0, y, c, 0));
  const float4 b = read_imagef(in, TENSOR_SAMPLER, (int4)(t0 + 1, y, c, 0));
  const float e[8] = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
  float v[4];
  for (int j = 0; j < 4; ++j) {
    const int col = clampCols ? clamp(first + j, 0, W - 1) : first + j;
    v[j] = e[clamp(col - 4 * t0, 0, 7)];
  }
  return (float4)(v[0], v[1], v[2], v[3]);
}

__kernel void mcAddConstPad(__read_only image2d_array_t pfInpImage,
                            __write_only image2d_array_t pfOutImage, float fPadVal,
                            int iLftPad, int iRgtPad, int iTopPad, int iBtmPad, int iInImgW,
                            int iInImgH, int iBorderL, int iBorderR) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int outW = iInImgW + iLftPad + iRgtPad, outH = iInImgH + iTopPad + iBtmPad;
  if (x >= (outW + 3) >> 2 || y >= outH || c >= get_image_array_size(pfOutImage)) return;
  const int sy = y - iTopPad;
  float4 v = (float4)fPadVal;
  if (sy >= 0 && sy < iInImgH && x >= iBorderL && x <= iBorderR) {
    const int first = 4 * x - iLftPad;
    const float4 inside = row_window(pfInpImage, first, sy, c, iInImgW, 0);
    const int4 col = (int4)(first, first + 1, first + 2, first + 3);
    v = select(v, inside, col >= (int4)0 && col < (int4)iInImgW);
  }
  write_imagef(pfOutImage, (int4)(x, y, c, 0), v);
}

__kernel void mcAddEdgePad(__read_only image2d_array_t pfInpImage,
                           __write_only image2d_array_t pfOutImage, float fPadVal, int iLftPad,
                           int iRgtPad, int iTopPad, int iBtmPad, int iInImgW, int iInImgH,
                           int iBorderL, int iBorderR, int iInCLImgW) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int outW = iInImgW + iLftPad + iRgtPad, outH = iInImgH + iTopPad + iBtmPad;
  if (x >= (outW + 3) >> 2 || y >= outH || c >= get_image_array_size(pfOutImage)) return;
  const int sy = clamp(y - iTopPad, 0, iInImgH - 1);
  float4 v;
  if (x < iBorderL) {
    v = (float4)read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(0, sy, c, 0)).x;
  } else if (x > iBorderR) {
    const int last = iInImgW - 1;
    const float4 t = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(iInCLImgW - 1, sy, c, 0));
    v = (float4)((last & 3) == 0 ? t.x : (last & 3) == 1 ? t.y : (last & 3) == 2 ? t.z : t.w);
  } else {
    v = row_window(pfInpImage, 4 * x - iLftPad, sy, c, iInImgW, 1);
  }
  write_imagef(pfOutImage, (int4)(x, y, c, 0), v);
}

// Cropping: output column x is input column x + iLftPad; vMask, the rotation
// {r, r + 1, ...} (mod 8) with r = iLftPad mod 4, picks the four values out of
// the two input texels they straddle.
__kernel void mcCutPad(__read_only image2d_array_t pfInpImage,
                       __write_only image2d_array_t pfOutImage, float fPadVal, int iLftPad,
                       int iRgtPad, int iTopPad, int iBtmPad, int iInImgW, int iInImgH,
                       int iBorderL, int iBorderR, uint8 vMask) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  const int outW = iInImgW - iLftPad - iRgtPad, outH = iInImgH - iTopPad - iBtmPad;
  if (x >= (outW + 3) >> 2 || y >= outH || c >= get_image_array_size(pfOutImage)) return;
  const int t0 = x + (iLftPad >> 2), sy = y + iTopPad;
  const float4 a = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0, sy, c, 0));
  const float4 b = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0 + 1, sy, c, 0));
  write_imagef(pfOutImage, (int4)(x, y, c, 0), shuffle2(a, b, vMask.s0123));
}
