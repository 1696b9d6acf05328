// Conversions between the float staging images and the half tensor images.

__kernel void mcFloat2Half(__read_only image2d_array_t pfInpImage,
                           __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) ||
      c >= get_image_array_size(pfOutImage)) {
    return;
  }
  const int4 pos = (int4)(x, y, c, 0);
  write_imagef(pfOutImage, pos, read_imagef(pfInpImage, TENSOR_SAMPLER, pos));
}

// The half tensor's pooled image may be larger than the float staging image
// (its slot can serve larger tensors), so the staging image bounds the copy.
__kernel void mcHalf2Float(__read_only image2d_array_t pfInpImage,
                           __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y = get_global_id(1), c = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || y >= get_image_height(pfOutImage) ||
      c >= get_image_array_size(pfOutImage)) {
    return;
  }
  const int4 pos = (int4)(x, y, c, 0);
  write_imagef(pfOutImage, pos, read_imagef(pfInpImage, TENSOR_SAMPLER, pos));
}
