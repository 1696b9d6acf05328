// Concatenation of two tensors and the cut of one tensor into two, along one
// axis. A concatenation writes its first input at the start of the axis and
// the second right after it; a slice writes the first `size` values of the
// axis to its first output and the rest to its second. Along the width the
// texels of the second part are re-aligned when the first part's width is not
// a multiple of four. Rank-2 tensors live in the first slice of an image array.

// Texel index and lane of element `first`, rounding toward minus infinity.
static int TexelOf(int first) { return first >= 0 ? first / 4 : (first - 3) / 4; }

static float4 Realigned(float4 a, float4 b, int lane) {
  switch (lane) {
    case 0: return a;
    case 1: return (float4)(a.yzw, b.x);
    case 2: return (float4)(a.zw, b.xy);
    default: return (float4)(a.w, b.xyz);
  }
}

// Elements first .. first + 3 of row (y, c); lanes outside the row hold
// whatever the clamped reads give.
static float4 RowAt(__read_only image2d_array_t img, int first, int y, int c) {
  const int t = TexelOf(first);
  const float4 a = read_imagef(img, TENSOR_SAMPLER, (int4)(t, y, c, 0));
  const float4 b = read_imagef(img, TENSOR_SAMPLER, (int4)(t + 1, y, c, 0));
  return Realigned(a, b, first - 4 * t);
}

static float4 VectorAt(__read_only image1d_t img, int first) {
  const int t = TexelOf(first);
  return Realigned(read_imagef(img, TENSOR_SAMPLER, t), read_imagef(img, TENSOR_SAMPLER, t + 1),
                   first - 4 * t);
}

// Lanes of texel x that still belong to a first part `width` wide.
static int4 InFirstPart(int x, int width) { return (int4)(0, 1, 2, 3) + 4 * x < (int4)(width); }

static bool Inside(__write_only image2d_array_t img, int x, int y, int c) {
  return x < get_image_width(img) && y < get_image_height(img) && c < get_image_array_size(img);
}

// Concatenation: one output texel per work item.
static void ConcatWidth(__read_only image2d_array_t in0, __read_only image2d_array_t in1, int w0,
                        __write_only image2d_array_t out, int x, int y, int c) {
  if (!Inside(out, x, y, c)) return;
  const float4 a = read_imagef(in0, TENSOR_SAMPLER, (int4)(x, y, c, 0));
  const float4 b = RowAt(in1, 4 * x - w0, y, c);
  write_imagef(out, (int4)(x, y, c, 0), select(b, a, InFirstPart(x, w0)));
}

// Along the rows (axis 1) or the channels (axis 2) of `pos`; the first input
// is `extent` long on that axis.
static int4 Along(int axis, int n) { return axis == 1 ? (int4)(0, n, 0, 0) : (int4)(0, 0, n, 0); }

static void ConcatAlong(__read_only image2d_array_t in0, __read_only image2d_array_t in1,
                        __write_only image2d_array_t out, int4 pos, int axis, int extent) {
  if (!Inside(out, pos.x, pos.y, pos.z)) return;
  const int at = axis == 1 ? pos.y : pos.z;
  const float4 v = at < extent ? read_imagef(in0, TENSOR_SAMPLER, pos)
                               : read_imagef(in1, TENSOR_SAMPLER, pos - Along(axis, extent));
  write_imagef(out, pos, v);
}

__kernel void mcConcatDim1Axis0Knl(__read_only image1d_t pfInpImage0, __read_only image1d_t pfInpImage1,
                                   int iInpImgWth, __write_only image1d_t pfOutputImage) {
  const int x = get_global_id(0);
  if (x >= get_image_width(pfOutputImage)) return;
  const float4 a = read_imagef(pfInpImage0, TENSOR_SAMPLER, x);
  const float4 b = VectorAt(pfInpImage1, 4 * x - iInpImgWth);
  write_imagef(pfOutputImage, x, select(b, a, InFirstPart(x, iInpImgWth)));
}

__kernel void mcConcatDim2Axis0Knl(__read_only image2d_array_t pfInpImage0,
                                   __read_only image2d_array_t pfInpImage1, int iInpImgHigt,
                                   __write_only image2d_array_t pfOutputImage) {
  ConcatAlong(pfInpImage0, pfInpImage1, pfOutputImage,
              (int4)(get_global_id(0), get_global_id(1), 0, 0), 1, iInpImgHigt);
}

__kernel void mcConcatDim2Axis1Knl(__read_only image2d_array_t pfInpImage0,
                                   __read_only image2d_array_t pfInpImage1, int iInpImgWth,
                                   __write_only image2d_array_t pfOutputImage) {
  ConcatWidth(pfInpImage0, pfInpImage1, iInpImgWth, pfOutputImage, get_global_id(0),
              get_global_id(1), 0);
}

