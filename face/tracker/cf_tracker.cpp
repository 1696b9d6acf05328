/*
 * Follows one face by learning how its patch looks and finding the shift at which a later patch
 * matches best. CfTrackerInit trains a first filter, CfTrackerUpdate retrains it on a detection,
 * and CfTrackerTrack locates the face without one and then trains at the new place. What has been
 * learned passes between calls in alphaModel and xModel. The other spectra and the patch are work
 * space that each step overwrites, so calls on one state must not overlap.
 */
#include "face/tracker/cf_tracker.h"

#include <algorithm>
#include <cmath>

#include "face/boxes/float_conversion.h"
#include "face/face_result.h"
#include "face/tracker/track_export.h"

namespace {

// Share of the newest patch in the running model. Old content fades by 0.8 per training step, so
// about a third of it (0.33) is left after five steps.
constexpr float kLearningRate = 0.2f;
// Added to the denominator of the filter division, so frequencies with almost no power in the
// patch do not give huge filter values.
constexpr float kLambda = 0.0001f;
constexpr float kEnlargement = 1.0f;
// A response peak outside this range means the filter lost the face.
constexpr float kLeastPeak = 0.5f;
// Both limits are inclusive.
constexpr float kGreatestPeak = 5.0f;

template <typename T>
T* Take(MemMgr mgr, int32_t count) {
  return static_cast<T*>(NuMemAlloc(mgr, static_cast<size_t>(count) * sizeof(T)));
}

// The window is not freed here: it points to the shared static Hann table, which no model owns.
void FreeBuffers(MemMgr mgr, CfModel* m) {
  NuMemFree(mgr, m->label);
  NuMemFree(mgr, m->patch);
  NuMemFree(mgr, m->response);
  NuMemFree(mgr, m->zf);
  NuMemFree(mgr, m->responseF);
  NuMemFree(mgr, m->kxz);
  NuMemFree(mgr, m->xf);
  NuMemFree(mgr, m->kxx);
  NuMemFree(mgr, m->alphaNew);
  NuMemFree(mgr, m->alphaModel);
  NuMemFree(mgr, m->xModel);
  NuMemFree(mgr, m->fftScratch);
}

// Every allocation is attempted before the result is tested, so false can leave some buffers held.
// The caller must then call FreeBuffers.
bool TakeBuffers(MemMgr mgr, CfModel* m) {
  m->label = Take<Complex>(mgr, kCfCells);
  m->patch = Take<float>(mgr, kCfCells);
  m->response = Take<float>(mgr, kCfCells);
  m->zf = Take<Complex>(mgr, kCfCells);
  m->responseF = Take<Complex>(mgr, kCfCells);
  m->kxz = Take<Complex>(mgr, kCfCells);
  m->xf = Take<Complex>(mgr, kCfCells);
  m->kxx = Take<Complex>(mgr, kCfCells);
  m->alphaNew = Take<Complex>(mgr, kCfCells);
  m->alphaModel = Take<Complex>(mgr, kCfCells);
  m->xModel = Take<Complex>(mgr, kCfCells);
  m->fftScratch = Take<Complex>(mgr, kCfSide);
  return m->label && m->patch && m->response && m->zf && m->responseF && m->kxz && m->xf && m->kxx && m->alphaNew &&
         m->alphaModel && m->xModel && m->fftScratch;
}

// CfExtractFeatures writes just the real parts, and the same buffer still holds the spectrum of
// the previous step. Without this, old imaginary parts would enter the next transform.
void ClearImaginary(Complex* v) {
  for (int32_t k = 0; k < kCfCells; ++k) v[k].im = 0.0f;
}

// Transforms data in place: 0 goes from patch to spectrum, 1 from spectrum back to the response
// map.
void Fft32(Complex* data, Complex* scratch, int32_t inverse) { Fft2d(kCfSide, kCfSide, 5, 5, data, scratch, inverse); }

// Trains at the box; with `blend` the new filter and template are mixed into
// the running ones, else they replace them.
void TrainAt(CfModel* m, const ImageDescriptor* image, const TrackedFace* box, bool blend) {
  CfExtractFeatures(image, m, box, m->window, m->xf, m->patch);
  ClearImaginary(m->xf);
  Fft32(m->xf, m->fftScratch, 0);
  // Correlating a spectrum with itself gives its power divided by 1024, which is real and not
  // negative. Adding lambda to the real part below therefore makes a positive divisor.
  CfCorrelate(m->xf, m->xf, kCfSide, kCfSide, m->kxx);
  for (int32_t k = 0; k < kCfCells; ++k) {
    m->kxx[k].re += m->lambda;
    ComplexDiv(m->label[k].re, m->label[k].im, m->kxx[k].re, m->kxx[k].im, &m->alphaNew[k]);
  }
  // The first training has no running filter to mix with, so it must copy; blending would read
  // buffers that have not been filled.
  if (!blend) {
    std::copy(m->alphaNew, m->alphaNew + kCfCells, m->alphaModel);
    std::copy(m->xf, m->xf + kCfCells, m->xModel);
    return;
  }
  // A weighted mean: an old value of 1.0 and a new one of 2.0 give 0.2 * 2.0 + 0.8 * 1.0 = 1.2.
  // Filter and template use the same rate so that they keep describing the same mix of patches.
  const float rate = m->learningRate;
  const float keep = 1.0f - rate;
  for (int32_t k = 0; k < kCfCells; ++k) {
    m->alphaModel[k].re = rate * m->alphaNew[k].re + keep * m->alphaModel[k].re;
    m->alphaModel[k].im = rate * m->alphaNew[k].im + keep * m->alphaModel[k].im;
    m->xModel[k].re = rate * m->xf[k].re + keep * m->xModel[k].re;
    m->xModel[k].im = rate * m->xf[k].im + keep * m->xModel[k].im;
  }
}

// Ends the state but keeps its model allocated; CfTrackerRelease frees it later.
void Lose(CfFaceState* state) {
  state->face.cfTracked = 0;
  state->active = 0;
  state->face.detected = 0;
}

// Cell offset of a peak index: rows and columns past the middle wrap to
// negative offsets, so a move ranges from -15 to +16 cells.
int32_t WrapOffset(int32_t index) { return index > kCfSide / 2 ? index - kCfSide : index; }

}  // namespace

