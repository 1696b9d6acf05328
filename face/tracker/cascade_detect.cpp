// One full detection of the cascade: the pyramid levels of each scan
// rectangle, tried in the orientations that detectOrient selects, through the
// 12-, 24- and 48-net and the orientation check.
#include <algorithm>
#include <cstring>

#include "face/boxes/float_conversion.h"
#include "face/face_result.h"
#include "face/tracker/cascade_model.h"
#include "face/tracker/patch_sampling.h"
#include "face/tracker/pnet_boxes.h"

namespace {

constexpr int32_t kPaddedLevels = 2;  // levels 0 and 1 get a border for the 12-net
constexpr int32_t kOrientSide = 40;

bool IsGray(uint32_t format) { return format == kPixelFormatGray || format == kPixelFormatGray16; }

// Selects the single record [first, first + 1) for sampling, so that each network run gets one
// patch.
void SetSamplingRange(CandidateList* list, int32_t first) {
  list->first = first;
  list->end = first + 1;
}

// Makes `box` the only record of `list`, ready to be sampled.
void SampleOnly(MemMgr mgr, CandidateList* list, const TrackedFace& box) {
  CandidateListClear(list);
  CandidateListAppend(list, &box, mgr);
  SetSamplingRange(list, 0);
}

// PyramidLevelScan can return early without touching its list. Emptying the lists beforehand keeps
// boxes of the previous level or orientation from passing through the later stages again.
void ClearStageBoxes(CascadeModel* m) {
  CandidateListClear(m->stage12->candidates);
  CandidateListClear(m->stage24->candidates);
  CandidateListClear(m->stage48->candidates);
}

// The 12-net, 24-net, 48-net and orientation check over one level with code
// c; the faces are left in the 48-stage's boxes.
void SearchLevel(MemMgr mgr, CascadeModel* m, int32_t level, int32_t code) {
  // The scan and both refinements read the code from the model, so it has to be set before them.
  m->orientCode = code;
  ClearStageBoxes(m);
  PyramidLevelScan(mgr, m, level);
  // Known faces are the tracked ones plus those found earlier in this detection. Dropping their
  // candidates here spares the 24- and 48-net a run for each.
  if (CandidateListCount(m->known) > 0) DropOverlappingCandidates(mgr, m->stage12->candidates, m->known);
  RefineStage(mgr, m, 1);
  RefineStage(mgr, m, 2);
  VerifyOrientation(mgr, m->orientNet, m->frame, m->stage48->candidates, code);
}

// Takes over the verified faces of the last SearchLevel, and must run before the next one clears
// them. Adding them to known keeps later levels and regions from reporting them again, and the
// raised minimum size can end the search before the finer levels.
void TakeFaces(MemMgr mgr, CascadeModel* m) {
  CandidateList* faces = m->stage48->candidates;
  RaiseMinFaceSize(faces, &m->minFaceSize);
  for (int32_t i = 0; i < faces->count; ++i) {
    CandidateListAppend(m->found, TrackedAt(faces, i), mgr);
    CandidateListAppend(m->known, TrackedAt(faces, i), mgr);
  }
}

// Searches m->region, given in fractions of the frame, from the largest faces to the smallest. It
// reads scanPhase and orientLock, which CascadeDetect sets beforehand, and appends to found and
// known.
void SearchRegion(MemMgr mgr, CascadeModel* m, uint32_t detectOrient) {
  const ImageDescriptor* frame = m->frame;
  const int32_t rw = TruncateToInt32(m->region.w * static_cast<float>(frame->width));
  const int32_t rh = TruncateToInt32(m->region.h * static_cast<float>(frame->height));
  const CascadePyramid pyramid = PyramidOfRegion(rw, rh, m->levelUnits);
  m->regionScale = pyramid.regionScale;
  std::copy(pyramid.levelScale, pyramid.levelScale + pyramid.levelCount, m->levelScale);
  m->minFaceSize = pyramid.minFaceSize;
  SampleOnly(mgr, m->current, m->region);
  for (int32_t level = 0; level < pyramid.levelCount; ++level) {
    // 12 / levelScale is the face side in region pixels that the level looks for: 300 at a scale
    // of 0.04. It shrinks from level to level, so once it is below the minimum the remaining
    // levels are too. found counts the faces of all regions so far. CascadeModelInit leaves
    // maxNewFaces at 0, which stops the loop at once, so it has to be set before a search.
    if (12.0f / m->levelScale[level] < m->minFaceSize || m->found->count >= m->maxNewFaces) break;
    if (!PhaseSearchesLevel(m->scanPhase, level, pyramid.levelCount)) continue;
    // With a locked orientation each level is run once instead of up to four times.
    if (m->orientLock != -1) {
      SearchLevel(mgr, m, level, m->orientLock);
      TakeFaces(mgr, m);
      continue;
    }
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t code = OrientationTryOrder(i, detectOrient);
      if (code == -1) break;
      SearchLevel(mgr, m, level, code);
      if (m->stage48->candidates->count == 0) continue;
      // Mode 6 goes on through all four orientations and locks none, so faces turned differently
      // can be found in one frame. In the other modes the first orientation that yields a face is
      // locked for the later levels, regions and calls, until detectOrient changes.
      if (detectOrient == 6) {
        TakeFaces(mgr, m);
        continue;
      }
      m->orientLock = code;
      TakeFaces(mgr, m);
      break;
    }
  }
}

}  // namespace

