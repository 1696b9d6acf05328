/*
 * Segments preview frames on a background thread and passes results back through copied slots. An
 * exchange copies the caller's frame into the deposit slot, then picks up the published result,
 * waiting for one if the last is stale or a new one is forced. The loop copies the newest deposit
 * into its work fields under the mutex, runs the network without the mutex, and locks again to
 * publish. Deposits can therefore arrive while a run goes on. Preparation must come before the
 * first exchange, and the thread must be joined before its buffers are released.
 */
#include "refocus/segmentation_worker.h"

#include <chrono>
#include <new>
#include <system_error>

#include "refocus/colour/colour_bgr_yuv.h"
#include "refocus/image/image_copy.h"
#include "refocus/image/image_create.h"
#include "refocus/image/refocus_result.h"
#include "refocus/image/time_ms.h"
#include "refocus/local_image.h"
#include "refocus/resample/image_resize.h"
#include "refocus/segment_frame.h"

namespace {

// Work, published, raw published and raw work planes share one block; the offsets set in
// SegmentationWorkerPrepare must agree with this count.
constexpr int32_t kMaskPlanes = 4;

// The view borrows the plane, so it must not be released and is valid only as long as the plane
// is.
ImageDescriptor PlaneView(uint8_t* plane, int32_t width, int32_t height, int32_t pitch) {
  ImageDescriptor view{};
  view.format = kPixelFormatGray;
  view.width = width;
  view.height = height;
  view.plane[0] = plane;
  view.pitch[0] = pitch;
  return view;
}

size_t PlaneBytes(const SegmentationWorker& w) {
  return static_cast<size_t>(w.planePitch) * static_cast<size_t>(w.netHeight);
}

// Atomic, so the running thread can ask between steps without the mutex; a stop then waits for the
// current step rather than the whole run.
bool Stopping(const SegmentationWorker& w) { return w.stop.load() != 0; }

// Deposit and TakeDeposit copy without checking a result, so size and format are settled here
// first.
bool NetworkSized(const SegmentationWorker& w, const ImageDescriptor* image, uint32_t format) {
  return image && image->plane[0] && image->format == format && image->width == w.netWidth &&
         image->height == w.netHeight;
}

// Temporal smoothing of the new mask in maskWork, against the gray frame of
// the input; true when it ran (or was not configured).
bool SmoothMask(SegmentationWorker* w, int32_t force) {
  if (!w->smoothing || !w->filter) return true;
  LocalImage gray(nullptr);
  if (gray.Create(w->netWidth, w->netHeight, kPixelFormatGray) != kRefocusOk || Stopping(*w)) return false;
  const ImageDescriptor& frame = w->workFrame;
  ConvertBgrToGray(frame.plane[0], frame.width, frame.height, frame.pitch[0], gray->plane[0], gray->pitch[0]);
  if (Stopping(*w)) return false;
  // Source and destination are the same plane, so the unsmoothed mask is gone after this call.
  const int r = w->changeCheck ? TemporalMaskFilterRun(w->filter, gray.get(), force, w->maskWork, w->planePitch,
                                                       w->maskWork, w->planePitch)
                               : TemporalMaskFilterRunPlain(w->filter, gray->plane[0], gray->pitch[0], force,
                                                            w->maskWork, w->planePitch, w->maskWork, w->planePitch);
  return r == kRefocusOk;
}

// One segmentation of the taken frame into maskWork, rawWork and rectWork;
// false when a step failed or the stop came.
bool SegmentTakenFrame(SegmentationWorker* w, int32_t force) {
  const SegRectList list{w->workFaceCount, w->workFaceRects};
  ImageDescriptor maskOut = PlaneView(w->maskWork, w->netWidth, w->netHeight, w->planePitch);
  // The null memory manager puts the temporaries on the heap, so the run does not draw on the
  // caller's manager from this thread.
  const int r =
      SegmentFrame(nullptr, w->handle, &w->workFrame, w->workHasPrior ? &w->workPrior : nullptr, &list, w->workOrient,
                   static_cast<int32_t>(w->externalMask), &maskOut, w->rectWork, static_cast<int32_t>(w->skipRefine));
  if (r != kRefocusOk) return false;
  // Must come before SmoothMask, which overwrites maskWork.
  if (CopyPlane(w->maskWork, w->netWidth, w->netHeight, w->planePitch, 1, w->rawWork, w->planePitch) != kRefocusOk) {
    return false;
  }
  if (Stopping(*w)) return false;
  return SmoothMask(w, force) && !Stopping(*w);
}

// With a period of 3, three deposits are not enough and the fourth starts a run. A waiting caller
// lowers this to one deposit, but never to none, so a frame already taken is not segmented again.
bool RunDue(const SegmentationWorker& w) {
  const int32_t submitted = w.submitted.load();
  return submitted > w.period || (w.runRequested && submitted > 0);
}

// Under the mutex: the newest deposit becomes the frame to segment.
void TakeDeposit(SegmentationWorker* w) {
  CopyImage(&w->depositFrame, &w->workFrame);
  w->workHasPrior = w->depositHasPrior;
  if (w->workHasPrior) CopyImage(&w->depositPrior, &w->workPrior);
  w->workFaceCount = w->depositFaceCount;
  // All slots are copied; those past workFaceCount are leftovers that the run does not read.
  for (int32_t i = 0; i < kRefocusMaxFaces; ++i) w->workFaceRects[i] = w->depositFaceRects[i];
  w->workOrient = w->depositOrient;
  // Both are cleared with the take, or the loop would find a run due again at once. Deposits made
  // during the run count towards the next one.
  w->submitted = 0;
  w->runRequested = 0;
}

// Under the mutex.
void Publish(SegmentationWorker* w) {
  // Overwrites a result nobody has taken, so the caller gets the newest one.
  w->lastResultMs = GetMonotonicTimeMs();
  const size_t bytes = PlaneBytes(*w);
  NuMemCpy(w->maskPublished, w->maskWork, bytes);
  NuMemCpy(w->rawPublished, w->rawWork, bytes);
  for (int32_t i = 0; i < 4; ++i) w->rectPublished[i] = w->rectWork[i];
  w->resultReady = 1;
  w->published += 1;
}

// The handle and the filter are borrowed: the worker does not release them, and they must outlive
// its thread.
void CopySettings(SegmentationWorker* w, const SegmentationWorkerSettings& s) {
  w->handle = s.handle;
  w->noWait = s.noWait;
  w->smoothing = s.smoothing;
  w->filter = s.filter;
  w->period = s.period;
  w->externalMask = s.externalMask;
  w->skipRefine = s.skipRefine;
  w->changeCheck = s.changeCheck;
  w->configured = 1;
}

int CreateWorkerImage(MemMgr mm, const SegmentationWorker& w, uint32_t format, ImageDescriptor* image) {
  return CreateImage(mm, w.netWidth, w.netHeight, format, image);
}

// Under the mutex: the deposit slot takes the caller's frame.
void Deposit(SegmentationWorker* w, const SegmentationDeposit& d) {
  // Replaces a deposit the worker has not taken yet. Only the newest frame survives, though each
  // one still counts in submitted.
  CopyImage(d.netInput, &w->depositFrame);
  w->depositHasPrior = d.prior != nullptr;
  if (d.prior) CopyImage(d.prior, &w->depositPrior);
  w->depositFaceCount = d.faceCount;
  for (int32_t i = 0; i < d.faceCount; ++i) w->depositFaceRects[i] = d.faceRects[i];
  w->depositOrient = d.orient;
  w->submitted += 1;
}

// Under the mutex: whether the published result may be taken without waiting.
bool FreshResult(SegmentationWorker* w, bool force) {
  // A forced frame refuses even a recent result. Clearing resultReady keeps the old publication
  // from ending the wait that follows.
  if (force) {
    w->forceRun = 1;
    w->resultReady = 0;
    return false;
  }
  // A result 4999 ms old is fresh and one 5000 ms old is not; a time of 0 means none was published
  // or it was forgotten.
  const bool fresh = w->lastResultMs != 0 && GetMonotonicTimeMs() - w->lastResultMs < kWorkerResultFreshMs;
  if (!fresh) w->resultReady = 0;
  return fresh;
}

// Under the mutex (held by `lock`): true when the thread runs.
bool StartThread(SegmentationWorker* w) {
  // A started thread stays joinable until it is joined, so later frames do not start a second one.
  if (w->thread.joinable()) return true;
  try {
    // The new thread first locks the mutex the caller holds, so it cannot look at the record until
    // the caller waits or returns.
    w->thread = std::thread(SegmentationWorkerLoop, w);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Waits (holding `lock` between checks) until a result is published, a run
// ends without one, the worker stops or the wait limit passes.
void WaitForRun(SegmentationWorker* w, std::unique_lock<std::mutex>& lock) {
  // Comparing run counts lets a failed run end the wait too, since that one never sets
  // resultReady. The end of a run already under way also counts.
  const uint32_t runsBefore = w->runsEnded;
  w->runRequested = 1;
  w->workAvailable.notify_one();
  // The mutex is released while waiting; without that the loop could neither take the deposit nor
  // publish.
  w->runEnded.wait_for(lock, std::chrono::milliseconds(kWorkerWaitLimitMs),
                       [&] { return w->resultReady.load() == 1 || w->runsEnded != runsBefore || Stopping(*w); });
  // After a timeout the request may still be set, and left so it would start a run on the next
  // deposit with nobody waiting.
  w->runRequested = 0;
}

// Under the mutex: the published result into the caller's images.
int TakeResult(SegmentationWorker* w, MemMgr mm, ImageDescriptor* netMask, int32_t subjectRect[4],
               ImageDescriptor* rawMaskOut) {
  // Copied by rows, because the caller's pitch may differ from planePitch.
  CopyPlane(w->maskPublished, w->netWidth, w->netHeight, w->planePitch, 1, netMask->plane[0], netMask->pitch[0]);
  for (int32_t i = 0; i < 4; ++i) subjectRect[i] = w->rectPublished[i];
  // Each publication is handed out once; until the next one, exchanges report nothing taken.
  w->published = 0;
  if (!rawMaskOut) return kRefocusOk;
  const ImageDescriptor raw = PlaneView(w->rawPublished, w->netWidth, w->netHeight, w->planePitch);
  // The view points into rawPublished, so the resize must finish under the mutex, before another
  // publication can overwrite it.
  return ResizeImage(mm, nullptr, &raw, rawMaskOut);
}

}  // namespace

int SegmentationWorkerAlloc(MemMgr mm, SegmentationWorker** out) {
  if (!out) return kRefocusBadArgument;
  // The raw block needs the placement new below, because the thread, mutex and condition variables
  // must be constructed. SegmentationWorkerFree calls the destructor by hand to match.
  void* block = NuMemAlloc(mm, sizeof(SegmentationWorker));
  if (!block) return kRefocusNoMemory;
  // Value-initialised: every plain field starts at zero.
  *out = new (block) SegmentationWorker();
  return kRefocusOk;
}

void SegmentationWorkerLoop(SegmentationWorker* w) {
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    w->workAvailable.wait(lock, [&] { return Stopping(*w) || RunDue(*w); });
    // The stop goes before a due run, so a pending deposit is dropped.
    if (Stopping(*w)) break;
    TakeDeposit(w);
    // Taken with the frame, so that a force set while this run goes on
    // passes the next frame's mask through rather than being lost.
    const int32_t force = w->forceRun.exchange(0);
    // The network runs unlocked, so the caller can deposit and pick up results meanwhile. Only the
    // work fields may be used until the lock is taken again.
    lock.unlock();
    bool segmented = false;
    // An exception leaving a thread's function would end the whole process.
    try {
      segmented = SegmentTakenFrame(w, force);
    } catch (...) {
      // A failed run is dropped like any other; nothing leaves the thread.
    }
    lock.lock();
    if (segmented) Publish(w);
    // Counted for failed runs as well, and before the notification, so that a waiting caller sees
    // the change when it wakes.
    w->runsEnded += 1;
    w->runEnded.notify_all();
  }
  w->runEnded.notify_all();
}

void SegmentationWorkerStop(SegmentationWorker* w) {
  if (!w) return;
  {
    // Set under the mutex, so the loop cannot miss the stop between checking its condition and
    // going to sleep.
    std::lock_guard<std::mutex> guard(w->mutex);
    w->stop = 1;
    w->submitted = 0;
  }
  w->workAvailable.notify_all();
  w->runEnded.notify_all();
  if (w->thread.joinable()) w->thread.join();
}

void SegmentationWorkerFree(MemMgr mm, SegmentationWorker** worker) {
  if (!worker || !*worker) return;
  SegmentationWorker* w = *worker;
  // The thread may still be writing to the images and planes, so it is joined before they go.
  SegmentationWorkerStop(w);
  ReleaseImage(mm, &w->workFrame);
  ReleaseImage(mm, &w->depositFrame);
  ReleaseImage(mm, &w->workPrior);
  ReleaseImage(mm, &w->depositPrior);
  // maskWork is the start of the shared block, so this one call releases all four planes.
  NuMemFree(mm, w->maskWork);
  w->~SegmentationWorker();
  NuMemFree(mm, w);
  *worker = nullptr;
}

int SegmentationWorkerPrepare(SegmentationWorker* w, MemMgr mm, const SegmentationWorkerSettings* settings,
                              int32_t netWidth, int32_t netHeight, bool withPrior) {
  if (!w || !settings || netWidth < 1 || netHeight < 1) return kRefocusBadArgument;
  // On later frames the thread may already be running, so even these checks need the mutex.
  std::lock_guard<std::mutex> guard(w->mutex);
  if (!w->configured) {
    CopySettings(w, *settings);
    w->netWidth = netWidth;
    w->netHeight = netHeight;
  }
  // The network's side is fixed for the life of the context.
  if (netWidth != w->netWidth || netHeight != w->netHeight) return kRefocusBadArgument;
  int r = kRefocusOk;
  // Each image is made only if its slot is empty, so a call after a failure carries on with what
  // is still missing.
  if (!w->workFrame.plane[0] && (r = CreateWorkerImage(mm, *w, kPixelFormatBgr, &w->workFrame)) != kRefocusOk) {
    return r;
  }
  if (!w->depositFrame.plane[0] && (r = CreateWorkerImage(mm, *w, kPixelFormatBgr, &w->depositFrame)) != kRefocusOk) {
    return r;
  }
  // A first prior may arrive long after the thread started. The worker reads workPrior only for a
  // deposit that came with one, and such a deposit is refused until these images exist.
  if (withPrior) {
    if (!w->workPrior.plane[0] && (r = CreateWorkerImage(mm, *w, kPixelFormatGray, &w->workPrior)) != kRefocusOk) {
      return r;
    }
    if (!w->depositPrior.plane[0] &&
        (r = CreateWorkerImage(mm, *w, kPixelFormatGray, &w->depositPrior)) != kRefocusOk) {
      return r;
    }
  }
  if (!w->maskWork) {
    // A width of 257 gives a pitch of 260, while 256 stays 256.
    w->planePitch = (netWidth + 3) & ~3;
    const size_t bytes = PlaneBytes(*w);
    auto* block = static_cast<uint8_t*>(NuMemAlloc(mm, kMaskPlanes * bytes));
    if (!block) return kRefocusNoMemory;
    NuMemSet(block, 0, kMaskPlanes * bytes);
    w->maskWork = block;
    w->maskPublished = block + bytes;
    w->rawPublished = block + 2 * bytes;
    w->rawWork = block + 3 * bytes;
  }
  return kRefocusOk;
}

int SegmentationWorkerExchange(SegmentationWorker* w, MemMgr mm, const SegmentationDeposit* deposit,
                               ImageDescriptor* netMask, int32_t subjectRect[4], ImageDescriptor* rawMaskOut,
                               bool* taken) {
  if (!w || !deposit || !netMask || !subjectRect || !taken) return kRefocusBadArgument;
  // Deposit copies this many rectangles into a fixed array, so the count is checked before
  // anything is stored.
  if (deposit->faceCount < 0 || deposit->faceCount > kRefocusMaxFaces ||
      (deposit->faceCount > 0 && !deposit->faceRects)) {
    return kRefocusBadArgument;
  }
  *taken = false;
  std::unique_lock<std::mutex> lock(w->mutex);
  if (!w->maskWork || !NetworkSized(*w, deposit->netInput, kPixelFormatBgr) ||
      !NetworkSized(*w, netMask, kPixelFormatGray) ||
      (deposit->prior && (!w->depositPrior.plane[0] || !NetworkSized(*w, deposit->prior, kPixelFormatGray)))) {
    return kRefocusBadArgument;
  }
  // The frame is deposited before freshness is judged, so it counts towards the next run even when
  // this call takes nothing.
  Deposit(w, *deposit);
  const bool fresh = FreshResult(w, deposit->force != 0);
  const bool running = StartThread(w);
  // Sent for every deposit; the loop checks for itself whether a run is due.
  w->workAvailable.notify_one();
  if (!fresh) {
    // Without a running thread a wait could only time out.
    if (w->noWait || !running) return kRefocusOk;
    WaitForRun(w, lock);
  }
  // A fresh result that was already taken leaves the count at 0, and the caller keeps its mask.
  // After a failed or timed-out wait, an older result not yet taken is still handed over.
  if (w->published < 1) return kRefocusOk;
  *taken = true;
  return TakeResult(w, mm, netMask, subjectRect, rawMaskOut);
}

void SegmentationWorkerForgetDeposits(SegmentationWorker* w) {
  if (!w) return;
  std::lock_guard<std::mutex> guard(w->mutex);
  // The deposited frame stays in its slot, but with a count of 0 no run is due until another
  // deposit arrives.
  if (w->submitted >= 1) w->submitted = 0;
}

void SegmentationWorkerForgetResult(SegmentationWorker* w) {
  if (!w) return;
  std::lock_guard<std::mutex> guard(w->mutex);
  // Only the time is cleared. The next exchange then treats the result as stale and waits for a
  // run, or takes nothing if it may not wait.
  w->lastResultMs = 0;
}
