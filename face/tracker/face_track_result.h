// What the video face tracker reports for each frame.
#pragma once

#include <cstdint>

#include "face/face_rect.h"

// Entry i of the four arrays describes face i. The arrays lie in one block of
// maxFaces entries each, owned by the tracker: identities, then rectangles,
// then confidences, then orientations.
struct FaceTrackResult {
  int32_t count;      // valid entries, 0 to maxFaces
  int32_t* orient;    // FaceOrient code of each face
  FaceRect* rects;    // in pixels of the frame, not clipped to it
  int32_t* faceId;    // 0 to 65535, the same from frame to frame for one face
  float* confidence;  // network probability of the face's last detection
};