// In a 640 x 480 frame the inner area spans x from 12.8 to 627.2. A box 100 pixels wide and high
// at x = 0 is refused, as 400 is at most 640, while one of 200 is accepted, as 800 exceeds it.
int32_t CfBoxTrackable(const TrackedFace* box, int32_t imageWidth, int32_t imageHeight) {
  const float W = static_cast<float>(imageWidth);
  const float H = static_cast<float>(imageHeight);
  const bool inside =
      box->x >= 0.02f * W && box->x + box->w < 0.98f * W && box->y >= 0.02f * H && box->y + box->h < 0.98f * H;
  if (inside) return 0;
  return 4.0f * std::max(box->w, box->h) <= std::max(W, H) ? 1 : 0;
}

// Each product is formed in a local before out[k] is written, so out may be the same array as a or
// b.
void CfCorrelate(const Complex* a, const Complex* b, int32_t width, int32_t height, Complex* out) {
  const int32_t n = width * height;
  const float count = static_cast<float>(n);
  for (int32_t k = 0; k < n; ++k) {
    Complex p;
    ComplexMulConj(a[k].re, a[k].im, b[k].re, b[k].im, &p);
    out[k].re = p.re / count;
    out[k].im = p.im / count;
  }
}

void CfExtractFeatures(const ImageDescriptor* image, const CfModel* model, const TrackedFace* box, const float* window,
                       Complex* out, float* patch) {
  const float W = static_cast<float>(image->width);
  const float H = static_cast<float>(image->height);
  // Enlarging keeps the centre: with enlargement 1, a box at x = 100 of width 50 gives a window of
  // width 100 starting at 100 + 25 - 50 = 75.
  const float ww = box->w * (1.0f + model->enlargement);
  const float wh = box->h * (1.0f + model->enlargement);
  const float left = box->x + box->w * 0.5f - ww * 0.5f;
  const float top = box->y + box->h * 0.5f - wh * 0.5f;
  TrackedFace area{};
  area.x = left / W;
  area.y = top / H;
  area.w = ww / W;
  area.h = wh / H;
  SampleGrayPatch(image, patch, kCfSide, kCfSide, &area);
  float sum = 0.0f;
  for (int32_t k = 0; k < kCfCells; ++k) sum += patch[k] / 255.0f;
  // The mean is taken before the window is applied and includes the zero cells outside the frame.
  // Removing it keeps overall brightness from dominating the correlation.
  const float mean = sum / static_cast<float>(kCfCells);
  for (int32_t k = 0; k < kCfCells; ++k) out[k].re = (patch[k] / 255.0f - mean) * window[k];
}

void CfTrain(CfModel* model, const ImageDescriptor* image, const TrackedFace* box) { TrainAt(model, image, box, true); }

