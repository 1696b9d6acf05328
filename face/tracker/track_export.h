// The tracker's box history and its smoothed report. A reported box moves
// only when the mean box of the last three frames has drifted from it by more
// than a twentieth of the face's size (a tenth for large faces) or changed size
// by more than a fifth, so a face that stands still reports the same
// rectangle frame after frame.
#pragma once

#include <cstdint>

#include "face/boxes/candidate_list.h"
#include "face/tracker/face_track_result.h"
#include "face/tracker/tracked_face.h"

// Moves dst's box one slot down its history and takes src's orientation,
// box, score and identity; dst's other fields stay.
void PushTrackHistory(const TrackedFace* src, TrackedFace* dst);

// Writes the first min(count, maxFaces) tracked records into the result, each
// with its smoothed box, which is kept in the record as the reported box.
// W and H are the frame's size; entries beyond the count keep their content.
void TrackFaceExport(CandidateList* tracked, int32_t maxFaces, FaceTrackResult* result, int32_t W, int32_t H);
