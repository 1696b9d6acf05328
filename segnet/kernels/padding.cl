// The padding family: a tensor surrounded by rows and columns of a constant
// or of its nearest edge value, and a tensor with rows and columns cut off.
//
// A work item stands for one output texel (four columns) of one row and
// channel, a work group for the block of its items. An output texel straddles
// two input texels. Two forms, chosen when the program is built:
// - the block form (CPU devices, which run a group on one thread, item after
//   item): the group's first item writes the whole block and the others
//   return at once. Walking a row of the block texel by texel, it reads each
//   input texel once, each serving two neighbouring output texels;
// - the item form (MC_PER_ITEM_BLOCKS, GPU devices, which run a group's items
//   side by side): every item writes its own texel, reading the two input
//   texels under it through the image sampler.

#ifdef MC_PER_ITEM_BLOCKS

// The item's texel of an output of outW x outH; false past the output.
inline bool block_of(int outW, int outH, int channels, int* x0, int* nx, int* y0, int* ny,
                     int* c0, int* nc) {
  *x0 = get_global_id(0);
  *y0 = get_global_id(1);
  *c0 = get_global_id(2);
  *nx = *ny = *nc = 1;
  return *x0 < ((outW + 3) >> 2) && *y0 < outH && *c0 < channels;
}

#else

// The group's block of an output of outW x outH: texels x0 .. x0 + nx - 1,
// rows y0 .. y0 + ny - 1, channels c0 .. c0 + nc - 1; false when empty or
// when this item is not the group's first.
inline bool block_of(int outW, int outH, int channels, int* x0, int* nx, int* y0, int* ny,
                     int* c0, int* nc) {
  if (get_local_id(0) != 0 || get_local_id(1) != 0 || get_local_id(2) != 0) return false;
  *x0 = get_group_id(0) * get_local_size(0);
  *y0 = get_group_id(1) * get_local_size(1);
  *c0 = get_group_id(2) * get_local_size(2);
  *nx = min((int)get_local_size(0), ((outW + 3) >> 2) - *x0);
  *ny = min((int)get_local_size(1), outH - *y0);
  *nc = min((int)get_local_size(2), channels - *c0);
  return *nx > 0 && *ny > 0 && *nc > 0;
}

#endif  // MC_PER_ITEM_BLOCKS

// Lanes r .. r + 3 of the eight lanes of a, b.
inline float4 window_of(float4 a, float4 b, int r) {
  return r == 0 ? a : (r == 1 ? (float4)(a.yzw, b.x) : (r == 2 ? (float4)(a.zw, b.xy) : (float4)(a.w, b.xyz)));
}

inline float pad_lane_of(float4 v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w));
}

__kernel void mcAddConstPad(__read_only image2d_array_t pfInpImage,
                            __write_only image2d_array_t pfOutImage, float fPadVal,
                            int iLftPad, int iRgtPad, int iTopPad, int iBtmPad, int iInImgW,
                            int iInImgH, int iBorderL, int iBorderR) {
  int x0, nx, y0, ny, c0, nc;
  if (!block_of(iInImgW + iLftPad + iRgtPad, iInImgH + iTopPad + iBtmPad,
                                 get_image_array_size(pfOutImage), &x0, &nx, &y0, &ny, &c0, &nc)) {
    return;
  }
  // Output texel x starts at input column 4x - iLftPad: lane r of input
  // texel t0 = (4x - iLftPad) >> 2 (t0 may be negative).
  const int r = (-iLftPad) & 3;
  for (int c = c0; c < c0 + nc; ++c) {
    for (int y = y0; y < y0 + ny; ++y) {
      const int sy = y - iTopPad;
      if (sy < 0 || sy >= iInImgH) {
        for (int x = x0; x < x0 + nx; ++x) write_imagef(pfOutImage, (int4)(x, y, c, 0), (float4)fPadVal);
        continue;
      }
      // The input texels under output texel x are t0 and t0 + 1; walking x,
      // the second becomes the first.
      int t0 = (4 * x0 - iLftPad) >> 2;
      float4 a = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0, sy, c, 0));
      for (int x = x0; x < x0 + nx; ++x, ++t0) {
        float4 v = (float4)fPadVal;
        const float4 b = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0 + 1, sy, c, 0));
        if (x >= iBorderL && x <= iBorderR) {
          const int first = 4 * x - iLftPad;
          const int4 col = (int4)(first, first + 1, first + 2, first + 3);
          v = select(v, window_of(a, b, r), col >= (int4)0 && col < (int4)iInImgW);
        }
        write_imagef(pfOutImage, (int4)(x, y, c, 0), v);
        a = b;
      }
    }
  }
}