int32_t CascadeDetect(MemMgr mgr, CascadeModel* m, uint32_t detectOrient, const ImageDescriptor* frame,
                      CandidateList* newFaces, const CandidateList* regions, const CandidateList* tracked,
                      int32_t scanPhase) {
  m->scanPhase = scanPhase;
  m->frame = frame;
  CandidateListClear(newFaces);
  CandidateListClear(m->regions);
  CandidateListClear(m->known);
  CopyScaledTracked(mgr, regions, m->regions, frame->width, frame->height);
  // Divisors of 1 keep the tracked faces in pixels, the unit of the candidates they are compared
  // with, while the regions above become fractions.
  if (tracked != nullptr) CopyScaledTracked(mgr, tracked, m->known, 1, 1);
  // Without regions the whole frame is scanned, as the box from (0, 0) with sides 1.
  if (m->regions->count == 0) {
    TrackedFace whole{};
    whole.orient = -1;
    whole.w = 1.0f;
    whole.h = 1.0f;
    CandidateListAppend(m->regions, &whole, mgr);
  }
  CandidateListClear(m->found);
  for (int32_t r = 0; r < m->regions->count; ++r) {
    m->region = *TrackedAt(m->regions, r);
    // Values 0 to 3 of detectOrient fix the orientation codes 1 to 4; for larger values the lock
    // starts open at -1.
    const int32_t wanted = detectOrient < 4 ? static_cast<int32_t>(detectOrient) + 1 : -1;
    // Comparing in 64 bits keeps an unsigned 4294967295 from matching the initial -1.
    if (static_cast<int64_t>(detectOrient) == m->lastDetectOrient) {
      if (m->orientLock == -1) m->orientLock = wanted;
    } else {
      // A changed detectOrient replaces the phase asked for, for this region and the following
      // ones of the call: phase 7 covers every level but the last.
      m->scanPhase = 7;
      m->lastDetectOrient = static_cast<int32_t>(detectOrient);
      m->orientLock = wanted;
    }
    if (IsGray(frame->format)) {
      m->stage12->scoreThreshold = 0.6f;
      m->stage24->scoreThreshold = 0.6f;
      m->stage48->scoreThreshold = 0.7f;
    }
    // Each region adds only the faces it found itself.
    const int32_t before = m->found->count;
    SearchRegion(mgr, m, detectOrient);
    for (int32_t i = before; i < m->found->count; ++i) CandidateListAppend(newFaces, TrackedAt(m->found, i), mgr);
  }
  // Regions may overlap, so their faces are thinned out once more together; the higher score wins
  // and the 0 sets no limit on the count.
  SuppressTrackedFaces(mgr, newFaces, m->stage48->nmsThreshold, kOverlapBoth, kSortByScore, 0);
  for (int32_t i = 0; i < newFaces->count; ++i) {
    TrackedFace* f = TrackedAt(newFaces, i);
    // The cascade works on x, y, w and h alone, so the other boxes of a new face start out equal
    // to it.
    f->x1 = f->x2 = f->rx = f->x;
    f->y1 = f->y2 = f->ry = f->y;
    f->w1 = f->w2 = f->rw = f->w;
    f->h1 = f->h2 = f->rh = f->h;
  }
  return kFaceOk;
}

