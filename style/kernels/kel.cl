// The Kel style: a soft lens blur. Each background pixel gathers the disc (a
// hexagon in mode 3) of its blur radius, which grows with its level and falls
// off from the focus point outwards; bright details weigh more, so they open
// into bokeh discs, and the subject's samples weigh nothing, so it does not
// bleed into the background. `percent` is the share of the aperture radius
// that is fully open; the rim beyond it lets half as much through, which
// softens the edges of the discs.
//
// A pixel's entry is the difference of its gather and its left neighbour's:
// the disc's entering and leaving edge columns, plus, where the radius
// changes between the two, the ring between the two radii. So a pixel costs
// O(radius) samples, not O(radius^2).

typedef struct {
  int hexagonal;
  int percent;
} Aperture;

// The half widths of the aperture of radius r, row by row from the middle
// outwards: the disc's by the midpoint rule (the largest w with
// w^2 + dy^2 <= r^2), the hexagon's (flat-topped: rows up to r * sqrt(3) / 2,
// narrowing by 1 / sqrt(3) per row) by formula; -1 past the last row.
typedef struct {
  int r, hexagonal, w;
} Rows;

inline Rows RowsOf(int r, int hexagonal) {
  Rows rows = {r, hexagonal, r};
  return rows;
}

inline int NextHalfWidth(Rows* rows, int dy) {
  const int r = rows->r;
  if (r < 0 || dy > r) return -1;
  if (rows->hexagonal) return dy * 1000 > r * 866 ? -1 : r - (dy * 577 + 500) / 1000;
  while (rows->w > 0 && rows->w * rows->w + dy * dy > r * r) --rows->w;
  return rows->w;
}

inline int InnerRadius(int r, const Aperture* ap) {
  return ap->percent > 0 && ap->percent < 100 ? (r * ap->percent + 50) / 100 : -1;
}

// The gather of the aperture of radius r around (x, y).
inline int4 Gather(const Picture* p, const Weighting* wt, int x, int y, int r, int hexagonal) {
  int4 s = (int4)(0);
  Rows rows = RowsOf(r, hexagonal);
  for (int dy = 0; dy <= r; ++dy) {
    const int hw = NextHalfWidth(&rows, dy);
    if (hw < 0) break;
    s += SpanSum(p, wt, y + dy, x - hw, x + hw);
    if (dy > 0) s += SpanSum(p, wt, y - dy, x - hw, x + hw);
  }
  return s;
}

// Gather of radius r at x minus gather of radius r at x - 1.
inline int4 EdgeStep(const Picture* p, const Weighting* wt, int x, int y, int r, int hexagonal) {
  int4 s = (int4)(0);
  Rows rows = RowsOf(r, hexagonal);
  for (int dy = 0; dy <= r; ++dy) {
    const int hw = NextHalfWidth(&rows, dy);
    if (hw < 0) break;
    s += Sample(p, wt, x + hw, y + dy) - Sample(p, wt, x - 1 - hw, y + dy);
    if (dy > 0) s += Sample(p, wt, x + hw, y - dy) - Sample(p, wt, x - 1 - hw, y - dy);
  }
  return s;
}

// The ring between half widths h0 and h1 of one row around c, signed: added
// where the new aperture is wider, taken away where it is narrower.
inline int4 RowRing(const Picture* p, const Weighting* wt, int c, int y, int h0, int h1) {
  if (h1 == h0) return (int4)(0);
  const int big = max(h0, h1), small = min(h0, h1);
  const int4 ring = small < 0 ? SpanSum(p, wt, y, c - big, c + big)
                              : SpanSum(p, wt, y, c - big, c - small - 1) + SpanSum(p, wt, y, c + small + 1, c + big);
  return h1 > h0 ? ring : -ring;
}

// Gather of radius r1 minus gather of radius r0, both around (c, y).
inline int4 RingStep(const Picture* p, const Weighting* wt, int c, int y, int r0, int r1, int hexagonal) {
  int4 s = (int4)(0);
  if (r0 == r1) return s;
  Rows rows0 = RowsOf(r0, hexagonal), rows1 = RowsOf(r1, hexagonal);
  const int last = max(r0, r1);
  for (int dy = 0; dy <= last; ++dy) {
    const int h0 = NextHalfWidth(&rows0, dy), h1 = NextHalfWidth(&rows1, dy);
    s += RowRing(p, wt, c, y + dy, h0, h1);
    if (dy > 0) s += RowRing(p, wt, c, y - dy, h0, h1);
  }
  return s;
}

inline int4 ApertureStep(const Picture* p, const Weighting* wt, int x, int y, int r0, int r1, int hexagonal) {
  if (x == 0) return r1 >= 0 ? Gather(p, wt, x, y, r1, hexagonal) : (int4)(0);
  int4 s = r1 >= 0 ? EdgeStep(p, wt, x, y, r1, hexagonal) : (int4)(0);
  // r0 to r1 around the left neighbour; an aperture of -1 is empty.
  if (r0 != r1) {
    if (r0 < 0) {
      s += Gather(p, wt, x - 1, y, r1, hexagonal);
    } else if (r1 < 0) {
      s -= Gather(p, wt, x - 1, y, r0, hexagonal);
    } else {
      s += RingStep(p, wt, x - 1, y, r0, r1, hexagonal);
    }
  }
  return s;
}

