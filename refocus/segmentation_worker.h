// The background thread that segments preview frames. Each preview frame the
// caller deposits its network input and faces and takes the newest published
// mask, if any; the worker runs network A on the newest deposit once more
// than `period` frames have arrived since its last run, smooths the mask over
// time when configured and publishes it. Between two results the caller keeps
// using the previous mask.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refocus/filter/temporal_mask_filter.h"
#include "refocus/refocus_records.h"
#include "segnet/seg_handle.h"

// A published result counts as fresh for this long.
constexpr int64_t kWorkerResultFreshMs = 5000;
// The longest a caller waits for the worker: a result older than the freshness
// window would be stale on arrival anyway.
constexpr int64_t kWorkerWaitLimitMs = kWorkerResultFreshMs;

// One per engine context. `mutex` guards the deposit slot, the published slot,
// lastResultMs, submitted, published and the fields below the record's own;
// the worker alone touches the work fields once its thread runs.
struct SegmentationWorker {
  std::thread thread;  // not joinable until the first preview frame
  std::mutex mutex;
  int64_t lastResultMs;            // GetMonotonicTimeMs of the last publication; 0 none
  std::atomic<int32_t> submitted;  // deposits since the worker last took one
  int32_t published;               // publications since the caller last took one
  ImageDescriptor workFrame;       // BGR, network size
  ImageDescriptor workPrior;       // gray; made once a frame brought a prior
  int32_t workFaceCount;
  FaceRect workFaceRects[kRefocusMaxFaces];
  int32_t workOrient;
  ImageDescriptor depositFrame;
  ImageDescriptor depositPrior;
  int32_t depositFaceCount;
  FaceRect depositFaceRects[kRefocusMaxFaces];
  int32_t depositOrient;
  uint8_t* rawWork;          // the network mask before smoothing
  uint8_t* rawPublished;     // the published mask before smoothing
  uint8_t* maskWork;         // smoothed in place; owns the block of the four planes
  uint8_t* maskPublished;    // the published (smoothed) mask
  int32_t planePitch;        // network width rounded up to a multiple of 4
  int32_t rectPublished[4];  // network coordinates, right and bottom exclusive
  int32_t rectWork[4];
  std::atomic<int32_t> resultReady;  // a result was published since the caller last cleared it
  std::atomic<int32_t> stop;
  uint32_t noWait;  // the caller never waits for a result
  uint32_t smoothing;
  std::atomic<int32_t> forceRun;  // the next run passes its mask through the filter unsmoothed
  int32_t period;
  uint32_t changeCheck;
  uint32_t externalMask;
  uint32_t skipRefine;
  TemporalMaskFilter* filter;  // the context's, or null
  SegHandle* handle;           // network A's

  std::condition_variable workAvailable;  // a deposit, a run request or the stop
  std::condition_variable runEnded;       // a publication, a failed run or the stop
  int32_t configured;                     // the settings above are copied
  int32_t netWidth;                       // size of the images and planes
  int32_t netHeight;
  int32_t depositHasPrior;  // the newest deposit came with a prior
  int32_t workHasPrior;     // the frame being segmented came with one
  int32_t runRequested;     // a waiting caller wants the newest deposit segmented now
  uint32_t runsEnded;       // runs finished, published or not
};

// What the worker copies once, before its thread first starts; none of it
// changes for the life of the context.
struct SegmentationWorkerSettings {
  SegHandle* handle;
  uint32_t noWait;
  uint32_t smoothing;
  TemporalMaskFilter* filter;
  int32_t period;
  uint32_t externalMask;
  uint32_t skipRefine;
  uint32_t changeCheck;
};

// One preview frame as the caller deposits it.
struct SegmentationDeposit {
  const ImageDescriptor* netInput;  // BGR, network size
  const ImageDescriptor* prior;     // gray, network size, or null
  int32_t faceCount;
  const FaceRect* faceRects;  // at the network scale
  int32_t orient;             // orientation of face 0 (the frame's without faces)
  int32_t force;              // the frame asks for a new segmentation
};

// A zeroed record on `mm` into *out: 0, or kRefocusNoMemory.
int SegmentationWorkerAlloc(MemMgr mm, SegmentationWorker** out);

// The thread body; it returns once `stop` is seen.
void SegmentationWorkerLoop(SegmentationWorker* worker);

// Ends and joins the thread (not holding `mutex`, so a worker about to take it
// can finish its step). Stopping twice, or with no thread, does nothing more.
void SegmentationWorkerStop(SegmentationWorker* worker);

// Stops the worker, then releases its images and planes (all on `mm`) and the
// record, and clears *worker. Null does nothing.
void SegmentationWorkerFree(MemMgr mm, SegmentationWorker** worker);

// Caller side, before every exchange: copies the settings before the thread's
// first start, and makes the images of a netWidth x netHeight network on `mm`
// (the prior images once a frame brings a prior) and the four planes. A failed
// creation's code, or kRefocusNoMemory for the planes.
int SegmentationWorkerPrepare(SegmentationWorker* worker, MemMgr mm, const SegmentationWorkerSettings* settings,
                              int32_t netWidth, int32_t netHeight, bool withPrior);

// Caller side: deposits the frame, starts the thread when it is not running,
// and takes the newest published result into `netMask` (gray, network size)
// and `subjectRect` when one is due: *taken tells. A stale or forced frame
// takes nothing when the worker is configured not to be waited for; otherwise
// it waits for the worker, at most kWorkerWaitLimitMs, and a failed run or a
// thread that cannot start ends the wait with the previous result or none.
// `rawMaskOut`, when given, receives the published mask before smoothing,
// resized on `mm`; its failure is returned.
int SegmentationWorkerExchange(SegmentationWorker* worker, MemMgr mm, const SegmentationDeposit* deposit,
                               ImageDescriptor* netMask, int32_t subjectRect[4], ImageDescriptor* rawMaskOut,
                               bool* taken);

// A frame that is no preview frame: the deposits so far no longer count
// towards the next run.
void SegmentationWorkerForgetDeposits(SegmentationWorker* worker);

// The published result no longer counts as fresh.
void SegmentationWorkerForgetResult(SegmentationWorker* worker);
