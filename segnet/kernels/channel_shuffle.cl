// Channel shuffle: input channel g * (C / groups) + j (group g, position j)
// goes to output channel j * groups + g. The layer has checked that the
// groups divide the channels. One texel in two rows per work item.
__kernel void mcChnlShuffle(__read_only image2d_array_t pfInpImage, int iGroupNum, int iImgChnl,
                            __write_only image2d_array_t pfOutImage) {
  const int x = get_global_id(0), y0 = 2 * get_global_id(1), o = get_global_id(2);
  if (x >= get_image_width(pfOutImage) || o >= iImgChnl) return;
  const int source = (o % iGroupNum) * (iImgChnl / iGroupNum) + o / iGroupNum;
  for (int y = y0; y < y0 + 2 && y < get_image_height(pfOutImage); ++y) {
    write_imagef(pfOutImage, (int4)(x, y, o, 0),
                 read_imagef(pfInpImage, TENSOR_SAMPLER, (int4)(x, y, source, 0)));
  }
}
