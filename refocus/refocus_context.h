// One refocus engine instance: everything the engine's operations share from
// one frame to the next. Made by RefocusInit on the caller's memory manager,
// released by RefocusUninit; all calls on it come from one thread at a time.
#pragma once

#include <cstdint>

#include "face/face_rect.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "refine/scatter/disc_scatter.h"
#include "refocus/filter/temporal_mask_filter.h"
#include "refocus/prior/ramp_prior.h"
#include "refocus/refocus_records.h"
#include "segnet/seg_handle.h"
#include "taskpool/task_pool.h"

struct SegmentationWorker;

constexpr int32_t kFaceSizeHistoryLength = 30;

// Masks of the mask preparation hold the subject as 255; halfMask and
// quarterMask, which the renderers read, hold the blur weight (255 background).
struct RefocusContext {
  MemMgr memMgr;              // every engine allocation
  int32_t previewSizeLocked;  // set after the first mask
  TaskPool* kernelPool;       // the pool handed to kernels and stages, or null
  TaskPool* ownPool;          // the pool when the kernels do not get it
  uint32_t stillFrame;        // call flag kCallStillFrame of the last mask preparation
  uint32_t previewFrame;      // call flag kCallPreviewFrame of the last mask preparation
  uint32_t configFlags;
  uint32_t callFlags;  // of the last mask preparation
  int32_t workWidth;   // work source size at the last mask preparation
  int32_t workHeight;
  int32_t previewWidth;  // size of the first preview frames
  int32_t previewHeight;
  float fitScale;  // frame to network-fitted size
  ImageDescriptor fitBgr;
  ImageDescriptor fitFrame;
  ImageDescriptor quarterBgr;
  ImageDescriptor fitMask;
  ImageDescriptor halfMask;  // half work size (full size with directOutput)
  ImageDescriptor quarterMask;
  ImageDescriptor previewHighlight;
  ImageDescriptor stillHighlight;
  ImageDescriptor netInput;  // BGR, the network's square side
  ImageDescriptor netMask;
  float subjectFraction;
  int32_t subjectRect[4];  // left, top, right, bottom (exclusive) at the fitted size
  SegmentationWorker* worker;
  int32_t workerPeriod;
  int32_t renderedCopied;  // a mask-blend frame copied the caller's rendered image
  int32_t maskReady;
  int32_t faceCount;
  int32_t faceOrient[kRefocusMaxFaces];
  FaceRect faceRectNet[kRefocusMaxFaces];  // at the network scale
  SegHandle* segHandleA;
  SegHandle* segHandleB;
  SegHandle* segHandleD;
  SegHandle* segHandleC;
  int32_t modelIdA;
  int32_t modelIdB;
  int32_t modelIdC;
  int32_t modelIdD;
  int32_t inputWidthA;
  int32_t inputHeightA;
  int32_t inputWidthC;
  int32_t inputHeightC;
  int32_t inputWidthB;
  int32_t inputHeightB;
  int32_t inputWidthD;
  int32_t inputHeightD;
  uint32_t cfgMaskSmoothing;
  uint32_t cfgNoWorkerWait;
  uint32_t useSolver;
  uint32_t medianAndLut;
  TemporalMaskFilter* temporalFilter;
  uint32_t cfgSmoothingCheck;
  uint32_t cfgMaskWithoutFaces;
  int32_t facelessFrames;  // -1 until a frame with faces
  RampPrior* rampPrior;    // previewRampPrior or stillRampPrior
  RampPrior* previewRampPrior;
  RampPrior* stillRampPrior;
  uint32_t cfgExternalMask;
  uint32_t cfgBit21Clear;  // 1 unless kConfigWorkerRefinesMask
  uint32_t highlightRequested;
  uint32_t cfgAsyncPreview;
  uint32_t cfgFrameDelay;
  int32_t bypassed;  // the frame was copied through by RefocusSetInput
  uint32_t cfg800;
  int32_t ownWorkImages;  // workSrcImage and workDstImage own blocks on memMgr
  ImageDescriptor workSrcImage;
  ImageDescriptor workDstImage;
  const ImageDescriptor* workSrc;  // the image the engine works on (and only reads)
  ImageDescriptor* workDst;        // the image it renders into
  ImageDescriptor halfFrame;
  ImageDescriptor halfFrameBlurred;
  ImageDescriptor quarterFrame;
  uint32_t scatterRequested;
  int32_t blurLevel;
  int32_t effectiveLevel;
  float faceSizeHistory[kFaceSizeHistoryLength];
  int32_t faceSizeHistoryCount;
  int64_t lastFrameTimeMs;
  ImageDescriptor delayFrameA;
  ImageDescriptor delayFrameB;
  ImageDescriptor delayHalf;
  ImageDescriptor delayHalfBlurred;
  ImageDescriptor delayQuarter;
  int32_t delayFaceCount;
  FaceRect delayFaceRects[kRefocusMaxFaces];
  uint32_t directOutput;  // kConfigAsyncPreview and kConfigDirectOutput both set
  int32_t scatterCacheWidth;
  int32_t scatterCacheMaxLevel;
  DiscOffsetTables discTables;
  uint32_t maskPassThrough;

  // Kept for the engine's own bookkeeping.
  int32_t imageLibraryStarted;  // this context holds one use of the image library
  int32_t inputReady;           // RefocusSetInput prepared a work frame for this frame
};
