// Default boxes of a single-shot detector, in the order of the usual SSD
// prior-box layer. Every feature-map cell (row-major) holds, for each minimum
// size s: the s x s box, then (when there is a maximum size m for it) the
// sqrt(s * m) square, then one box of s * sqrt(a) x s / sqrt(a) per aspect
// ratio a other than 1. The ratios are the given ones that differ by at least
// 1e-6 from 1 and from those taken before, each followed by its reciprocal
// when flipping. A box centred at ((x + offset) * stepW, (y + offset) * stepH)
// is written as (x1, y1, x2, y2) divided by the image size (clipped to [0, 1]
// when asked) into row 0, texel p for prior p, its four variances into row 1.

// At most this many given ratios (the layer checks it), so 1 + 2 * 16 kept.
#define MAX_GIVEN_RATIOS 16

static int KeptRatios(__global const PARAM_T* given, int count, int flip, float* kept) {
  int n = 0;
  kept[n++] = 1.0f;
  for (int i = 0; i < count && i < MAX_GIVEN_RATIOS; ++i) {
    const float r = LOAD_PARAM(given, i);
    bool seen = false;
    for (int j = 0; j < n; ++j) seen = seen || fabs(r - kept[j]) < 1e-6f;
    if (seen) continue;
    kept[n++] = r;
    if (flip) kept[n++] = 1.0f / r;
  }
  return n;
}

static void WriteBox(__write_only image2d_array_t out, int p, float2 centre, float2 size,
                     float2 image, int clip, float4 variances) {
  if (p >= get_image_width(out)) return;
  float4 box = (float4)((centre - 0.5f * size) / image, (centre + 0.5f * size) / image);
  if (clip) box = clamp(box, 0.0f, 1.0f);
  write_imagef(out, (int4)(p, 0, 0, 0), box);
  write_imagef(out, (int4)(p, 1, 0, 0), variances);
}

// Four cells of a row per work item.
__kernel void mcPriorBox(__global const PARAM_T* pfMinSize, int iMinSizeLen,
                         __global const PARAM_T* pfMaxSize, int iMaxSizeLen,
                         __global const PARAM_T* pfAspectRatio, int iAspectRatioLen, int iInH0,
                         int iInW0, int iInH1, int iInW1, int iFlip, int iClip, float fStepH,
                         float fStepW, float fOffSet, float fVar0, float fVar1, float fVar2,
                         float fVar3, __write_only image2d_array_t pfOutImage) {
  const int x0 = 4 * get_global_id(0), y = get_global_id(1);
  if (y >= iInH0) return;
  float ratios[1 + 2 * MAX_GIVEN_RATIOS];
  const int kept = KeptRatios(pfAspectRatio, iAspectRatioLen, iFlip, ratios);
  const int perCell = iMinSizeLen * kept + min(iMinSizeLen, iMaxSizeLen);
  const float2 image = (float2)((float)iInW1, (float)iInH1);
  const float4 variances = (float4)(fVar0, fVar1, fVar2, fVar3);
  for (int x = x0; x < x0 + 4 && x < iInW0; ++x) {
    const float2 centre = (float2)(((float)x + fOffSet) * fStepW, ((float)y + fOffSet) * fStepH);
    int p = (y * iInW0 + x) * perCell;
    for (int i = 0; i < iMinSizeLen; ++i) {
      const float s = LOAD_PARAM(pfMinSize, i);
      WriteBox(pfOutImage, p++, centre, (float2)(s, s), image, iClip, variances);
      if (i < iMaxSizeLen) {
        const float m = sqrt(s * LOAD_PARAM(pfMaxSize, i));
        WriteBox(pfOutImage, p++, centre, (float2)(m, m), image, iClip, variances);
      }
      for (int a = 1; a < kept; ++a) {
        const float r = sqrt(ratios[a]);
        WriteBox(pfOutImage, p++, centre, (float2)(s * r, s / r), image, iClip, variances);
      }
    }
  }
}
