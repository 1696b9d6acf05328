/*
 * Creates, validates, runs and releases the tracker handle around FaceTrackFrame, which does the
 * work of a frame. Creation clears the handle and then fills it step by step. When a step fails,
 * the same release routine that ends a finished handle takes back what was built so far, relying
 * on the cleared pointers to tell what exists. Processing rejects unusable frames before the
 * handle is touched, then hands out the one result record that the handle owns. That record's
 * arrays share a single block, so layout and release must agree.
 */
#include "face/tracker/face_tracker.h"

#include <cstring>

#include "face/face_result.h"
#include "face/tracker/scan_schedule.h"
#include "face/tracker/tracked_face.h"

namespace {

constexpr int32_t kLeastSide = 48;
constexpr uint32_t kMostDetectOrient = 6;

const char kLegalNotice[] =
    "Quorvel video face tracker. Its face networks were trained for Quorvel and are distributed with it under "
    "the same terms.";

const ModuleVersion kVersion = {3, 5, 12021, 51, "Veltrum_Ombrix_3.5.12021.51", "06/27/2019", kLegalNotice};

// What a pixel format demands of a frame. With known false the other fields carry no meaning and
// the frame is refused.
struct FormatNeeds {
  bool known;
  int32_t planes;   // planes that must be non-null: 1, 2 or 3
  bool evenWidth;   // chroma of half width
  bool evenHeight;  // chroma of half height
};

FormatNeeds NeedsOf(uint32_t format) {
  switch (format) {
    case 0x201:
    case 0x204:
    case 0x302:
    case 0x305:
    case 0x701:
    case 0xC02:
      return {true, 1, false, false};
    case 0x501:
      return {true, 1, true, false};
    case 0x601:
    case 0x605:
      return {true, 3, true, true};
    case 0x801:
    case 0x802:
      return {true, 2, true, true};
    default:
      return {false, 0, false, false};
  }
}

// Reads image without a null test, so the caller must make that test first. A 641 x 480 frame of
// format 0x601 is refused for its odd width, while a 640 x 481 frame of format 0x501 passes,
// because that format halves only the width.
bool FrameAccepted(const ImageDescriptor* image, uint32_t detectOrient) {
  const FormatNeeds needs = NeedsOf(image->format);
  if (!needs.known) return false;
  // Planes beyond the needed number are not looked at and may hold anything.
  for (int32_t p = 0; p < needs.planes; ++p) {
    if (image->plane[p] == nullptr) return false;
  }
  if (image->width < kLeastSide || detectOrient > kMostDetectOrient || image->height < kLeastSide) return false;
  // Subsampled chroma of an odd side would be read past its plane.
  if ((needs.evenWidth && image->width % 2 != 0) || (needs.evenHeight && image->height % 2 != 0)) return false;
  return true;
}

// The arrays of the result follow one another in one block. Every entry is a
// whole number of 4-byte words and the block itself is aligned, so each array
// starts aligned for its type.
static_assert(alignof(FaceRect) <= alignof(int32_t) && sizeof(FaceRect) % alignof(int32_t) == 0);
// The offset counts bytes, not entries, and must be a multiple of the alignment of T.
template <typename T>
T* ArrayAt(uint8_t* block, size_t offset) {
  return static_cast<T*>(static_cast<void*>(block + offset));
}

// The result record and its one block of maxFaces entries of each array:
// identities, rectangles, confidences, orientations.
FaceTrackResult* CreateResult(MemMgr mgr, int32_t maxFaces) {
  const size_t entry = sizeof(int32_t) + sizeof(FaceRect) + sizeof(float) + sizeof(int32_t);
  // Keeps the products below from wrapping to a block that is too small. A negative maxFaces
  // becomes a huge size_t in the cast and is refused here too.
  if (static_cast<size_t>(maxFaces) > SIZE_MAX / entry) return nullptr;
  auto* result = static_cast<FaceTrackResult*>(NuMemAlloc(mgr, sizeof(FaceTrackResult)));
  if (result == nullptr) return nullptr;
  auto* block = static_cast<uint8_t*>(NuMemAlloc(mgr, entry * static_cast<size_t>(maxFaces)));
  // The record is given back here because the handle does not point to it yet, so
  // FaceTrackerRelease could not find it.
  if (block == nullptr) {
    NuMemFree(mgr, result);
    return nullptr;
  }
  std::memset(block, 0, entry * static_cast<size_t>(maxFaces));
  const size_t n = static_cast<size_t>(maxFaces);
  result->count = 0;
  // Identities start at offset 0, so faceId is also the address of the whole block, and
  // FaceTrackerRelease frees the block through it. Moving another array to the front requires
  // changing that release. For maxFaces 10 the rectangles start at byte 40.
  result->faceId = ArrayAt<int32_t>(block, 0);
  result->rects = ArrayAt<FaceRect>(block, n * sizeof(int32_t));
  result->confidence = ArrayAt<float>(block, n * (sizeof(int32_t) + sizeof(FaceRect)));
  result->orient = ArrayAt<int32_t>(block, n * (sizeof(int32_t) + sizeof(FaceRect) + sizeof(float)));
  return result;
}

}  // namespace

