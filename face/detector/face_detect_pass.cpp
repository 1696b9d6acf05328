/*
 * Finds faces by running a detection network on a square window around each search region and
 * merging the boxes into one list. For each region, FaceDetectPassWith builds the window, fills
 * the network input, runs the forward step, decodes and thins the boxes, and maps them to picture
 * pixels. Regions are normalised to the picture and decoded boxes to the window, so the mapping
 * has to match how the window was made. The working lists belong to the model and its network and
 * are reused, so one model cannot serve two passes at once.
 */
#include "face/detector/face_detect_pass.h"

#include <cmath>

#include "face/boxes/float_conversion.h"
#include "face/detector/window_input.h"
#include "face/face_result.h"

namespace {

constexpr float kAcrossRegionsOverlap = 0.5f;
constexpr float kNestedFacesOverlap = 0.7f;

float Times(int32_t v, float f) { return static_cast<float>(v) * f; }

// a - b without integer overflow (a region's size may be saturated).
float Difference(int32_t a, int32_t b) { return static_cast<float>(int64_t{a} - int64_t{b}); }

}  // namespace

RegionPixels RegionSize(const FaceCandidate& region, int32_t W, int32_t H) {
  // The fraction is cut off: a width of 0.3 in a picture 101 pixels wide gives 30.
  return {TruncateToInt32(region.w * static_cast<float>(W)), TruncateToInt32(region.h * static_cast<float>(H))};
}

FaceCandidate DetectionWindow(const FaceCandidate& region, int32_t W, int32_t H, int32_t nW) {
  const RegionPixels size = RegionSize(region, W, H);
  int32_t side = size.wpx > size.hpx ? size.wpx : size.hpx;
  // The window is never smaller than the network input's width: with nW 300 a 100 x 60 region gets
  // side 300, a 400 x 500 region side 500.
  if (side <= nW) side = nW;
  FaceCandidate window{};
  window.orient = -1;
  // The window is square in pixels, not in normalised units: side 300 in a 600 x 400 picture gives
  // w 0.5 and h 0.75.
  window.w = static_cast<float>(side) / static_cast<float>(W);
  window.h = static_cast<float>(side) / static_cast<float>(H);
  // The window keeps the region's centre, so it may start at a negative position or reach past the
  // picture.
  window.x = (region.x + region.w * 0.5f) - window.w * 0.5f;
  window.y = (region.y + region.h * 0.5f) - window.h * 0.5f;
  window.score = 0.0f;
  return window;
}

FaceCandidate DecodePriorBox(const float* corners, const float* variances, const float* offsets) {
  const float xmin = corners[0], ymin = corners[1], xmax = corners[2], ymax = corners[3];
  const float pw = xmax - xmin;
  const float ph = ymax - ymin;
  FaceCandidate box{};
  // The exponential makes the size a positive multiple of the prior's; an offset of 0 keeps the
  // prior's size.
  box.w = static_cast<float>(std::exp(static_cast<double>(offsets[2] * variances[2])) * static_cast<double>(pw));
  box.h = static_cast<float>(std::exp(static_cast<double>(offsets[3] * variances[3])) * static_cast<double>(ph));
  // The centre moves by a fraction of the prior's width. For a prior from 0.2 to 0.4, offset 1 and
  // variance 0.1 move it from 0.3 to 0.32; a box 0.2 wide then starts at 0.22.
  box.x = pw * (offsets[0] * variances[0]) + (xmin + xmax) * 0.5f - box.w * 0.5f;
  box.y = ph * (offsets[1] * variances[1]) + (ymin + ymax) * 0.5f - box.h * 0.5f;
  if (box.w != box.h) {
    const float s = box.w > box.h ? box.w : box.h;
    // The shorter side grows around the same centre: w 0.2 and h 0.4 move x left by 0.1. Both
    // positions must be shifted before w and h are overwritten.
    box.x += (box.w - s) * 0.5f;
    box.y += (box.h - s) * 0.5f;
    box.w = s;
    box.h = s;
  }
  return box;
}

