// The Vur style: a zoom burst. Each background pixel gathers a streak along
// the line through it and the focus point, as if the lens had zoomed during
// the exposure: the streak grows with the pixel's level and its distance from
// the focus point, scaled by a ramp from rampStart at the focus point out to
// half the diagonal. Bright details weigh more and draw light trails; the
// subject's samples weigh nothing, so the background streaks pass behind it.
//
// A streak is not the difference of its neighbour's, so each pixel adds its
// gather at its own entry and takes it away at the next (the accumulators
// start at zero).

// The streak of (x, y): samples one pixel apart along the line to the focus
// point, `reach` of them on either side.
inline int4 Streak(const Picture* p, const Weighting* wt, int x, int y, int fx, int fy, int reach) {
  const float dx = (float)(x - fx), dy = (float)(y - fy);
  const float length = sqrt(dx * dx + dy * dy);
  int4 s = Sample(p, wt, x, y);
  if (reach <= 0 || length < 1.0f) return s;
  const float ux = dx / length, uy = dy / length;
  for (int t = 1; t <= reach; ++t) {
    const int ox = convert_int_rte(ux * (float)t), oy = convert_int_rte(uy * (float)t);
    s += Sample(p, wt, x + ox, y + oy);
    s += Sample(p, wt, x - ox, y - oy);
  }
  return s;
}

// Half the streak's length: radius * unit * ratio * level / levels, times the
// ramp, times the distance from the focus point as a share of half the
// diagonal.
inline int StreakReach(const Picture* p, const Lens* lens, int x, int y) {
  const int level = PixelLevel(p, lens, x, y);
  if (level <= 0 || lens->halfDiagonal <= 0) return 0;
  const int d = FocusDistance(x, y, lens->focusX, lens->focusY, lens->halfDiagonal);
  const int ramp = clamp(lens->rampStartQ12 + ((lens->rampSlopeQ20 * d) >> 8), 0, 2 * Q12);
  const long r = ((long)lens->radiusQ8 * level * ramp / ((long)lens->levelCount * 256)) * d / ((long)lens->halfDiagonal * Q12);
  return min((int)r, STYLE_MAX_RADIUS);
}

inline void ZoomGather(const Picture* p, const Weighting* wt, const Lens* lens, __global int* colour,
                       __global int* weight, int colourPitch, int weightPitch, int x, int y) {
  const int reach = StreakReach(p, lens, x, y);
  const int4 v = Streak(p, wt, x, y, lens->focusX, lens->focusY, reach);
  if (v.s0 != 0) AddGather(colour, weight, colourPitch, weightPitch, p->width, x, y, v);
}

__kernel void DoVur(__global const uchar* luma, __global const uchar* chroma, __global const uchar* highlight,
                    __global const uchar* mask, __global const uchar* levels, __global int* colour,
                    __global int* weight, int lumaPitch, int chromaPitch, int highlightPitch, int maskPitch,
                    int levelPitch, int colourPitch, int weightPitch, int width, int height, int posX, int posY,
                    int unit, float ratio, int radius, int levelCount, float slope, float rampStart, int hasMask) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const Picture p = MakePicture(luma, chroma, highlight, mask, levels, lumaPitch, chromaPitch, highlightPitch,
                                maskPitch, levelPitch, width, height, hasMask);
  const Lens lens = MakeLens(width, height, posX, posY, unit, ratio, radius, levelCount, slope, rampStart);
  const Weighting wt = MakeWeighting(&lens, 0, 0, 0, 0.0f, 0.0f, 0.0f);
  ZoomGather(&p, &wt, &lens, colour, weight, colourPitch, weightPitch, x, y);
}

// Depth mode: the streaks of one part of the depth band [from, to), from the
// part's samples only, with each pixel's level from its own depth.
__kernel void DoVur2(__global const uchar* luma, __global const uchar* chroma, __global const uchar* highlight,
                     __global const uchar* mask, __global const uchar* depth, __global const uchar* levelTable,
                     __global int* colour, __global int* weight, int lumaPitch, int chromaPitch, int highlightPitch,
                     int maskPitch, int depthPitch, int colourPitch, int weightPitch, int width, int height,
                     int posX, int posY, int unit, float ratio, int radius, int levelCount, float slope,
                     float rampStart, int hasMask, int from, int to) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const Picture p = MakePicture(luma, chroma, highlight, mask, depth, lumaPitch, chromaPitch, highlightPitch,
                                maskPitch, depthPitch, width, height, hasMask);
  const Lens lens =
      MakeDepthLens(width, height, posX, posY, unit, ratio, radius, levelCount, slope, rampStart, levelTable, from, to);
  const Weighting wt = MakeWeighting(&lens, 1, from, to, 0.0f, 0.0f, 0.0f);
  ZoomGather(&p, &wt, &lens, colour, weight, colourPitch, weightPitch, x, y);
}
