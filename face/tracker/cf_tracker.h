// The per-face correlation filter that keeps a followed face's box moving
// between network detections: a single-channel filter with a linear kernel,
// trained in the frequency domain on a 32 x 32 grey patch covering twice the
// face's width and height, with a Hann window and a Gaussian target.
#pragma once

#include <cstdint>

#include "face/tracker/fft.h"
#include "face/tracker/tracked_face.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"

constexpr int32_t kCfSide = 32;
constexpr int32_t kCfCells = kCfSide * kCfSide;
// Tracking steps a state makes after its last detection before it ends.
constexpr int32_t kCfMaxStepsWithoutDetection = 6;
// CfTrackerInit's result for a box that cannot be followed.
constexpr int32_t kCfNotTrackable = -1;

struct CfModel {
  const float* window;       // the shared Hann table
  float* response;           // real part of the last response map
  float* patch;              // grey samples of the last patch, 0..255
  Complex* label;            // the training target
  Complex* xf;               // spectrum of the last training patch
  Complex* kxx;              // its auto-correlation spectrum plus lambda
  Complex* alphaNew;         // filter of the last training patch
  Complex* alphaModel;       // the running filter
  Complex* xModel;           // the running template spectrum
  Complex* zf;               // spectrum of the last detection patch
  Complex* responseF;        // spectrum of the last response
  Complex* kxz;              // cross-correlation of detection patch and template
  Complex* fftScratch;       // kCfSide values
  float cellSize;            // pixels per cell: trunc(2 w) / 32 for the width w at creation
  int32_t peakRow, peakCol;  // offset of the last response peak, in cells
  float learningRate;
  float lambda;
  float enlargement;  // the patch covers (1 + enlargement) times the face's size
  int32_t side, cells, patchSide;
};

struct CfFaceState {
  TrackedFace face;  // the followed face
  int32_t active;    // 1 while the state follows its face
  int32_t framesSinceDetection;
  CfModel* model;  // null when the face's box was not trackable
};

// The shared 32 x 32 tables, row-major: the Hann window hann(i) * hann(j)
// with hann(k) = 0.5 (1 - cos(2 pi k / 31)), and the label, the DFT of a
// Gaussian of 2 cells centred on cell (0, 0) and wrapped at the edges.
const float* CfHannWindow();
const float* CfGaussianLabel();

// Copies `face` into the state and starts a filter on its box. 0: the state
// is active; kCfNotTrackable: the box cannot be followed (no buffers held, the
// caller frees the state); 4: out of memory (nothing held).
int32_t CfTrackerInit(MemMgr mgr, CfFaceState* state, const ImageDescriptor* image, const TrackedFace* face);

// Re-centres and re-trains the state on a detection of its face, or ends it
// when that box cannot be followed; 0.
int32_t CfTrackerUpdate(MemMgr mgr, CfFaceState* state, const ImageDescriptor* image, const TrackedFace* detection);

// One tracking step; *out receives the state's face after it, with cfTracked
// 1 when the face was followed and 0 (the state then inactive) when lost.
void CfTrackerTrack(TrackedFace* out, MemMgr mgr, CfFaceState* state, const ImageDescriptor* image);

// Frees the model and its buffers (not the state); null does nothing.
void CfTrackerRelease(MemMgr mgr, CfFaceState* state);

// 0 when the box can be followed in a W x H frame, 1 when not: a box reaching
// into the 2 % border band is followed only when it is large (four times its
// larger side above the frame's larger side).
int32_t CfBoxTrackable(const TrackedFace* box, int32_t imageWidth, int32_t imageHeight);

// The windowed, mean-free grey patch of the box enlarged about its centre, as
// the real parts of out (kCfCells values); `patch` receives the samples.
void CfExtractFeatures(const ImageDescriptor* image, const CfModel* model, const TrackedFace* box, const float* window,
                       Complex* out, float* patch);

// One training step at the box, blended into the running model.
void CfTrain(CfModel* model, const ImageDescriptor* image, const TrackedFace* box);

// out[k] = a[k] * conj(b[k]) / (width * height).
void CfCorrelate(const Complex* a, const Complex* b, int32_t width, int32_t height, Complex* out);

// A cols x rows grey patch (0..255) of the window (x, y, w, h) in fractions of
// the frame; samples outside the frame are 0. 0, or 2 for a format it does
// not read (the patch then all zeros).
int32_t SampleGrayPatch(const ImageDescriptor* image, float* out, int32_t cols, int32_t rows,
                        const TrackedFace* window);