int32_t DecodeDetections(MemMgr mgr, SsdNet* net) {
  // A missing network output counts as no detections, not as an error.
  if (net->confData == nullptr || net->locData == nullptr || net->priorData == nullptr) return kFaceOk;
  int32_t result = kFaceOk;
  const int32_t classes = net->classCount;
  const size_t priors = static_cast<size_t>(net->priorCount);
  for (size_t p = 0; p < priors; ++p) {
    // Class 0 yields no boxes. The others are tested separately, so one prior can add several
    // boxes.
    for (int32_t c = 1; c < classes; ++c) {
      const float score = net->confData[p * static_cast<size_t>(classes) + static_cast<size_t>(c)];
      // Written as a negation so that a score that is not a number is skipped too.
      if (!(score >= net->scoreThreshold)) continue;
      // The corners of all priors come first, then all variances: with 100 priors, prior 2 has its
      // corners at index 8 and its variances at 408.
      FaceCandidate box =
          DecodePriorBox(net->priorData + 4 * p, net->priorData + 4 * priors + 4 * p, net->locData + 4 * p);
      box.orient = c <= 4 ? kSsdClassOrient[c - 1] : -1;
      box.score = score;
      // A box that cannot be stored is lost, but decoding goes on and the failure is returned at
      // the end.
      if (CandidateListAppend(net->detections, &box, mgr) == nullptr) result = kFaceNoMemory;
    }
  }
  return result;
}

FaceCandidate WindowDetectionToPicture(const FaceCandidate& d, const FaceCandidate& region, int32_t W, int32_t H,
                                       int32_t nW, int32_t nH) {
  const RegionPixels size = RegionSize(region, W, H);
  const float left = region.x * static_cast<float>(W);
  const float top = region.y * static_cast<float>(H);
  FaceCandidate p = d;
  // With nW 300, a region 100 pixels wide starting at 50 and d.x 0.5, x becomes 150 - 100 + 50 =
  // 100, the region's centre.
  if (size.wpx < nW && size.hpx < nH) {
    // The window was the network's own size: one input pixel per picture pixel.
    p.x = (Times(nW, d.x) - Difference(nW, size.wpx) * 0.5f) + left;
    p.y = (Times(nH, d.y) - Difference(nH, size.hpx) * 0.5f) + top;
    p.w = Times(nW, d.w);
    p.h = Times(nH, d.h);
  } else if (size.wpx > size.hpx) {
    // k is picture pixels per input pixel. For a 600 x 200 region and a 300 x 300 input k is 2,
    // and the region fills 100 input rows with 100 above it. So d.y 0.5 gives 2 * (150 - 100) =
    // 100 below top, its middle. Across, the region fills the window and needs no margin.
    const float k = static_cast<float>(size.wpx) / static_cast<float>(nW);
    p.x = left + d.x * static_cast<float>(size.wpx);
    p.y = k * (Times(nH, d.y) - (static_cast<float>(nH) - static_cast<float>(size.hpx) / k) * 0.5f) + top;
    p.w = k * Times(nW, d.w);
    p.h = k * Times(nH, d.h);
  } else {
    // The same with the axes exchanged; regions with equal sides also come here.
    const float k = static_cast<float>(size.hpx) / static_cast<float>(nH);
    p.x = k * (Times(nW, d.x) - (static_cast<float>(nW) - static_cast<float>(size.wpx) / k) * 0.5f) + left;
    p.y = top + d.y * static_cast<float>(size.hpx);
    p.w = k * Times(nW, d.w);
    p.h = k * Times(nH, d.h);
  }
  return p;
}

void SsdNetForward(MemMgr mgr, SsdNet* net, void*) {
  cnn_a::CnnNetForward(mgr, net->net, net->input, net->channels, net->inputWidth, net->inputHeight, 0);
  // DecodeDetections reads only these three pointers, so a different forward function has to set
  // them itself.
  net->confData = CnnTensorData(net->confTensor);
  net->locData = CnnTensorData(net->locTensor);
  net->priorData = CnnTensorData(net->priorTensor);
}

