// Value-by-value layers: the logistic sigmoid and the dropout scaling.

// out = 1 / (1 + e^-in); one texel per work item.
__kernel void mcSigmoidImg(__read_only image2d_array_t pfInpImage,
                           __write_only image2d_array_t pfOutImage) {
  const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  if (pos.x >= get_image_width(pfOutImage) || pos.y >= get_image_height(pfOutImage) ||
      pos.z >= get_image_array_size(pfOutImage)) {
    return;
  }
  const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, pos);
  write_imagef(pfOutImage, pos, 1.0f / (1.0f + exp(-v)));
}

__kernel void mcSigmoidVec(__read_only image1d_t pfInpImage, __write_only image1d_t pfOutImage) {
  const int x = get_global_id(0);
  if (x >= get_image_width(pfOutImage)) return;
  const float4 v = read_imagef(pfInpImage, TENSOR_SAMPLER, x);
  write_imagef(pfOutImage, x, 1.0f / (1.0f + exp(-v)));
}

// out = in * fScale; one texel per work item.
__kernel void mcDropOutknl(__read_only image2d_array_t pfInpImage, float fScale,
                           __write_only image2d_array_t pfOutImage) {
  const int4 pos = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  if (pos.x >= get_image_width(pfOutImage) || pos.y >= get_image_height(pfOutImage) ||
      pos.z >= get_image_array_size(pfOutImage)) {
    return;
  }
  write_imagef(pfOutImage, pos, read_imagef(pfInpImage, TENSOR_SAMPLER, pos) * fScale);
}
