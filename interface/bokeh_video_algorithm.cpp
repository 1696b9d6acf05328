/*
 * Renders preview frames with the engine's blur, taking faces from the host or from a tracker.
 * InitEx must succeed first; ProcessEx then checks the images, maps the strength, fills faceList
 * and runs the engine's four calls in order. A frame without faces is copied through. Tracker,
 * engine and work image live on from frame to frame until Uninit, and faceList is refilled for
 * each one, so frames are handled one at a time.
 */
#include "interface/bokeh_video_algorithm.h"

#include "interface/algorithm_version.h"
#include "interface/engine_config.h"
#include "interface/face_arrays.h"
#include "interface/frame_images.h"
#include "interface/host_records.h"
#include "interface/image_planes.h"

namespace {

constexpr size_t kVideoBlockBytes = 50 * 1024 * 1024;

}  // namespace

BokehVideoAlgorithm::BokehVideoAlgorithm(const AlgorithmModules* m) : modules(m) {
  refocusParam.refocusType = kRefocusTypeRender;
  refocusParam.blurParam.fStrength = 0.0f;
  refocusParam.blurParam.pBokehParam = &bokehParam;
}

BokehVideoAlgorithm::~BokehVideoAlgorithm() { Uninit(); }

int32_t BokehVideoAlgorithm::Release() {
  const int32_t count = DropReference();
  if (count == 0) delete this;
  return count;
}

int32_t BokehVideoAlgorithm::InitEx(void* option, int32_t, int32_t) {
  if (block || engine) Uninit();
  block = NuMemAlloc(nullptr, kVideoBlockBytes);
  if (block) memMgr = NuMemMgrCreate(block, kVideoBlockBytes);
  // One test covers both failures: without a block no manager is made, and memMgr is still null.
  if (!memMgr) {
    Uninit();
    return 4;
  }
  const bool nullOption = option == nullptr;
  if (nullOption) callFlagWord |= kFaceRampCallFlag;
  const RefocusConfig config = VideoEngineConfig(nullOption, &refocusParam.qualityMode);
  const int r = modules->refocusInit(memMgr, &config, &engine);
  if (r != 0) {
    engine = nullptr;
    Uninit();
    return r;
  }
  if (!AllocFaceArrays(&faceList)) {
    Uninit();
    return 4;
  }
  return 0;
}

int32_t BokehVideoAlgorithm::Uninit() {
  if (trackerHolder) modules->destroyTrackerHolder(&trackerHolder);
  trackerHolder = nullptr;
  createTracker = 1;
  if (engine) modules->refocusUninit(&engine);
  engine = nullptr;
  FreeFaceArrays(&faceList);
  FreeImagePlanes(&workImage);
  // The manager can go only after the engine that was built on it, and the block only after the
  // manager.
  NuMemMgrDestroy(memMgr);
  memMgr = nullptr;
  NuMemFree(nullptr, block);
  block = nullptr;
  return 0;
}

const quorvel::ModuleVersion* BokehVideoAlgorithm::GetVersion() {
  version = AlgorithmVersion();
  return &version;
}

int32_t BokehVideoAlgorithm::SetParam(const quorvel::AlgorithmParam* param) {
  if (!param) return 2;
  // Only the strength is taken. Turning it into engine values waits for ProcessEx, since that
  // mapping needs the frame's size and flag.
  strength.strength = param->strength;
  return 0;
}

int32_t BokehVideoAlgorithm::FindFaces(const ImageDescriptor& src, const quorvel::FrameInput& frame) {
  if (frame.faces) {
    TakeHostFaces(*frame.faces, &faceList);
    return 0;
  }
  // The tracker is created with the first frame that comes without host faces and then kept. A
  // failed creation leaves the flag set, so the next such frame tries again.
  if (createTracker) {
    const int32_t r = modules->createTrackerHolder(&trackerHolder, &src);
    if (r != 0) return r;
    createTracker = 0;
  }
  FoundFaces found{};
  const int32_t r = modules->trackFaces(trackerHolder, &src, frame.orientation, &found);
  if (r != 0) return r;
  TakeFoundFaces(found, &faceList);
  return 0;
}

int32_t BokehVideoAlgorithm::ProcessEx(const quorvel::ImageDescriptor* hostSrc, uint32_t flag,
                                       quorvel::FrameInput* frame, quorvel::ImageDescriptor* hostDst, void* extra1,
                                       void*, int32_t) {
  if (!hostSrc || !frame || !hostDst || !engine) return 2;
  const ImageDescriptor src = FromHost(*hostSrc);
  ImageDescriptor dst = FromHost(*hostDst);
  int32_t r = CheckFrameSource(src);
  if (r != 0) return r;
  if ((r = CheckFrameDestination(src, dst)) != 0) return r;

  RefocusFaceInfo faceInfo = FrameFaceInfo(src, frame->orientation, &faceList);
  MapBlurStrengthVideo(src.width, src.height, flag, &strength, &refocusParam);
  if ((r = FindFaces(src, *frame)) != 0) return r;
  if (faceList.nFaceNum >= 1) faceInfo.imgOrient = faceList.orient[0];
  // Faceless frames leave before the engine is called, so extra1 is not written; one descriptor
  // for source and destination needs no copy.
  if (faceList.nFaceNum < 1) return hostSrc == hostDst ? 0 : CopyImagePlanes(&src, &dst, 0);

  ImageDescriptor* work = &dst;
  if (SharesPlanes(*hostSrc, *hostDst)) {
    if ((r = PrepareWorkImage(src, &workImage)) != 0) return r;
    work = &workImage;
  }
  ImageDescriptor rawMask{};
  auto* hostRawMask = static_cast<quorvel::ImageDescriptor*>(extra1);
  if (hostRawMask) rawMask = FromHost(*hostRawMask);
  ImageDescriptor* rawMaskOut = hostRawMask ? &rawMask : nullptr;
  r = modules->refocusSetInput(engine, flag, &src, &refocusParam, work);
  // From here on each call runs only if those before it succeeded. The raw mask is this step's
  // output, so it goes back to the host right after it, whatever the later steps return.
  if (r == 0) r = modules->refocusPrepareMask(engine, flag, &faceInfo, &refocusParam, rawMaskOut);
  if (hostRawMask) *hostRawMask = ToHost(rawMask);
  if (r == 0) r = modules->refocusRefineMask(engine, flag, &faceInfo, &refocusParam, nullptr);
  if (r == 0) r = modules->refocusRender(engine, flag, &src, &refocusParam, work);
  if (r != 0) return r;
  return work == &dst ? 0 : CopyImagePlanes(work, &dst, 0);
}