int32_t FaceDetectPass(MemMgr mgr, SsdFaceModel* model, const ImageDescriptor* picture, CandidateList* out,
                       const CandidateList* regionsIn, const CandidateList* knownIn) {
  return FaceDetectPassWith(mgr, model, picture, out, regionsIn, knownIn, SsdNetForward, nullptr);
}

int32_t FaceDetectPassWith(MemMgr mgr, SsdFaceModel* model, const ImageDescriptor* picture, CandidateList* out,
                           const CandidateList* regionsIn, const CandidateList* knownIn, SsdForward forward,
                           void* context) {
  if (model == nullptr || model->activeNet == nullptr || picture == nullptr || out == nullptr || forward == nullptr ||
      picture->width < 1 || picture->height < 1) {
    return kFaceBadArgument;
  }
  const int32_t W = picture->width;
  const int32_t H = picture->height;
  SsdNet* net = model->activeNet;
  const int32_t nW = net->inputWidth;
  const int32_t nH = net->inputHeight;
  bool stored = true;
  // The step passed as argument has already run when this is called, so an earlier failure skips
  // nothing; once false, stored stays false.
  auto keep = [&stored](int32_t result) { stored = result == kFaceOk && stored; };

  model->picture = picture;
  // Copying appends, so the lists are emptied first. out must not also be passed as regionsIn or
  // knownIn, because it would be empty before being read.
  CandidateListClear(out);
  CandidateListClear(model->searchRegions);
  CandidateListClear(model->knownFaces);
  // Regions are converted from pixels to fractions of the picture, while known faces stay in
  // pixels because they are compared with the boxes in out.
  keep(CopyScaledCandidates(mgr, regionsIn, model->searchRegions, W, H));
  keep(CopyScaledCandidates(mgr, knownIn, model->knownFaces, 1, 1));
  // Without regions the whole picture is searched as a single one.
  if (CandidateListCount(model->searchRegions) == 0) {
    const FaceCandidate whole = {-1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    keep(CandidateListAppend(model->searchRegions, &whole, mgr) != nullptr ? kFaceOk : kFaceNoMemory);
  }

  for (int32_t r = 0; r < CandidateListCount(model->searchRegions); ++r) {
    CandidateListClear(model->windowDetections);
    model->currentRegion = CandidateAt(model->searchRegions, r);
    const FaceCandidate region = *model->currentRegion;
    CandidateListClear(model->windows);
    const FaceCandidate window = DetectionWindow(region, W, H, nW);
    keep(CandidateListAppend(model->windows, &window, mgr) != nullptr ? kFaceOk : kFaceNoMemory);
    ConvertWindowToInput(picture, net->input, nW, nH, &window);

    // Decoding appends as well, so boxes of the previous region must go first.
    CandidateListClear(net->detections);
    forward(mgr, net, context);
    keep(DecodeDetections(mgr, net));
    keep(SuppressOverlaps(mgr, net->detections, net->overlapThreshold, kOverlapUnion, kSortCandidatesByScore, 0));
    keep(CopyScaledCandidates(mgr, net->detections, model->windowDetections, 1, 1));

    for (int32_t i = 0; i < CandidateListCount(model->windowDetections); ++i) {
      const FaceCandidate p = WindowDetectionToPicture(*CandidateAt(model->windowDetections, i), region, W, H, nW, nH);
      keep(CandidateListAppend(out, &p, mgr) != nullptr ? kFaceOk : kFaceNoMemory);
    }
    // This runs over all of out, so boxes from earlier regions are compared with the known faces
    // again.
    keep(DropKnownFaces(mgr, out, model->knownFaces));
  }
  // Overlapping regions can report the same face twice. Both ratios count: a 40 x 40 box inside a
  // 100 x 100 one has a union ratio of 0.16 but a smaller-area ratio of 1, so the one with the
  // lower score goes.
  keep(SuppressOverlaps(mgr, out, kAcrossRegionsOverlap, kOverlapBoth, kSortCandidatesByScore, 0));
  // Sorting by area here means the caller receives the faces from largest to smallest.
  keep(SuppressOverlaps(mgr, out, kNestedFacesOverlap, kOverlapBoth, kSortCandidatesByArea, 0));
  return stored ? kFaceOk : kFaceNoMemory;
}
