/*
 * Owns the detector handle from creation to release and puts argument checks and conversions
 * around each detection. Once the checks pass, the caller's hint rectangles become candidates in
 * the handle's lists, the pass fills the candidates list from them, and the export copies the
 * matching faces into the result arrays. The lists, the model and the result are reused from call
 * to call. Creation starts from a zeroed handle, which lets one release routine also undo a
 * half-finished build.
 */
#include "face/detector/face_detector.h"

#include "face/boxes/float_conversion.h"
#include "face/data/detector_networks.h"
#include "face/detector/face_detect_pass.h"
#include "face/face_result.h"
#include "face/input/pixel_reading.h"

namespace {

constexpr int32_t kSizeParamMin = 1;
constexpr int32_t kSizeParamMax = 50;
// Bytes of one result entry: an orientation, a rectangle and a confidence.
constexpr uint64_t kResultEntryBytes = sizeof(int32_t) + sizeof(FaceRect) + sizeof(float);

bool HintListFits(const FaceHintList* list) {
  // An empty list passes before its arrays are looked at, so a count of 0 may come with null
  // arrays.
  if (list == nullptr || list->count < 1) return true;
  return list->count <= kFaceHintMaxCount && list->rects != nullptr && list->orient != nullptr;
}

// Packed 4:2:2 pairs two pixels with one chroma pair: an odd width would read
// the last pixel's chroma past the end of its row.
bool SizeFitsChroma(const ImageDescriptor& image) { return image.format != kPixelFormatYuyv || image.width % 2 == 0; }

// The hints of one list as candidates in pixels; each rectangle's sides are
// taken without overflow.
int32_t ImportList(MemMgr mgr, const FaceHintList* hints, CandidateList* list) {
  // Clearing comes before the null check, so a call without hints does not work with the previous
  // call's entries.
  CandidateListClear(list);
  if (hints == nullptr) return kFaceOk;
  int32_t result = kFaceOk;
  for (int32_t i = 0; i < hints->count; ++i) {
    const FaceRect& r = hints->rects[i];
    FaceCandidate c{};
    c.orient = hints->orient[i];
    c.x = static_cast<float>(r.left);
    c.y = static_cast<float>(r.top);
    // Widening first keeps the subtraction exact: left -2147483648 and right 2147483647 give
    // 4294967295, which int32_t cannot hold. A rectangle with right below left gets a negative
    // width.
    c.w = static_cast<float>(int64_t{r.right} - int64_t{r.left});
    c.h = static_cast<float>(int64_t{r.bottom} - int64_t{r.top});
    // A hint that cannot be stored is skipped and the rest are still tried; the failure is
    // remembered for the return code.
    if (CandidateListAppend(list, &c, mgr) == nullptr) result = kFaceNoMemory;
  }
  return result;
}

int32_t ImportFaceHints(MemMgr mgr, FaceDetector* h, const FaceHintList* searchRegions,
                        const FaceHintList* knownFaces) {
  // Both imports run before either result is looked at, so a failure on the known faces still
  // replaces the previous call's search regions.
  const int32_t known = ImportList(mgr, knownFaces, h->knownFaces);
  const int32_t regions = ImportList(mgr, searchRegions, h->searchRegions);
  return known != kFaceOk ? known : regions;
}

// The lists are emptied while their pool still exists. Fields that FillDetector did not reach are
// null from the zeroed handle.
void ReleaseDetector(MemMgr mgr, FaceDetector* h) {
  CandidateListClear(h->knownFaces);
  CandidateListClear(h->searchRegions);
  CandidateListClear(h->candidates);
  BlockPoolRelease(&h->pool, mgr);
  if (h->model != nullptr) {
    SsdFaceModelRelease(mgr, h->model);
    NuMemFree(mgr, h->model);
  }
  if (h->result != nullptr) {
    // orient is the start of the one block that also holds rects and confidence, so those two must
    // not be freed separately.
    NuMemFree(mgr, h->result->orient);
    NuMemFree(mgr, h->result);
  }
  NuMemFree(mgr, h);
}

int32_t FillDetector(MemMgr mgr, FaceDetector* h, int32_t maxFaces, const SsdNetData& data128,
                     const SsdNetData& data256) {
  h->maxFaces = maxFaces;
  h->pool = BlockPoolCreate(0, mgr);
  if (h->pool == nullptr) return kFaceNoMemory;
  h->knownFaces = FaceCandidateListCreate(h->pool, mgr);
  h->searchRegions = FaceCandidateListCreate(h->pool, mgr);
  h->candidates = FaceCandidateListCreate(h->pool, mgr);
  if (h->knownFaces == nullptr || h->searchRegions == nullptr || h->candidates == nullptr) return kFaceNoMemory;
  h->model = static_cast<SsdFaceModel*>(NuMemAlloc(mgr, sizeof(SsdFaceModel)));
  if (h->model == nullptr) return kFaceNoMemory;
  NuMemSet(h->model, 0, sizeof(SsdFaceModel));
  // On failure the model has already released its contents and zeroed itself, so the second
  // release in ReleaseDetector meets null fields and the record is left to free.
  const int32_t built = SsdFaceModelInitWith(mgr, h->model, data128, data256);
  if (built != kFaceOk) return built;
  h->result = static_cast<FaceDetectResult*>(NuMemAlloc(mgr, sizeof(FaceDetectResult)));
  if (h->result == nullptr) return kFaceNoMemory;
  NuMemSet(h->result, 0, sizeof(FaceDetectResult));
  const uint64_t bytes = static_cast<uint64_t>(maxFaces) * kResultEntryBytes;
  // The 64-bit product is tested because a 32-bit size_t ends at 4294967295, while 200000000 faces
  // would need 4800000000 bytes.
  if (bytes > SIZE_MAX) return kFaceNoMemory;
  void* block = NuMemAlloc(mgr, static_cast<size_t>(bytes));
  if (block == nullptr) return kFaceNoMemory;
  NuMemSet(block, 0, static_cast<size_t>(bytes));
  const size_t n = static_cast<size_t>(maxFaces);
  h->result->count = 0;
  // With maxFaces 10 the orientations start at byte 0, the rectangles at 40 and the confidences at
  // 200.
  h->result->orient = static_cast<int32_t*>(block);
  h->result->rects = reinterpret_cast<FaceRect*>(h->result->orient + n);
  h->result->confidence = reinterpret_cast<float*>(h->result->rects + n);
  return kFaceOk;
}

}  // namespace