// Samples the region at the level's scale, runs the 12-net over the whole level image and leaves
// the proposals, in frame pixels, in the 12-stage's candidates. On a failed run or an image that
// does not fit it adds nothing. SearchLevel has emptied the list and set orientCode before.
void PyramidLevelScan(MemMgr mgr, CascadeModel* m, int32_t level) {
  CascadeStage* s12 = m->stage12;
  const ImageDescriptor* frame = m->frame;
  const float scale = m->levelScale[level];
  const float rw = m->region.w * static_cast<float>(frame->width);
  const float rh = m->region.h * static_cast<float>(frame->height);
  const int32_t lw = TruncateToInt32(rw * scale);
  const int32_t lh = TruncateToInt32(rh * scale);
  const int32_t code = m->orientCode;
  const bool transposed = code == kPlacementTransposed || code == kPlacementTransposedFlipped;
  // The transposed placements swap the sides of the network's input: a level of 33 x 16 samples is
  // fed as 16 wide and 33 high.
  int32_t netH = transposed ? lw : lh;
  int32_t netW = transposed ? lh : lw;
  const int32_t pad = level < kPaddedLevels ? kPatchPadBorder : 0;
  // A level image that the buffers cannot hold (or that has no sample) is
  // not searched.
  const int64_t floats = int64_t{3} * (netH + 2 * pad) * (netW + 2 * pad);
  if (lw < 1 || lh < 1 || floats > s12->inputCapacity) return;
  SamplePatches(frame, s12->inputA, lw, lh, m->current, code);
  if (pad > 0) {
    // Padding goes from inputA to inputB, each of inputCapacity floats, and the result is copied
    // back because the network is fed from inputA.
    PadPatchPlanes(s12->inputA, netH, netW, 3, s12->inputB);
    netH += 2 * pad;
    netW += 2 * pad;
    std::memcpy(s12->inputA, s12->inputB, static_cast<size_t>(floats) * sizeof(float));
  }
  s12->inputWidth = netW;
  s12->inputHeight = netH;
  // The input size differs from level to level, hence reshape 1; RefineStage feeds one fixed size
  // and passes 0.
  if (CascadeStageForward(mgr, s12, s12->inputA, 3, netW, netH, 1) != kFaceOk) return;
  PnetCandidates(mgr, m, s12, netW, netH, code, pad, scale, m->region.x * static_cast<float>(frame->width),
                 m->region.y * static_cast<float>(frame->height), rw, rh);
  AddSizeVariants(mgr, s12->candidates, 0, frame->width, frame->height);
}

void PnetCandidates(MemMgr mgr, CascadeModel* m, CascadeStage* s12, int32_t inputWidth, int32_t inputHeight,
                    int32_t code, int32_t pad, float scale, float offsetX, float offsetY, float regionWidth,
                    float regionHeight) {
  const CnnTensor* score = s12->scoreTensor;
  const CnnTensor* regression = s12->regressionTensor;
  // The maps are read as channels, height and width after the batch dimension. Tensors of another
  // shape or without data are passed on as empty views.
  const bool planar = score->ndims == 4 && regression->ndims == 4 && score->data && regression->data;
  const MapView scoreMap = planar
                               ? MapView{score->data, score->dims[1], score->dims[2], score->dims[3], score->rowStride}
                               : MapView{nullptr, 0, 0, 0, 0};
  const MapView regressionMap = planar ? MapView{regression->data, regression->dims[1], regression->dims[2],
                                                 regression->dims[3], regression->rowStride}
                                       : MapView{nullptr, 0, 0, 0, 0};
  const PnetPlacement at = {inputWidth, inputHeight, code, pad, scale, offsetX, offsetY, regionWidth, regionHeight};
  // The limit is twice maxFaces but at least 10: 4 gives 10 and 8 gives 16.
  const int32_t maxKeep = m->maxFaces < 5 ? 10 : 2 * m->maxFaces;
  PnetBoxesFromMaps(mgr, s12->candidates, scoreMap, regressionMap, at, s12->scoreThreshold, s12->nmsThreshold, maxKeep);
}

// Runs the previous stage's candidates one at a time through the 24-net (which 1) or the 48-net
// (any other value) and leaves the accepted, corrected boxes in that stage's list. Entry i of
// boxes is entry i of p->candidates in fractions: the first is sampled, the second, in pixels, is
// corrected.
void RefineStage(MemMgr mgr, CascadeModel* m, int32_t which) {
  CascadeStage* s = which == 1 ? m->stage24 : m->stage48;
  CascadeStage* p = which == 1 ? m->stage12 : m->stage24;
  CandidateList* boxes = which == 1 ? m->input24 : m->input48;
  const ImageDescriptor* frame = m->frame;
  CandidateListClear(boxes);
  CopyScaledTracked(mgr, p->candidates, boxes, frame->width, frame->height);
  CandidateListClear(s->candidates);
  for (int32_t i = 0; i < boxes->count; ++i) {
    SetSamplingRange(boxes, i);
    SamplePatches(frame, s->inputA, s->side, s->side, boxes, m->orientCode);
    // A failed run loses this box only; the others are still tried.
    if (CascadeStageForward(mgr, s, s->inputA, 3, s->inputWidth, s->inputHeight, 0) != kFaceOk) continue;
    AcceptRefinedCandidate(mgr, s, m->orientCode, frame->width, frame->height, TrackedAt(p->candidates, i));
  }
  SuppressTrackedFaces(mgr, s->candidates, s->nmsThreshold, kOverlapUnion, kSortByScore, 0);
}

