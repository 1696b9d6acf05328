// The still-image face detector: a handle built on the caller's memory
// manager, one detection per picture with an SSD-style network on the CPU,
// and a result record that belongs to the handle and is overwritten by every
// detection. A handle and its manager serve one thread at a time.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/candidate_list.h"
#include "face/detector/ssd_face_model.h"
#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// The faces of one detection. The three arrays lie in one block of
// maxFaces * 24 bytes: maxFaces orientation codes, then the rectangles, then
// the confidences; entry i of each describes face i, for i below count.
struct FaceDetectResult {
  int32_t count;
  FaceRect* rects;    // pixels of the picture, not clipped to it
  int32_t* orient;    // FaceOrient codes
  float* confidence;  // the network's probability (0.3 to 1) of the face's orientation class
};

// Optional faces or regions given to a detection, in pixels of the picture.
// A count below 1 is an empty list; above 100 is refused.
struct FaceHintList {
  int32_t count;
  const FaceRect* rects;
  const int32_t* orient;
};

struct FaceDetector {
  int32_t maxFaces;
  FaceDetectResult* result;
  CandidateList* knownFaces;     // of the current call, in pixels
  CandidateList* searchRegions;  // of the current call, in pixels
  CandidateList* candidates;     // the faces found by the current call
  BlockPool* pool;               // of the three lists
  SsdFaceModel* model;
};

// The most entries of a hint list.
constexpr int32_t kFaceHintMaxCount = 100;
// The least width and height of a picture.
constexpr int32_t kFaceDetectMinSide = 48;
// The largest orientation code: 0 to 3 report the faces of orientation code
// + 1 only, 4 to 8 those of the orientation of the largest face found.
constexpr uint32_t kDetectOrientCodeMax = 8;

// Builds a handle for up to maxFaces faces per detection on mgr. reserved is
// ignored; sizeParam must lie in 1..50 and has no other effect. 0 with *out
// set; 2 (maxFaces below 1, a null out, sizeParam out of range; or a built-in
// network that cannot be used) or 4 (no memory) with nothing left allocated,
// *out not written for a bad argument and null otherwise.
int32_t FaceDetectorCreate(MemMgr mgr, FaceDetector** out, uint32_t reserved, int32_t sizeParam, int32_t maxFaces);

// As FaceDetectorCreate with the caller's two networks (they must outlive the handle).
int32_t FaceDetectorCreateWith(MemMgr mgr, FaceDetector** out, int32_t sizeParam, int32_t maxFaces,
                               const SsdNetData& data128, const SsdNetData& data256);

// Releases the handle and everything it holds; null is ignored. mgr must be
// the manager the handle was created on.
void FaceDetectorDestroy(MemMgr mgr, FaceDetector* h);

// Detects the faces of `image` and sets *out to the handle's result record,
// valid until the next detection or the handle's destruction. The search
// regions (null or empty: the whole picture) and known faces (not reported
// again) are optional. 0 on success, the result possibly without a face;
// 2 with nothing changed for a null image, handle or out, a format the face
// modules do not read, a missing plane, a width or height below 48, a code
// above 8, a hint list above 100 entries or with null arrays, or a packed
// 4:2:2 picture of odd width; 4 when memory ran out during the detection
// (*out is then set too and the result holds the faces that could be kept).
int32_t FaceDetectorDetect(MemMgr mgr, FaceDetector* h, uint32_t code, const ImageDescriptor* image,
                           FaceDetectResult** out, const FaceHintList* searchRegions, const FaceHintList* knownFaces);

// The planes a picture of `format` needs, as a bit mask of plane indices; 0
// for a format the face modules do not read.
uint32_t FaceFormatPlanes(uint32_t format);

// Writes the candidates (largest first) into the result: with code 0 to 3
// only those of orientation code + 1, otherwise only those of the first
// candidate's orientation, at most maxFaces of them.
void ExportFaceResult(const CandidateList* candidates, uint32_t code, int32_t maxFaces, FaceDetectResult* result);
