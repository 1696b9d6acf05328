// Face proposals from the 12-net's output maps: one box per map cell whose
// face probability reaches the threshold, placed back into the frame by the
// orientation code's sampling placement, corrected by its regression, made
// square and suppressed.
#pragma once

#include <cstdint>

#include "face/boxes/candidate_list.h"
#include "platform/nu_mem.h"

// A network output of channels planes of rows x cols floats, planeStride
// floats apart.
struct MapView {
  const float* data;
  int32_t channels;
  int32_t rows;
  int32_t cols;
  int32_t planeStride;
};

// Where the maps came from: the network input's size (after any padding),
// the padding, the level's scale, the region's left and top and its size in
// frame pixels.
struct PnetPlacement {
  int32_t inputWidth;
  int32_t inputHeight;
  int32_t code;  // the placement the level image was sampled in
  int32_t pad;
  float scale;
  float offsetX;
  float offsetY;
  float regionWidth;
  float regionHeight;
};

// Clears `out` and fills it with the proposals of the score map (channel 1 =
// face) and the four-channel regression map, in frame pixels: boxes under
// 1 pixel are dropped, the others squared, then suppressed at nmsThreshold by
// intersection over union, keeping at most maxKeep (0: all). Maps without
// the channels or cells they need give no box.
void PnetBoxesFromMaps(MemMgr mgr, CandidateList* out, const MapView& score, const MapView& regression,
                       const PnetPlacement& at, float scoreThreshold, float nmsThreshold, int32_t maxKeep);
