// The built-in networks' data, converted by tools/trackerconv (see
// face/tracker/tracker_models/PROVENANCE.md). Tensor indices: the 12-net's face
// probability map is tensor 7 and its regression map tensor 6, the 24-net's
// tensors 9 and 8, the 48-net's 11 and 10, and the orientation network's
// four class scores tensor 32.
#include "face/tracker/tracker_models.h"

namespace {

alignas(16) const float kNet12Description[] = {
#include "face/tracker/tracker_models/net12_description.inc"
};
alignas(16) const float kNet12Weights[] = {
#include "face/tracker/tracker_models/net12_weights.inc"
};
alignas(16) const float kNet24Description[] = {
#include "face/tracker/tracker_models/net24_description.inc"
};
alignas(16) const float kNet24Weights[] = {
#include "face/tracker/tracker_models/net24_weights.inc"
};
alignas(16) const float kNet48Description[] = {
#include "face/tracker/tracker_models/net48_description.inc"
};
alignas(16) const float kNet48Weights[] = {
#include "face/tracker/tracker_models/net48_weights.inc"
};
alignas(16) const float kOrientNetDescription[] = {
#include "face/tracker/tracker_models/orientnet_description.inc"
};
alignas(16) const float kOrientNetWeights[] = {
#include "face/tracker/tracker_models/orientnet_weights.inc"
};

template <typename T, int32_t N>
constexpr int32_t CountOf(const T (&)[N]) {
  return N;
}

}  // namespace

const TrackerNetworkData kTrackerNet12 = {
    kNet12Description, CountOf(kNet12Description), kNet12Weights, CountOf(kNet12Weights), 12, 7, 6};
const TrackerNetworkData kTrackerNet24 = {
    kNet24Description, CountOf(kNet24Description), kNet24Weights, CountOf(kNet24Weights), 24, 9, 8};
const TrackerNetworkData kTrackerNet48 = {
    kNet48Description, CountOf(kNet48Description), kNet48Weights, CountOf(kNet48Weights), 48, 11, 10};
const TrackerNetworkData kTrackerOrientNet = {
    kOrientNetDescription, CountOf(kOrientNetDescription), kOrientNetWeights, CountOf(kOrientNetWeights), 40, 32, -1};