int32_t CfTrackerInit(MemMgr mgr, CfFaceState* state, const ImageDescriptor* image, const TrackedFace* face) {
  state->face = *face;
  state->face.cfTracked = 1;
  state->face.detected = 0;
  state->active = 1;
  state->framesSinceDetection = 0;
  // The model stays null until every buffer is held, so after a failed start CfTrackerRelease has
  // nothing to free.
  state->model = nullptr;
  if (CfBoxTrackable(face, image->width, image->height) == 1) {
    state->face.cfTracked = 0;
    return kCfNotTrackable;
  }
  auto* m = static_cast<CfModel*>(NuMemAlloc(mgr, sizeof(CfModel)));
  if (m == nullptr) return kFaceNoMemory;
  *m = CfModel{};
  m->window = CfHannWindow();
  m->learningRate = kLearningRate;
  m->lambda = kLambda;
  m->enlargement = kEnlargement;
  // Fixed at creation from the width alone and used for both axes. A width of 90 gives 180 / 32 =
  // 5.625 pixels per cell.
  m->cellSize = static_cast<float>(TruncateToInt32(2.0f * face->w)) / static_cast<float>(kCfSide);
  m->side = kCfSide;
  m->cells = kCfCells;
  m->patchSide = kCfSide;
  if (!TakeBuffers(mgr, m)) {
    FreeBuffers(mgr, m);
    NuMemFree(mgr, m);
    return kFaceNoMemory;
  }
  const float* label = CfGaussianLabel();
  for (int32_t k = 0; k < kCfCells; ++k) m->label[k] = {label[k], 0.0f};
  state->model = m;
  TrainAt(m, image, &state->face, false);
  return kFaceOk;
}

int32_t CfTrackerUpdate(MemMgr, CfFaceState* state, const ImageDescriptor* image, const TrackedFace* detection) {
  if (state->model == nullptr || CfBoxTrackable(detection, image->width, image->height) == 1) {
    Lose(state);
    return kFaceOk;
  }
  // The box must be stored first, because the training below reads it from state->face.
  PushTrackHistory(detection, &state->face);
  state->framesSinceDetection = 0;
  CfTrain(state->model, image, &state->face);
  return kFaceOk;
}

void CfTrackerTrack(TrackedFace* out, MemMgr, CfFaceState* state, const ImageDescriptor* image) {
  // The count is 0 to 5 on the six calls that may track after a detection; the seventh ends the
  // state and returns an empty face.
  if (state->framesSinceDetection >= kCfMaxStepsWithoutDetection || state->model == nullptr) {
    state->active = 0;
    *out = TrackedFace{};
    return;
  }
  state->framesSinceDetection += 1;
  CfModel* m = state->model;
  CfExtractFeatures(image, m, &state->face, m->window, m->zf, m->patch);
  ClearImaginary(m->zf);
  Fft32(m->zf, m->fftScratch, 0);
  // The argument order matters: the template is the conjugated side, and swapping the two would
  // mirror the peak's offset.
  CfCorrelate(m->zf, m->xModel, kCfSide, kCfSide, m->kxz);
  for (int32_t k = 0; k < kCfCells; ++k) {
    ComplexMul(m->alphaModel[k].re, m->alphaModel[k].im, m->kxz[k].re, m->kxz[k].im, &m->responseF[k]);
  }
  Fft32(m->responseF, m->fftScratch, 1);
  ComplexRealParts(m->responseF, m->response, kCfCells);
  // The first maximum in row-major order; a response that is nowhere above
  // the start value (not a number, say) leaves the peak at cell 0 with a value
  // that fails the gate.
  float peak = -1e10f;
  int32_t peakIndex = 0;
  for (int32_t k = 0; k < kCfCells; ++k) {
    if (m->response[k] > peak) {
      peak = m->response[k];
      peakIndex = k;
    }
  }
  // The training target peaks at cell 0, so an unmoved face peaks there. Index 1000 is row 31,
  // column 8, which wraps to -1 and 8: at 5.625 pixels per cell, 5.625 up and 45 right.
  m->peakRow = WrapOffset(peakIndex / kCfSide);
  m->peakCol = WrapOffset(peakIndex % kCfSide);
  if (peak >= kLeastPeak && peak <= kGreatestPeak) {
    // Just the position changes; the filter does not estimate size, so width and height carry over
    // from the last box.
    TrackedFace moved = state->face;
    moved.x = state->face.x + m->cellSize * static_cast<float>(m->peakCol);
    moved.y = state->face.y + m->cellSize * static_cast<float>(m->peakRow);
    PushTrackHistory(&moved, &state->face);
    state->face.cfTracked = 1;
    CfTrain(m, image, &state->face);
  } else {
    Lose(state);
  }
  *out = state->face;
}

// Clearing the pointer makes a second call harmless.
void CfTrackerRelease(MemMgr mgr, CfFaceState* state) {
  if (state == nullptr || state->model == nullptr) return;
  FreeBuffers(mgr, state->model);
  NuMemFree(mgr, state->model);
  state->model = nullptr;
}
