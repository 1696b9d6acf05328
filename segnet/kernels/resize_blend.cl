// The resize layer and the blend layer.

// The resize layer's kernels: bilinear sampling through the buffers that alias
// the tensor images, and the subsampling that takes every fourth row and
// column.

// Bilinear sampling of every channel. Half-pixel centres (iAlignCorners 0):
// src = (dst + 0.5) * ratio - 0.5; corners aligned (1): src = dst * ratio. The
// lower neighbour is floor(src) clamped to [0, size - 1], the upper one the
// next index clamped likewise, weighted by src - floor(src). Pitches are in
// bytes; the output's bounds follow from its pitches, so work items past them
// write nothing. Four columns in two rows per work item.
static float SourcePosition(int dst, float ratio, int alignCorners) {
  return alignCorners != 0 ? (float)dst * ratio : ((float)dst + 0.5f) * ratio - 0.5f;
}

__kernel void mcResizeBilinearUp(__global const PARAM_T* src, int src_width, int src_height,
                                 int src_stride, int src_slice_pitch, __global PARAM_T* dst,
                                 int dst_stride, int dst_slice_pitch, float horScaleRatio,
                                 float verScaleRatio, int iAlignCorners) {
  const int elem = (int)sizeof(PARAM_T);
  const int x0 = 4 * get_global_id(0), y0 = 2 * get_global_id(1), c = get_global_id(2);
  const int dstColumns = dst_stride / elem, dstRows = dst_slice_pitch / dst_stride;
  __global const PARAM_T* plane = src + c * (src_slice_pitch / elem);
  const int srcRow = src_stride / elem;
  for (int y = y0; y < y0 + 2 && y < dstRows; ++y) {
    const float sy = SourcePosition(y, verScaleRatio, iAlignCorners);
    const float fy = floor(sy);
    const int r0 = clamp((int)fy, 0, src_height - 1), r1 = clamp((int)fy + 1, 0, src_height - 1);
    const float wy = sy - fy;
    for (int x = x0; x < x0 + 4 && x < dstColumns; ++x) {
      const float sx = SourcePosition(x, horScaleRatio, iAlignCorners);
      const float fx = floor(sx);
      const int q0 = clamp((int)fx, 0, src_width - 1), q1 = clamp((int)fx + 1, 0, src_width - 1);
      const float wx = sx - fx;
      const float top = LOAD_PARAM(plane, r0 * srcRow + q0) * (1.0f - wx) +
                        LOAD_PARAM(plane, r0 * srcRow + q1) * wx;
      const float bottom = LOAD_PARAM(plane, r1 * srcRow + q0) * (1.0f - wx) +
                           LOAD_PARAM(plane, r1 * srcRow + q1) * wx;
      STORE_PARAM(top * (1.0f - wy) + bottom * wy, dst, c * (dst_slice_pitch / elem) + y * dstColumns + x);
    }
  }
}

// Output (y, x) = input (4y, 4x); one output texel per work item.
__kernel void mcPooling1x1S4(__read_only image2d_array_t pfInpImage,
                             __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) ||
      c >= get_image_array_size(pfOutImage)) {
    return;
  }
  float v[4];
  for (int k = 0; k < 4; ++k) {
    v[k] = read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(4 * x + k, 4 * y, c, 0)).x;
  }
  write_imagef(pfOutImage, (int4)(x, y, c, 0), (float4)(v[0], v[1], v[2], v[3]));
}

// Blend of a source image and a styled image by a mask:
// out = source + (styled - source) * m, m the mask's first channel at the same
// position, for every channel of the output. One texel in two rows per work
// item.
__kernel void mcNewBlendImg(__read_only image2d_array_t pfOriImg, __read_only image2d_array_t pfStyImg,
                            __read_only image2d_array_t pfMaskImg,
                            __write_only image2d_array_t pfOutImg) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1);
  if (x >= get_image_width(pfOutImg)) return;
  for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImg); ++y) {
    const float4 m = read_imagef(pfMaskImg, TENSOR_SAMPLER, (int4)(x, y, 0, 0));
    for (int c = 0; c < get_image_array_size(pfOutImg); ++c) {
      const int4 pos = (int4)(x, y, c, 0);
      const float4 a = read_imagef(pfOriImg, TENSOR_SAMPLER, pos);
      const float4 b = read_imagef(pfStyImg, TENSOR_SAMPLER, pos);
      write_imagef(pfOutImg, pos, a + (b - a) * m);
    }
  }
}