uint32_t FaceFormatPlanes(uint32_t format) {
  switch (format) {
    case kPixelFormatBgr:
    case kPixelFormatRgb:
    case kPixelFormatBgrx:
    case kPixelFormatRgbx:
    case kPixelFormatYuyv:
    case kPixelFormatGray:
    case kPixelFormatGray16:
      return 0x1;
    case kPixelFormatI420:
    case kPixelFormatYv12:
      return 0x7;
    case kPixelFormatNv12:
    case kPixelFormatNv21:
      return 0x3;
    default:
      return 0;
  }
}

int32_t FaceDetectorCreate(MemMgr mgr, FaceDetector** out, uint32_t reserved, int32_t sizeParam, int32_t maxFaces) {
  (void)reserved;
  return FaceDetectorCreateWith(mgr, out, sizeParam, maxFaces, kSsdNet128Data, kSsdNet256Data);
}

int32_t FaceDetectorCreateWith(MemMgr mgr, FaceDetector** out, int32_t sizeParam, int32_t maxFaces,
                               const SsdNetData& data128, const SsdNetData& data256) {
  if (maxFaces < 1 || out == nullptr || sizeParam < kSizeParamMin || sizeParam > kSizeParamMax) {
    return kFaceBadArgument;
  }
  auto* h = static_cast<FaceDetector*>(NuMemAlloc(mgr, sizeof(FaceDetector)));
  if (h == nullptr) return kFaceNoMemory;
  NuMemSet(h, 0, sizeof(FaceDetector));
  const int32_t result = FillDetector(mgr, h, maxFaces, data128, data256);
  if (result != kFaceOk) {
    ReleaseDetector(mgr, h);
    *out = nullptr;
    return result;
  }
  *out = h;
  return kFaceOk;
}

void FaceDetectorDestroy(MemMgr mgr, FaceDetector* h) {
  if (h != nullptr) ReleaseDetector(mgr, h);
}

void ExportFaceResult(const CandidateList* candidates, uint32_t code, int32_t maxFaces, FaceDetectResult* result) {
  result->count = 0;
  // Codes 0 to 3 fix the orientation beforehand, so code 2 keeps orientation 3. Higher codes take
  // it from the first candidate, which relies on the list being sorted largest first.
  bool wantedSet = code < 4;
  int32_t wanted = wantedSet ? static_cast<int32_t>(code) + 1 : 0;
  for (int32_t i = 0; i < CandidateListCount(candidates) && result->count < maxFaces; ++i) {
    const FaceCandidate& c = *CandidateAt(candidates, i);
    if (!wantedSet) {
      wanted = c.orient;
      wantedSet = true;
    } else if (c.orient != wanted) {
      continue;
    }
    const int32_t k = result->count;
    // Right and bottom are truncated from the sums: x 10.7 and w 20.6 give 10 and 31, where adding
    // the truncated values would give 30.
    result->rects[k] = {TruncateToInt32(c.x), TruncateToInt32(c.y), TruncateToInt32(c.x + c.w),
                        TruncateToInt32(c.y + c.h)};
    result->orient[k] = c.orient;
    result->confidence[k] = c.score;
    result->count = k + 1;
  }
}

int32_t FaceDetectorDetect(MemMgr mgr, FaceDetector* h, uint32_t code, const ImageDescriptor* image,
                           FaceDetectResult** out, const FaceHintList* searchRegions, const FaceHintList* knownFaces) {
  if (image == nullptr || h == nullptr || out == nullptr) return kFaceBadArgument;
  const uint32_t planes = FaceFormatPlanes(image->format);
  if (planes == 0) return kFaceBadArgument;
  for (int32_t p = 0; p < 3; ++p) {
    // The shift binds before the &, so this tests bit p. A mask of 0x3 requires planes 0 and 1 and
    // lets plane 2 be null.
    if ((planes >> p & 1u) != 0 && image->plane[p] == nullptr) return kFaceBadArgument;
  }
  if (image->width < kFaceDetectMinSide || code > kDetectOrientCodeMax || image->height < kFaceDetectMinSide ||
      !HintListFits(knownFaces) || !HintListFits(searchRegions) || !SizeFitsChroma(*image)) {
    return kFaceBadArgument;
  }
  // An import that ran out of memory does not stop the detection, which goes on with the hints
  // that were stored. A known face lost this way can be reported again, and if no region was
  // stored the whole picture is searched.
  const int32_t imported = ImportFaceHints(mgr, h, searchRegions, knownFaces);
  const int32_t detected = FaceDetectPass(mgr, h->model, image, h->candidates, h->searchRegions, h->knownFaces);
  ExportFaceResult(h->candidates, code, h->maxFaces, h->result);
  *out = h->result;
  return imported != kFaceOk ? imported : detected;
}
