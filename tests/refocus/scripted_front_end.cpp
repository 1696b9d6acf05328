/*
 * Replaces the segmentation entry points with a double that tests can steer and inspect. The Seg
 * functions check their arguments, keep the handle's fields and hand faces, prior masks and runs
 * to the one FrontEnd behind Script(). Faces and priors gather per handle until its next Run,
 * which adds the input image, waits while runs are held, lets the painter make the mask and files
 * the record. One mutex guards this state, and one condition variable serves both directions:
 * tests letting runs go, and runs reporting progress.
 */
#include "tests/refocus/scripted_front_end.h"

#include <chrono>
#include <cstring>
#include <new>

#include "segnet/seg_catalogue.h"

namespace scripted {

void FrontEnd::SetSide(int32_t modelId, int32_t side) {
  std::lock_guard<std::mutex> lock(mutex_);
  sides_[modelId] = side;
}

void FrontEnd::SetPainter(Painter painter) {
  std::lock_guard<std::mutex> lock(mutex_);
  painter_ = std::move(painter);
}

void FrontEnd::Hold(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = on;
  changed_.notify_all();
}

// Permits add up and are spent only while runs are held, so a permit may be given before the run
// that uses it starts.
void FrontEnd::Release(int32_t runs) {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ += runs;
  changed_.notify_all();
}

// The count is a total since Reset, and a run still held already counts as started. False means
// the time ran out first.
bool FrontEnd::WaitForRunsStarted(int32_t count, int32_t limitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return started_ >= count; });
}

bool FrontEnd::WaitForRunsFinished(int32_t count, int32_t limitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return finished_ >= count; });
}

int32_t FrontEnd::runsStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

int32_t FrontEnd::runsFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

std::vector<RunRecord> FrontEnd::runs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}

int32_t FrontEnd::liveHandles() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

// live_ is left alone, because handles created earlier still exist and their destruction will be
// counted.
void FrontEnd::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  sides_.clear();
  painter_ = PaintCentreSquare;
  hold_ = false;
  released_ = started_ = finished_ = 0;
  pending_.clear();
  runs_.clear();
  changed_.notify_all();
}

int32_t FrontEnd::SideOf(int32_t modelId) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sides_.find(modelId);
  return it == sides_.end() ? 0 : it->second;
}

void FrontEnd::Created() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++live_;
}

void FrontEnd::Destroyed() {
  std::lock_guard<std::mutex> lock(mutex_);
  --live_;
}

void FrontEnd::NoteFaces(SegHandle* handle, const FaceRect* rects, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  RunRecord& next = pending_[handle];
  next.faces.assign(rects, rects + count);
  // Set even for an empty list, which tells a call with no faces from no call at all.
  next.facesSet = true;
}

void FrontEnd::NotePrior(SegHandle* handle, const uint8_t* mask, int32_t rowBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  RunRecord& next = pending_[handle];
  next.prior.assign(mask, mask + static_cast<size_t>(rowBytes) * static_cast<size_t>(handle->height));
  next.priorSet = true;
}

int32_t FrontEnd::Run(SegHandle* handle, const uint8_t* image, uint8_t* mask) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Taking the pending record out limits faces and prior to one run; with nothing set, the lookup
  // yields a fresh record.
  RunRecord run = std::move(pending_[handle]);
  pending_.erase(handle);
  run.handle = handle;
  run.side = handle->width;
  const size_t pixels = static_cast<size_t>(handle->width) * static_cast<size_t>(handle->height);
  run.input.assign(image, image + 3 * pixels);
  ++started_;
  changed_.notify_all();
  // With Hold(true) and Release(2), two runs pass and a third waits here until another release or
  // Hold(false).
  changed_.wait(lock, [&] { return !hold_ || released_ > 0; });
  if (hold_) --released_;
  const Painter painter = painter_;
  // The painter runs unlocked, so it may itself call Script() methods, which would otherwise
  // deadlock on this non-recursive mutex. Its copy is taken after the wait, so a painter set
  // during a hold applies to the held run.
  lock.unlock();
  const int32_t result = painter(run, mask);
  lock.lock();
  runs_.push_back(std::move(run));
  // Raised under the same lock as the push above, so whoever sees the new count also finds the
  // record in runs().
  ++finished_;
  changed_.notify_all();
  return result;
}

