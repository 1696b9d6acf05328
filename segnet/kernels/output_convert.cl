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