int32_t AcceptRefinedCandidate(MemMgr mgr, CascadeStage* s, int32_t code, int32_t frameWidth, int32_t frameHeight,
                               const TrackedFace* box) {
  const float p = OutputValue(s->scoreTensor, 1);
  // The negated comparison also rejects a score that is not a number.
  if (!(p >= s->scoreThreshold)) return 0;
  const float reg[4] = {OutputValue(s->regressionTensor, 0), OutputValue(s->regressionTensor, 1),
                        OutputValue(s->regressionTensor, 2), OutputValue(s->regressionTensor, 3)};
  TrackedFace out{};
  ApplyBoxRegression(&out, code, frameWidth, frameHeight, box, reg);
  SquareAboutCentre(&out);
  if (!(out.w > 1.0f && out.h > 1.0f)) return 0;
  // Set after the regression, which overwrites the whole record and carries over the score of the
  // earlier stage.
  out.score = p;
  return CandidateListAppend(s->candidates, &out, mgr) != nullptr ? 1 : 0;
}

// Samples the square about the box's centre, side max(w, h), to 40 x 40 and stores its orientation
// code in *code, or -1 when the run fails or no class scores above 0. The network's own status is
// returned, so the caller can tell a failed run from an unclear face.
int32_t ClassifyOrientation(MemMgr mgr, OrientNet* n, const ImageDescriptor* frame, const TrackedFace* box,
                            bool narrowed, int32_t* code) {
  const float W = static_cast<float>(frame->width);
  const float H = static_cast<float>(frame->height);
  const float side = std::max(box->w, box->h);
  TrackedFace crop{};
  crop.x = (box->x + (box->w - side) / 2.0f) / W;
  crop.y = (box->y + (box->h - side) / 2.0f) / H;
  crop.w = side / W;
  crop.h = side / H;
  if (narrowed) {
    // Cuts a tenth off the left and the right and leaves the height: a crop 100 pixels wide starts
    // 10 further right and is 80 wide.
    crop.x = crop.x + crop.w / 10.0f;
    crop.w = crop.w - 2.0f * crop.w / 10.0f;
  }
  SampleOnly(mgr, n->list, crop);
  SamplePatches(frame, n->input.data, kOrientSide, kOrientSide, n->list, kPlacementOrientNet);
  const int32_t run = OrientNetForward(mgr, n, 0);
  // Reading four values relies on OrientNetInit having checked the output's size. After a failed
  // run they are ignored.
  const float scores[4] = {OutputValue(n->output, 0), OutputValue(n->output, 1), OutputValue(n->output, 2),
                           OutputValue(n->output, 3)};
  *code = run == kFaceOk ? OrientNetClass(scores) : -1;
  return run;
}

// Keeps the boxes whose orientation is `code`, in their order. The check works from a copy because
// the list is emptied and refilled.
void VerifyOrientation(MemMgr mgr, OrientNet* n, const ImageDescriptor* frame, CandidateList* boxes, int32_t code) {
  const int32_t count = CandidateListCount(boxes);
  if (count == 0) return;
  auto* copy = static_cast<TrackedFace*>(NuMemAlloc(mgr, static_cast<size_t>(count) * sizeof(TrackedFace)));
  if (copy == nullptr) {
    // Boxes that cannot be checked are not kept.
    CandidateListClear(boxes);
    return;
  }
  for (int32_t i = 0; i < count; ++i) copy[i] = *TrackedAt(boxes, i);
  CandidateListClear(boxes);
  // A failed run ends the check: the boxes not yet checked are dropped.
  for (int32_t i = 0; i < count; ++i) {
    int32_t found = -1;
    if (ClassifyOrientation(mgr, n, frame, &copy[i], false, &found) != kFaceOk) break;
    // The narrowed crop is tried only when the first answer disagrees; agreement of either one
    // keeps the box.
    if (found != code && ClassifyOrientation(mgr, n, frame, &copy[i], true, &found) != kFaceOk) break;
    if (found == code) CandidateListAppend(boxes, &copy[i], mgr);
  }
  NuMemFree(mgr, copy);
}