FrontEnd& Script() {
  // Never deleted, so it stays usable until the process ends, whatever the order of static
  // destructors.
  static FrontEnd* frontEnd = [] {
    auto* f = new FrontEnd;
    f->Reset();
    return f;
  }();
  return *frontEnd;
}

int32_t PaintCentreSquare(const RunRecord& run, uint8_t* mask) {
  const int32_t side = run.side;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      // For side 32 the square covers columns and rows 8 to 23.
      const bool inside = x >= side / 4 && x < 3 * side / 4 && y >= side / 4 && y < 3 * side / 4;
      mask[y * side + x] = inside ? 255 : 0;
    }
  }
  return kSegOk;
}

int32_t NoSetup(SegHandle* handle) { return handle ? kSegOk : kSegBadArgument; }

}  // namespace scripted

// The front end's entry points, in place of the real ones.

int32_t SegGetModelInputSize(int32_t modelId, int32_t* width, int32_t* height) {
  if (modelId < kSegFirstModelId || modelId > kSegLastModelId) return kSegBadArgument;
  const int32_t side = scripted::Script().SideOf(modelId);
  if (width) *width = side;
  if (height) *height = side;
  return kSegOk;
}

int32_t SegHandleCreate(MemMgr mgr, int32_t modelId, SegSetupFn setup, SegHandle** out) {
  if (!out || *out || !setup || modelId < kSegFirstModelId || modelId > kSegLastModelId) return kSegBadArgument;
  auto* h = new (std::nothrow) SegHandle{};
  if (!h) return kSegNoMemory;
  h->mgr = mgr;
  h->modelId = modelId;
  h->runParam = 1;
  const int32_t side = scripted::Script().SideOf(modelId);
  h->width = h->height = side;
  // Counted before setup runs, so that SegHandleDestroy after a failed setup brings the count back
  // to where it was.
  scripted::Script().Created();
  const int32_t err = setup(h);
  if (err != kSegOk) {
    SegHandleDestroy(&h);
    return err;
  }
  *out = h;
  return kSegOk;
}

void SegHandleDestroy(SegHandle** handle) {
  if (!handle || !*handle) return;
  delete *handle;
  *handle = nullptr;
  scripted::Script().Destroyed();
}

int32_t SegHandleSetParam(SegHandle* handle, int32_t value) {
  if (!handle || value < 1) return kSegBadArgument;
  handle->runParam = value;
  return kSegOk;
}

int32_t SegHandleSetFaceRects(SegHandle* handle, const SegRectList* list) {
  if (!handle || !list || list->count > kSegMaxFaceRects || (list->count > 0 && !list->rects)) {
    return kSegBadArgument;
  }
  handle->rectCount = list->count;
  for (int32_t i = 0; i < list->count; ++i) handle->rects[i] = list->rects[i];
  scripted::Script().NoteFaces(handle, list->rects, list->count);
  return kSegOk;
}

int32_t SegHandleSetPriorMask(SegHandle* handle, const uint8_t* mask, int32_t rowBytes) {
  if (!handle || !mask || rowBytes < handle->width) return kSegBadArgument;
  scripted::Script().NotePrior(handle, mask, rowBytes);
  return kSegOk;
}

int32_t SegHandleRun(SegHandle* handle, const uint8_t* image, int32_t /*reserved*/, uint8_t* mask) {
  if (!handle || !image || !mask) return kSegBadArgument;
  return scripted::Script().Run(handle, image, mask);
}