// Expects a zeroed handle: it returns at the first failure and leaves what it built in place, and
// the pointers it has not reached must read as null for FaceTrackerRelease.
int32_t FaceTrackerInit(MemMgr mgr, FaceTracker* h, int32_t sizeParam, int32_t maxFaces) {
  h->maxFaces = maxFaces;
  h->scanPhase = kFirstScanPhase;
  h->frameCounter = 0;
  h->nextFaceId = 0;
  h->pool = BlockPoolCreate(0, mgr);
  if (h->pool == nullptr) return kFaceNoMemory;
  h->tracked = TrackedListCreate(h->pool, mgr);
  h->newFaces = TrackedListCreate(h->pool, mgr);
  h->scanRegion = TrackedListCreate(h->pool, mgr);
  h->scratch = TrackedListCreate(h->pool, mgr);
  if (!h->tracked || !h->newFaces || !h->scanRegion || !h->scratch) return kFaceNoMemory;
  h->result = CreateResult(mgr, maxFaces);
  if (h->result == nullptr) return kFaceNoMemory;
  h->model = static_cast<CascadeModel*>(NuMemAlloc(mgr, sizeof(CascadeModel)));
  if (h->model == nullptr) return kFaceNoMemory;
  // Integer division rounds half up: sizeParam 1 gives 1, 4 gives 2, 5 gives 3 and the upper limit
  // 50 gives 25.
  const int32_t code = CascadeModelInit(mgr, h->model, (sizeParam + 1) / 2, maxFaces);
  if (code != kFaceOk) return code;
  h->cf = static_cast<CfTrackerSet*>(NuMemAlloc(mgr, sizeof(CfTrackerSet)));
  if (h->cf == nullptr) return kFaceNoMemory;
  return CfTrackerSetInit(mgr, h->cf, maxFaces);
}

// Frees what the handle points to but not the handle itself, which the caller frees afterwards.
void FaceTrackerRelease(MemMgr mgr, FaceTracker* h) {
  CandidateListClear(h->tracked);
  CandidateListClear(h->newFaces);
  CandidateListClear(h->scanRegion);
  CandidateListClear(h->scratch);
  h->tracked = h->newFaces = h->scanRegion = h->scratch = nullptr;
  // The pool goes after the lists, since their pages come from it.
  BlockPoolRelease(&h->pool, mgr);
  if (h->result != nullptr) {
    // This one call frees all four arrays. It must come before the record is freed, because the
    // address is read from the record.
    NuMemFree(mgr, h->result->faceId);
    NuMemFree(mgr, h->result);
    h->result = nullptr;
  }
  if (h->model != nullptr) {
    CascadeModelRelease(mgr, h->model);
    NuMemFree(mgr, h->model);
    h->model = nullptr;
  }
  if (h->cf != nullptr) {
    CfTrackerSetRelease(mgr, h->cf);
    NuMemFree(mgr, h->cf);
    h->cf = nullptr;
  }
}

int32_t FaceTrackerCreate(MemMgr mgr, FaceTracker** out, int32_t sizeParam, int32_t maxFaces) {
  // Tested before any allocation, so a refused call has nothing to undo.
  if (sizeParam < 1 || sizeParam > 50 || maxFaces < 1 || out == nullptr) return kFaceBadArgument;
  auto* h = static_cast<FaceTracker*>(NuMemAlloc(mgr, sizeof(FaceTracker)));
  if (h == nullptr) return kFaceNoMemory;
  std::memset(h, 0, sizeof(FaceTracker));
  // Any failure code of the initialisation is reported as kFaceNoMemory, whatever its cause. *out
  // is written only after success.
  if (FaceTrackerInit(mgr, h, sizeParam, maxFaces) != kFaceOk) {
    FaceTrackerRelease(mgr, h);
    NuMemFree(mgr, h);
    return kFaceNoMemory;
  }
  *out = h;
  return kFaceOk;
}

int32_t FaceTrackerProcess(MemMgr mgr, FaceTracker* h, uint32_t detectOrient, const ImageDescriptor* image,
                           FaceTrackResult** out) {
  // The order matters: FrameAccepted dereferences image, so the null tests have to come before it.
  if (image == nullptr || h == nullptr || out == nullptr || !FrameAccepted(image, detectOrient)) {
    return kFaceBadArgument;
  }
  const int32_t code = FaceTrackFrame(mgr, h, detectOrient, image);
  if (code != kFaceOk) return code;
  *out = h->result;
  return kFaceOk;
}

void FaceTrackerDestroy(MemMgr mgr, FaceTracker* h) {
  if (h == nullptr) return;
  FaceTrackerRelease(mgr, h);
  NuMemFree(mgr, h);
}

const ModuleVersion* FaceTrackerGetVersion() { return &kVersion; }
