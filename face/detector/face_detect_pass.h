// One still-image detection: a square window per search region is cut out of
// the picture and scaled to the active network's input, the network's boxes
// of the four face classes are decoded against its prior boxes, squared,
// suppressed within the window and mapped back to picture pixels, boxes that
// cover a known face are dropped, and overlaps are suppressed over all
// regions. The pieces of the pass are exposed for the tests.
#pragma once

#include <cstdint>

#include "face/boxes/candidate_list.h"
#include "face/detector/face_candidate.h"
#include "face/detector/ssd_face_model.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// Runs the pass on `picture` (width and height at least 1): out receives the
// faces found in picture pixels, largest first; regionsIn and knownIn (null
// or lists in picture pixels) are the caller's search regions and known
// faces. With no search region the whole picture is searched. 0, or 4 when
// memory ran out on the way: out then holds the faces that could be kept.
int32_t FaceDetectPass(MemMgr mgr, SsdFaceModel* model, const ImageDescriptor* picture, CandidateList* out,
                       const CandidateList* regionsIn, const CandidateList* knownIn);

// Runs a network on net->input (three planes of its input size) and points
// net->confData, locData and priorData at its three outputs.
using SsdForward = void (*)(MemMgr mgr, SsdNet* net, void* context);

// The CPU network library's forward pass of net->net (context unused).
void SsdNetForward(MemMgr mgr, SsdNet* net, void* context);

// FaceDetectPass with another engine for the network, for measuring the
// library against a peer that runs the same network.
int32_t FaceDetectPassWith(MemMgr mgr, SsdFaceModel* model, const ImageDescriptor* picture, CandidateList* out,
                           const CandidateList* regionsIn, const CandidateList* knownIn, SsdForward forward,
                           void* context);

// A region's size in whole pixels: the truncation of r.w * W and r.h * H.
struct RegionPixels {
  int32_t wpx;
  int32_t hpx;
};
RegionPixels RegionSize(const FaceCandidate& region, int32_t W, int32_t H);

// The square window of a region normalised to a W x H picture: side
// max(wpx, hpx) pixels, at least nW, centred on the region.
FaceCandidate DetectionWindow(const FaceCandidate& region, int32_t W, int32_t H, int32_t nW);

// One prior's box from its corners (xmin, ymin, xmax, ymax), variances and
// offsets, squared about its centre to the larger of its width and height.
FaceCandidate DecodePriorBox(const float* corners, const float* variances, const float* offsets);

// Appends the decoded boxes of every prior and face class whose confidence
// is at least the net's score threshold to net->detections, from the output
// data of its last run. 0, or 4 when a box could not be stored.
int32_t DecodeDetections(MemMgr mgr, SsdNet* net);

// A detection d, normalised to the network input of a region's window, in
// picture pixels.
FaceCandidate WindowDetectionToPicture(const FaceCandidate& d, const FaceCandidate& region, int32_t W, int32_t H,
                                       int32_t nW, int32_t nH);