__kernel void mcConcatDim3Axis0Knl(__read_only image2d_array_t pfInpImage0,
                                   __read_only image2d_array_t pfInpImage1, int iInputChanl,
                                   __write_only image2d_array_t pfOutputImage) {
  ConcatAlong(pfInpImage0, pfInpImage1, pfOutputImage,
              (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0), 2, iInputChanl);
}

__kernel void mcConcatDim3Axis1Knl(__read_only image2d_array_t pfInpImage0,
                                   __read_only image2d_array_t pfInpImage1, int iInpImgHigt,
                                   __write_only image2d_array_t pfOutputImage) {
  ConcatAlong(pfInpImage0, pfInpImage1, pfOutputImage,
              (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0), 1, iInpImgHigt);
}

__kernel void mcConcatDim3Axis2Knl(__read_only image2d_array_t pfInpImage0,
                                   __read_only image2d_array_t pfInpImage1, int iInpImgWth,
                                   __write_only image2d_array_t pfOutputImage) {
  ConcatWidth(pfInpImage0, pfInpImage1, iInpImgWth, pfOutputImage, get_global_id(0),
              get_global_id(1), get_global_id(2));
}

// Slices: every work item reads input texels and writes them to the output
// that holds them.
static void SliceAlong(__read_only image2d_array_t in, __write_only image2d_array_t out0,
                       __write_only image2d_array_t out1, int4 pos, int axis, int extent) {
  const int at = axis == 1 ? pos.y : pos.z;
  const float4 v = read_imagef(in, TENSOR_SAMPLER, pos);
  if (at < extent) {
    if (Inside(out0, pos.x, pos.y, pos.z)) write_imagef(out0, pos, v);
  } else {
    const int4 to = pos - Along(axis, extent);
    if (Inside(out1, to.x, to.y, to.z)) write_imagef(out1, to, v);
  }
}

// Texel x of the first output is texel x of the input; texel x of the second
// starts at element 4x + w0 of the input.
static void SliceWidth(__read_only image2d_array_t in, int w0, __write_only image2d_array_t out0,
                       __write_only image2d_array_t out1, int x, int y, int c) {
  if (4 * x < w0 && Inside(out0, x, y, c)) {
    write_imagef(out0, (int4)(x, y, c, 0), read_imagef(in, TENSOR_SAMPLER, (int4)(x, y, c, 0)));
  }
  if (Inside(out1, x, y, c)) write_imagef(out1, (int4)(x, y, c, 0), RowAt(in, 4 * x + w0, y, c));
}

__kernel void mcSliceDim1AxisWKnl(__read_only image1d_t pfInpImage, int iInpImgWth,
                                  __write_only image1d_t pfOutputImage0,
                                  __write_only image1d_t pfOutputImage1) {
  const int x = get_global_id(0);
  if (4 * x < iInpImgWth && x < get_image_width(pfOutputImage0)) {
    write_imagef(pfOutputImage0, x, read_imagef(pfInpImage, TENSOR_SAMPLER, x));
  }
  if (x < get_image_width(pfOutputImage1)) {
    write_imagef(pfOutputImage1, x, VectorAt(pfInpImage, 4 * x + iInpImgWth));
  }
}

__kernel void mcSliceDim2AxisHKnl(__read_only image2d_array_t pfInpImage, int iOutImgHigt0,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  SliceAlong(pfInpImage, pfOutputImage0, pfOutputImage1,
             (int4)(get_global_id(0), get_global_id(1), 0, 0), 1, iOutImgHigt0);
}

__kernel void mcSliceDim2AxisWKnl(__read_only image2d_array_t pfInpImage, int iInpImgWth,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  SliceWidth(pfInpImage, iInpImgWth, pfOutputImage0, pfOutputImage1, get_global_id(0),
             get_global_id(1), 0);
}

// Two rows per work item.
__kernel void mcSliceDim3AxisCKnl(__read_only image2d_array_t pfInpImage, int iInpImgChnl,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  for (int dy = 0; dy < 2; ++dy) {
    SliceAlong(pfInpImage, pfOutputImage0, pfOutputImage1,
               (int4)(get_global_id(0), 2 * get_global_id(1) + dy, get_global_id(2), 0), 2,
               iInpImgChnl);
  }
}

// Two channels per work item.
__kernel void mcSliceDim3AxisHKnl(__read_only image2d_array_t pfInpImage, int iInpImgHigt,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  for (int dc = 0; dc < 2; ++dc) {
    SliceAlong(pfInpImage, pfOutputImage0, pfOutputImage1,
               (int4)(get_global_id(0), get_global_id(1), 2 * get_global_id(2) + dc, 0), 1,
               iInpImgHigt);
  }
}

__kernel void mcSliceDim3AxisWKnl(__read_only image2d_array_t pfInpImage, int iInpImgWth,
                                  __write_only image2d_array_t pfOutputImage0,
                                  __write_only image2d_array_t pfOutputImage1) {
  SliceWidth(pfInpImage, iInpImgWth, pfOutputImage0, pfOutputImage1, get_global_id(0),
             get_global_id(1), get_global_id(2));
}
