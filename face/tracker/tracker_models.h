// The video tracker's four built-in networks: the 12-, 24- and 48-net of
// the cascade and the orientation network, as CPU network library
// descriptions over their weights (converted by tools/trackerconv from
// weights trained for this project; the sources' checksums are in
// face/tracker/tracker_models/PROVENANCE.md).
#pragma once

#include <cstdint>

struct TrackerNetworkData {
  const float* description;
  int32_t descriptionWords;
  const float* weights;
  int32_t weightFloats;
  int32_t inputSide;         // the input size the network is built for (the 12-net's is set per level)
  int32_t scoreTensor;       // the face or class probabilities
  int32_t regressionTensor;  // the box regression; -1 for the orientation network
};

extern const TrackerNetworkData kTrackerNet12;
extern const TrackerNetworkData kTrackerNet24;
extern const TrackerNetworkData kTrackerNet48;
extern const TrackerNetworkData kTrackerOrientNet;
