// The tracker's face detector: a cascade of three small networks (12-net
// proposals over an image pyramid of a scan rectangle, 24-net and 48-net
// rescoring and correcting each proposal on its own patch) and an orientation
// network that keeps only faces of the orientation being searched. Faces of
// the four rotations are found by sampling the patches transposed or mirrored
// (the placement of the orientation code) instead of rotating the frame.
#pragma once

#include <cstdint>

#include "face/boxes/block_pool.h"
#include "face/boxes/candidate_list.h"
#include "face/cnn/cnn_net.h"
#include "face/tracker/cascade_geometry.h"
#include "face/tracker/tracked_face.h"
#include "face/tracker/tracker_models.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

// One network of the cascade with its input buffers and its boxes.
struct CascadeStage {
  float scoreThreshold;             // least face probability of a kept box
  float nmsThreshold;               // suppression threshold of the stage's boxes
  int32_t side;                     // 12, 24 or 48: the network's window side
  int32_t inputWidth, inputHeight;  // the input given to the network (the 12-net's is set per level)
  int32_t channels;
  float* inputBlock;  // owned block of the input buffers
  float* inputA;      // channels * capacity floats
  float* scoreData;   // the two output tensors' data after the last run
  float* regressionData;
  float* inputB;          // 12-net only: where a level image's borders are extended
  int32_t inputCapacity;  // floats of each input buffer
  CnnTensor* scoreTensor;
  CnnTensor* regressionTensor;
  cnn_b::CnnNet* net;
  CandidateList* candidates;  // the stage's boxes, in frame pixels
  BlockPool* pool;
};

struct OrientNet {
  CnnTensor input;  // 1 x 3 x 40 x 40, with its own data block
  CnnTensor* output;
  int32_t reserved;
  BlockPool* pool;
  CandidateList* list;  // the one crop to sample
  cnn_b::CnnNet* net;
};

struct OrientNetConfig {
  const TrackerNetworkData* model;
  int32_t channels, height, width;
  int32_t reserved;
  int32_t outputTensor;
};

struct CascadeModel {
  const ImageDescriptor* frame;  // of the current call
  int32_t levelUnits;            // the finest pyramid level's longer side is at most 12 * levelUnits
  int32_t lastDetectOrient;      // -1 at start
  int32_t maxFaces;
  float pyramidStep;
  float regionScale;
  CascadeStage* stage12;
  CascadeStage* stage24;
  CascadeStage* stage48;
  CandidateList* found;    // faces found by the current call, frame pixels
  CandidateList* regions;  // the scan rectangles, normalised to the frame
  CandidateList* known;    // tracked faces and faces found so far, frame pixels
  CandidateList* current;  // the rectangle or window being sampled, normalised
  CandidateList* input24;  // the 24-net's boxes, normalised
  CandidateList* input48;  // the 48-net's boxes, normalised
  BlockPool* pool;
  TrackedFace region;  // the scan rectangle being searched, normalised
  float levelScale[kMaxPyramidLevels];
  int32_t orientCode;  // FaceOrient code being searched
  float minFaceSize;   // smallest face side searched, pixels
  int32_t scanPhase;
  int32_t maxNewFaces;  // a call stops searching once found holds this many
  int32_t orientLock;   // code every level searches; -1: try the codes in turn
  OrientNet* orientNet;
};

// Element k, in channel, row, column order, of a network output; a
// four-dimensional tensor keeps its channel planes rowStride floats apart.
float OutputValue(const CnnTensor* t, int32_t k);

// 0; 2 when a stage's score or regression tensor or the orientation
// network's output is missing; 4 when out of memory; or the code of the
// network build. On failure the caller releases the model.
int32_t CascadeModelInit(MemMgr mgr, CascadeModel* m, int32_t levelUnits, int32_t maxFaces);
void CascadeModelRelease(MemMgr mgr, CascadeModel* m);

int32_t CascadeStageInit(MemMgr mgr, const TrackerNetworkData* model, CascadeStage* s, int32_t side, int32_t height,
                         int32_t width, int32_t twoBuffers, float scoreThreshold, float nmsThreshold);
// The network's forward pass; afterwards scoreData and regressionData point
// at the output tensors' data.
int32_t CascadeStageForward(MemMgr mgr, CascadeStage* s, const float* input, int32_t channels, int32_t width,
                            int32_t height, int32_t reshape);

int32_t OrientNetInit(MemMgr mgr, OrientNet* n, const OrientNetConfig& config);
int32_t OrientNetForward(MemMgr mgr, OrientNet* n, int32_t reshape);
void OrientNetRelease(MemMgr mgr, OrientNet* n);

// One full detection of the scan rectangles `regions` (frame pixels) for the
// orientations detectOrient selects: fills newFaces, in decreasing score,
// with the faces that overlap no tracked face. Always 0.
int32_t CascadeDetect(MemMgr mgr, CascadeModel* m, uint32_t detectOrient, const ImageDescriptor* frame,
                      CandidateList* newFaces, const CandidateList* regions, const CandidateList* tracked,
                      int32_t scanPhase);

// The 12-net over pyramid level `level` of the current region, with the
// model's orientCode.
void PyramidLevelScan(MemMgr mgr, CascadeModel* m, int32_t level);

// The 12-stage's boxes from its output maps (pad 6 for an extended level
// image, else 0), in frame pixels.
void PnetCandidates(MemMgr mgr, CascadeModel* m, CascadeStage* s12, int32_t inputWidth, int32_t inputHeight,
                    int32_t code, int32_t pad, float scale, float offsetX, float offsetY, float regionWidth,
                    float regionHeight);

// which 1: the 24-net on the 12-net's boxes; 2: the 48-net on the 24-net's.
void RefineStage(MemMgr mgr, CascadeModel* m, int32_t which);

// Judges P's box by the stage's last run: 1 when a corrected box was appended.
int32_t AcceptRefinedCandidate(MemMgr mgr, CascadeStage* s, int32_t code, int32_t frameWidth, int32_t frameHeight,
                               const TrackedFace* box);

// Keeps the boxes (frame pixels) whose square crop, or else a crop narrowed
// by a fifth, the orientation network classifies as `code`.
void VerifyOrientation(MemMgr mgr, OrientNet* n, const ImageDescriptor* frame, CandidateList* boxes, int32_t code);

// Runs the orientation network on the square crop of box (frame pixels),
// narrowed by a fifth of its width when `narrowed`, and sets *code to its
// verdict (OrientNetClass; -1 when the run fails). The run's result.
int32_t ClassifyOrientation(MemMgr mgr, OrientNet* n, const ImageDescriptor* frame, const TrackedFace* box,
                            bool narrowed, int32_t* code);
