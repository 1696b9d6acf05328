/*
 * Manages the arrays behind a FaceList and fills them with faces from the host or a face module.
 * AllocFaceArrays has to succeed before either Take function, which copies the faces in from the
 * first entry on; FreeFaceArrays ends the arrays' life.
 */
#include "interface/face_arrays.h"

#include <algorithm>

#include "interface/host_records.h"
#include "platform/nu_mem.h"

namespace {

// A count of 12 becomes 10 and one of -3 becomes 0, so the copy loops stay inside the arrays.
int32_t UsableCount(int32_t count) { return std::clamp(count, 0, kRefocusMaxFaces); }

}  // namespace

bool AllocFaceArrays(FaceList* list) {
  auto* flags = static_cast<int32_t*>(NuMemAlloc(nullptr, sizeof(int32_t) * kRefocusMaxFaces));
  auto* orient = static_cast<int32_t*>(NuMemAlloc(nullptr, sizeof(int32_t) * kRefocusMaxFaces));
  auto* rects = static_cast<FaceRect*>(NuMemAlloc(nullptr, sizeof(FaceRect) * kRefocusMaxFaces));
  // The list is changed only once all three arrays exist. Pointers it already held are
  // overwritten, not freed, so free them first.
  if (!flags || !orient || !rects) {
    NuMemFree(nullptr, flags);
    NuMemFree(nullptr, orient);
    NuMemFree(nullptr, rects);
    return false;
  }
  std::fill(flags, flags + kRefocusMaxFaces, 0);
  std::fill(orient, orient + kRefocusMaxFaces, 0);
  std::fill(rects, rects + kRefocusMaxFaces, FaceRect{});
  list->flags = flags;
  list->orient = orient;
  list->Face = rects;
  return true;
}

void FreeFaceArrays(FaceList* list) {
  NuMemFree(nullptr, list->flags);
  NuMemFree(nullptr, list->orient);
  NuMemFree(nullptr, list->Face);
  list->flags = nullptr;
  list->orient = nullptr;
  list->Face = nullptr;
}

void TakeHostFaces(const quorvel::FaceInput& faces, FaceList* list) {
  list->nFaceNum = UsableCount(faces.count);
  for (int32_t i = 0; i < list->nFaceNum; ++i) {
    list->Face[i] = FromHost(faces.rect[i]);
    list->orient[i] = faces.orient[i];
    list->flags[i] = 1;
  }
}

void TakeFoundFaces(const FoundFaces& faces, FaceList* list) {
  list->nFaceNum = UsableCount(faces.count);
  for (int32_t i = 0; i < list->nFaceNum; ++i) {
    list->flags[i] = 1;
    list->orient[i] = faces.orient[i];
    list->Face[i] = faces.rects[i];
  }
}