__kernel void mcAddEdgePad(__read_only image2d_array_t pfInpImage,
                           __write_only image2d_array_t pfOutImage, float fPadVal, int iLftPad,
                           int iRgtPad, int iTopPad, int iBtmPad, int iInImgW, int iInImgH,
                           int iBorderL, int iBorderR, int iInCLImgW) {
  int x0, nx, y0, ny, c0, nc;
  if (!block_of(iInImgW + iLftPad + iRgtPad, iInImgH + iTopPad + iBtmPad,
                                 get_image_array_size(pfOutImage), &x0, &nx, &y0, &ny, &c0, &nc)) {
    return;
  }
  const int r = (-iLftPad) & 3;  // as in mcAddConstPad
  const int last = iInImgW - 1;
  for (int c = c0; c < c0 + nc; ++c) {
    for (int y = y0; y < y0 + ny; ++y) {
      const int sy = clamp(y - iTopPad, 0, iInImgH - 1);
      const float leftmost = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(0, sy, c, 0)).x;
      const float rightmost =
          pad_lane_of(read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(iInCLImgW - 1, sy, c, 0)), last & 3);
      int t0 = (4 * x0 - iLftPad) >> 2;
      float4 a = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0, sy, c, 0));
      for (int x = x0; x < x0 + nx; ++x, ++t0) {
        const float4 b = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0 + 1, sy, c, 0));
        const int first = 4 * x - iLftPad;
        const int4 col = (int4)(first, first + 1, first + 2, first + 3);
        float4 v = select(window_of(a, b, r), (float4)leftmost, col < (int4)0);
        v = select(v, (float4)rightmost, col > (int4)last);
        write_imagef(pfOutImage, (int4)(x, y, c, 0), v);
        a = b;
      }
    }
  }
}

// Cropping: output column x is input column x + iLftPad; vMask, the rotation
// {r, r + 1, ...} (mod 8) with r = iLftPad mod 4, picks the four values out of
// the two input texels they straddle.
__kernel void mcCutPad(__read_only image2d_array_t pfInpImage,
                       __write_only image2d_array_t pfOutImage, float fPadVal, int iLftPad,
                       int iRgtPad, int iTopPad, int iBtmPad, int iInImgW, int iInImgH,
                       int iBorderL, int iBorderR, uint8 vMask) {
  int x0, nx, y0, ny, c0, nc;
  if (!block_of(iInImgW - iLftPad - iRgtPad, iInImgH - iTopPad - iBtmPad,
                                 get_image_array_size(pfOutImage), &x0, &nx, &y0, &ny, &c0, &nc)) {
    return;
  }
  for (int c = c0; c < c0 + nc; ++c) {
    for (int y = y0; y < y0 + ny; ++y) {
      int t0 = x0 + (iLftPad >> 2);
      float4 a = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0, y + iTopPad, c, 0));
      for (int x = x0; x < x0 + nx; ++x, ++t0) {
        const float4 b = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(t0 + 1, y + iTopPad, c, 0));
        write_imagef(pfOutImage, (int4)(x, y, c, 0), shuffle2(a, b, vMask.s0123));
        a = b;
      }
    }
  }
}