inline int4 LensDifference(const Picture* p, const Weighting* wt, const Lens* lens, const Aperture* ap, int x, int y) {
  const int r1 = OutputRadius(p, lens, x, y);
  const int r0 = x > 0 ? OutputRadius(p, lens, x - 1, y) : 0;
  int4 d = ApertureStep(p, wt, x, y, r0, r1, ap->hexagonal);
  const int i1 = InnerRadius(r1, ap), i0 = x > 0 ? InnerRadius(r0, ap) : -1;
  if (i1 >= 0 || i0 >= 0) d += ApertureStep(p, wt, x, y, i0, i1, ap->hexagonal);
  return d;
}

__kernel void DoKel(__global const uchar* luma, __global const uchar* chroma, __global const uchar* highlight,
                    __global const uchar* mask, __global const uchar* levels, __global int* colour,
                    __global int* weight, int lumaPitch, int chromaPitch, int highlightPitch, int maskPitch,
                    int levelPitch, int colourPitch, int weightPitch, int width, int height, int posX, int posY,
                    int unit, float ratio, int radius, int levelCount, float slope, float rampStart, int hasMask,
                    int mode3, int percent) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const Picture p = MakePicture(luma, chroma, highlight, mask, levels, lumaPitch, chromaPitch, highlightPitch,
                                maskPitch, levelPitch, width, height, hasMask);
  const Lens lens = MakeLens(width, height, posX, posY, unit, ratio, radius, levelCount, slope, rampStart);
  const Weighting wt = MakeWeighting(&lens, 0, 0, 0, 0.0f, 0.0f, 0.0f);
  const Aperture ap = {mode3 != 0, percent};
  StoreDifference(colour, weight, colourPitch, weightPitch, x, y, LensDifference(&p, &wt, &lens, &ap, x, y));
}

__kernel void DoKel_Cor(__global const uchar* luma, __global const uchar* chroma, __global const uchar* highlight,
                        __global const uchar* mask, __global const uchar* levels, __global int* colour,
                        __global int* weight, int lumaPitch, int chromaPitch, int highlightPitch, int maskPitch,
                        int levelPitch, int colourPitch, int weightPitch, int width, int height, int posX, int posY,
                        int unit, float ratio, int radius, int levelCount, float slope, float rampStart,
                        int hasMask, float correction, int percent, float slope2, float rampStart2) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const Picture p = MakePicture(luma, chroma, highlight, mask, levels, lumaPitch, chromaPitch, highlightPitch,
                                maskPitch, levelPitch, width, height, hasMask);
  const Lens lens = MakeLens(width, height, posX, posY, unit, ratio, radius, levelCount, slope, rampStart);
  const Weighting wt = MakeWeighting(&lens, 0, 0, 0, correction, slope2, rampStart2);
  const Aperture ap = {0, percent};
  StoreDifference(colour, weight, colourPitch, weightPitch, x, y, LensDifference(&p, &wt, &lens, &ap, x, y));
}

// Depth mode: one part of the depth band [from, to) at a time; only the
// part's samples take part, and each pixel's radius comes from the level of
// its own depth (held inside the part).
__kernel void DoKel2(__global const uchar* luma, __global const uchar* chroma, __global const uchar* highlight,
                     __global const uchar* mask, __global const uchar* depth, __global const uchar* levelTable,
                     __global int* colour, __global int* weight, int lumaPitch, int chromaPitch, int highlightPitch,
                     int maskPitch, int depthPitch, int colourPitch, int weightPitch, int width, int height,
                     int posX, int posY, int unit, float ratio, int radius, int levelCount, float slope,
                     float rampStart, int hasMask, int mode3, int percent, int from, int to) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const Picture p = MakePicture(luma, chroma, highlight, mask, depth, lumaPitch, chromaPitch, highlightPitch,
                                maskPitch, depthPitch, width, height, hasMask);
  const Lens lens =
      MakeDepthLens(width, height, posX, posY, unit, ratio, radius, levelCount, slope, rampStart, levelTable, from, to);
  const Weighting wt = MakeWeighting(&lens, 1, from, to, 0.0f, 0.0f, 0.0f);
  const Aperture ap = {mode3 != 0, percent};
  StoreDifference(colour, weight, colourPitch, weightPitch, x, y, LensDifference(&p, &wt, &lens, &ap, x, y));
}

__kernel void DoKel_Cor2(__global const uchar* luma, __global const uchar* chroma, __global const uchar* highlight,
                         __global const uchar* mask, __global const uchar* depth, __global const uchar* levelTable,
                         __global int* colour, __global int* weight, int lumaPitch, int chromaPitch,
                         int highlightPitch, int maskPitch, int depthPitch, int colourPitch, int weightPitch,
                         int width, int height, int posX, int posY, int unit, float ratio, int radius,
                         int levelCount, float slope, float rampStart, int hasMask, float correction, int percent,
                         float slope2, float rampStart2, int from, int to) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width || y >= height) return;
  const Picture p = MakePicture(luma, chroma, highlight, mask, depth, lumaPitch, chromaPitch, highlightPitch,
                                maskPitch, depthPitch, width, height, hasMask);
  const Lens lens =
      MakeDepthLens(width, height, posX, posY, unit, ratio, radius, levelCount, slope, rampStart, levelTable, from, to);
  const Weighting wt = MakeWeighting(&lens, 1, from, to, correction, slope2, rampStart2);
  const Aperture ap = {0, percent};
  StoreDifference(colour, weight, colourPitch, weightPitch, x, y, LensDifference(&p, &wt, &lens, &ap, x, y));
}
