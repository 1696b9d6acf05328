// The still-image detector's model: two SSD-style networks (class
// confidences and box offsets for a fixed set of prior boxes) on version A of
// the CPU network library, with their decoding parameters and the working
// lists of the detection pass. The pass runs the 128 x 128 network; the
// 256 x 256 one is built and released with the model but never run.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/candidate_list.h"
#include "face/cnn/cnn_net.h"
#include "face/detector/face_candidate.h"
#include "face/detector/ssd_net_data.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

struct SsdNet {
  float scoreThreshold;    // 0.3: least class confidence of a decoded box
  float overlapThreshold;  // 0.5: suppression threshold inside one window
  int32_t classCount;      // 5: background and four face classes
  int32_t priorCount;      // the prior tensor's third dimension / 4
  int32_t inputWidth;
  int32_t inputHeight;
  int32_t channels;  // 3
  float* input;      // inputWidth * inputHeight * 3 floats: blue, green, red planes (owned)
  float* confData;   // the output tensors' data after the last run
  float* locData;
  float* priorData;
  CnnTensor* confTensor;
  CnnTensor* locTensor;
  CnnTensor* priorTensor;
  cnn_a::CnnNet* net;
  CandidateList* detections;  // the boxes of the current window, normalised to the network input
  BlockPool* pool;            // of the detections list
};

struct SsdFaceModel {
  const ImageDescriptor* picture;  // of the current pass
  CandidateList* searchRegions;    // normalised to the picture
  CandidateList* knownFaces;       // in pixels
  CandidateList* windows;          // the window of the current region, normalised
  FaceCandidate* currentRegion;
  SsdNet* nets;  // array of two
  SsdNet* net128;
  SsdNet* net256;
  SsdNet* activeNet;                // always net128
  CandidateList* windowDetections;  // copy of the active network's detections of the current window
  BlockPool* pool;                  // of the model's four lists
};

// Face classes 1 to 4 as FaceOrient codes.
constexpr int32_t kSsdClassOrient[4] = {1, 2, 4, 3};

// Builds one network for a width x height input of three planes, with its
// pool, detections list and input buffer. 0; 4 when memory runs out; the
// network build's code (2 for a bad description). On failure the record
// keeps what was built, for SsdFaceModelRelease.
int32_t SsdNetInit(MemMgr mgr, const SsdNetData& data, SsdNet* net, int32_t height, int32_t width);

// Fills a zeroed model: its pool and lists, then net128 and net256 from the
// built-in networks. 0; 4 when memory runs out; 2 when a description cannot
// be built or an output tensor is missing or too small for the prior count.
// On failure everything built is released again.
int32_t SsdFaceModelInit(MemMgr mgr, SsdFaceModel* model);

// As SsdFaceModelInit with the caller's two networks (they must outlive the model).
int32_t SsdFaceModelInitWith(MemMgr mgr, SsdFaceModel* model, const SsdNetData& data128, const SsdNetData& data256);

// Releases what the model holds (null and partly built models included) and
// leaves it zeroed; the caller frees the record.
void SsdFaceModelRelease(MemMgr mgr, SsdFaceModel* model);
