/*
 * Renders still frames with a blur driven by the faces in them. InitEx sets up the memory and the
 * engine, SetParam stores the settings, and Process hands a frame to ProcessEx, which checks the
 * images, maps the strength, finds faces and runs the engine. Without a face the frame is only
 * copied; otherwise the engine makes the mask, and paramType decides whether the engine or the
 * style renderer draws the result. These steps share faceList and refocusParam and overwrite them
 * for each frame, so an object handles one frame at a time.
 */
#include "interface/bokeh_image_algorithm.h"

#include "interface/algorithm_version.h"
#include "interface/engine_config.h"
#include "interface/face_arrays.h"
#include "interface/frame_images.h"
#include "interface/host_records.h"
#include "interface/image_planes.h"
#include "interface/shape_resource.h"

namespace {

constexpr size_t kStillBlockBytes = 100 * 1024 * 1024;
constexpr uint32_t kStillCaptureFlag = 2;
constexpr uint32_t kStillFrameCallFlag = 2;
// From this engine strength on, the engine's render is followed by the image
// adjustment (unless a custom shape is loaded).
constexpr float kAdjustStrength = 1.5f;
// The shape's highlight settings once it is applied.
constexpr int32_t kShapeBokehThld = 2;
constexpr int32_t kShapeBokehLevel = 64;

// A gray 142 x 142 image that frees itself.
struct ScopedShapeImage {
  ImageDescriptor image{};
  ~ScopedShapeImage() { FreeImagePlanes(&image); }
};

}  // namespace

BokehImageAlgorithm::BokehImageAlgorithm(const AlgorithmModules* m) : modules(m) {
  refocusParam.refocusType = kRefocusTypeRender;
  refocusParam.blurParam.fStrength = 0.0f;
  // Points into this object, so later changes to bokehParam, such as those in ApplyPendingShape,
  // reach the engine without touching refocusParam.
  refocusParam.blurParam.pBokehParam = &bokehParam;
  refocusParam.highlightMethod = 1;
}

BokehImageAlgorithm::~BokehImageAlgorithm() { Uninit(); }

int32_t BokehImageAlgorithm::Release() {
  const int32_t count = DropReference();
  if (count == 0) delete this;
  return count;
}

int32_t BokehImageAlgorithm::InitEx(void* option, int32_t quality, int32_t) {
  // A second Init without an Uninit tears the old state down first; its pointers would otherwise
  // be overwritten and leak.
  if (block || engine) Uninit();
  block = NuMemAlloc(nullptr, kStillBlockBytes);
  if (!block) {
    Uninit();
    return 4;
  }
  memMgr = NuMemMgrCreate(block, kStillBlockBytes);
  if (!memMgr) {
    Uninit();
    return 4;
  }
  const bool nullOption = option == nullptr;
  if (nullOption) callFlagWord |= kFaceRampCallFlag;
  const RefocusConfig config = StillEngineConfig(nullOption, quality, &refocusParam.qualityMode);
  const int r = modules->refocusInit(memMgr, &config, &engine);
  if (r != 0) {
    // Whatever a failed init left in the pointer must not reach refocusUninit, which Uninit calls
    // for any non-null engine.
    engine = nullptr;
    Uninit();
    return r;
  }
  if (!AllocFaceArrays(&faceList)) {
    Uninit();
    return 4;
  }
  // Clearing the flags drops a shape loaded before Init, so LoadResource has to follow Init for
  // Process to apply the shape.
  shapePending = 0;
  shapeLoaded = 0;
  return 0;
}

int32_t BokehImageAlgorithm::Uninit() {
  if (detectorHolder) modules->destroyDetectorHolder(&detectorHolder);
  detectorHolder = nullptr;
  createDetector = 1;
  // The engine was built on memMgr and memMgr on block, so they are taken down in reverse order.
  if (engine) modules->refocusUninit(&engine);
  engine = nullptr;
  FreeFaceArrays(&faceList);
  FreeImagePlanes(&workImage);
  FreeImagePlanes(&shapeImage);
  // The shape is gone: the engine must not be handed the emptied image.
  bokehParam.shape = nullptr;
  NuMemMgrDestroy(memMgr);
  memMgr = nullptr;
  NuMemFree(nullptr, block);
  block = nullptr;
  if (styleHolder) modules->destroyStyleHolder(&styleHolder);
  styleHolder = nullptr;
  createStyle = 1;
  shapePending = 0;
  shapeLoaded = 0;
  FreeImagePlanes(&maskImage);
  FreeImagePlanes(&limitedMaskImage);
  return 0;
}

const quorvel::ModuleVersion* BokehImageAlgorithm::GetVersion() {
  version = AlgorithmVersion();
  return &version;
}

int32_t BokehImageAlgorithm::SetParam(const quorvel::AlgorithmParam* param) {
  if (!param) return 2;
  paramType = param->paramType;
  for (int i = 0; i < 4; ++i) adjust[i] = param->adjust[i];
  // The style words are read as one run of int32_t from focusX on, so the order and packing of
  // those fields matter. Type 2 replaces five words; param[5] and param[6] keep what an earlier
  // type 3 left.
  const int32_t* words = &param->style.focusX;
  if (paramType == 1) {
    strength.strength = param->strength;
  } else if (paramType == 2) {
    for (int i = 0; i < 5; ++i) style.param[i] = words[i];
  } else if (paramType == 3) {
    for (int i = 0; i < 7; ++i) style.param[i] = words[i];
  }
  return 0;
}

int32_t BokehImageAlgorithm::LoadResource(const uint8_t* data, uint32_t size) {
  const int32_t r = LoadShapeResource(data, size, &shapeImage);
  if (r != 0) return r;
  // shapePending drops once the shape is applied, while shapeLoaded lasts until the next Init or
  // Uninit and keeps imageAdjust from running.
  shapePending = 1;
  shapeLoaded = 1;
  return 0;
}

// Turns the shape to the frame's orientation: 4 needs no turn, 2 gives 270 degrees, 3 gives 90 and
// the rest 180. The turned image replaces shapeImage, so later frames of another orientation use
// it as it is until a new shape is loaded. An error leaves shapePending set, and the next type 1
// frame tries again.
int32_t BokehImageAlgorithm::ApplyPendingShape(int32_t orientation) {
  if (orientation != 4) {
    const int32_t degrees = orientation == 2 ? 270 : orientation == 3 ? 90 : 180;
    ScopedShapeImage turned;
    turned.image.format = kPixelFormatGray;
    turned.image.width = kShapeSide;
    turned.image.height = kShapeSide;
    if (AllocImagePlanes(&turned.image, 0) == 0) return 4;
    RotateShapeImage(&shapeImage, degrees, &turned.image);
    const int32_t r = CopyImagePlanes(&turned.image, &shapeImage, 1);
    if (r != 0) return r;
  }
  bokehParam.shape = &shapeImage;
  bokehParam.bokehThld = kShapeBokehThld;
  bokehParam.bokehLevel = kShapeBokehLevel;
  shapePending = 0;
  return 0;
}

int32_t BokehImageAlgorithm::Process(const quorvel::ImageDescriptor* src, uint32_t flag, quorvel::FrameInput* frame,
                                     quorvel::ImageDescriptor* dst) {
  if (!src || !frame || !dst || !engine) return 2;
  // With another paramType the shape stays pending until a type 1 frame arrives, as only the
  // engine's own render is meant to use it.
  if (shapePending && paramType == 1 && shapeImage.plane[0]) {
    const int32_t r = ApplyPendingShape(frame->orientation);
    if (r != 0) return r;
  }
  return ProcessEx(src, flag, frame, dst, nullptr, nullptr, 0);
}

int32_t BokehImageAlgorithm::FindFaces(const ImageDescriptor& src, const quorvel::FrameInput& frame) {
  // A host record wins even with a count of 0: the detector is not run and the frame counts as
  // faceless.
  if (frame.faces) {
    TakeHostFaces(*frame.faces, &faceList);
    return 0;
  }
  // The detector is made on the first frame that needs it. The flag drops only after success, so a
  // failed creation is tried again.
  if (createDetector) {
    const int32_t r = modules->createDetectorHolder(&detectorHolder);
    if (r != 0) return r;
    createDetector = 0;
  }
  FoundFaces found{};
  const int32_t r = modules->detectFaces(detectorHolder, &src, frame.orientation, &found);
  if (r != 0) return r;
  TakeFoundFaces(found, &faceList);
  return 0;
}

int32_t BokehImageAlgorithm::ProcessEx(const quorvel::ImageDescriptor* hostSrc, uint32_t flag,
                                       quorvel::FrameInput* frame, quorvel::ImageDescriptor* hostDst, void* extra1,
                                       void*, int32_t) {
  if (!hostSrc || !frame || !hostDst || !engine) return 2;
  const ImageDescriptor src = FromHost(*hostSrc);
  ImageDescriptor dst = FromHost(*hostDst);
  int32_t r = CheckFrameSource(src);
  if (r != 0) return r;
  if ((r = CheckFrameDestination(src, dst)) != 0) return r;

  RefocusFaceInfo faceInfo = FrameFaceInfo(src, frame->orientation, &faceList);
  MapBlurStrengthImage(src.width, src.height, flag, &strength, &refocusParam);
  if ((r = FindFaces(src, *frame)) != 0) return r;
  if (faceList.nFaceNum >= 1) faceInfo.imgOrient = faceList.orient[0];

  // A still capture runs with 0x58000002, or with 0x5c000002 once Init has been given a null
  // option; any other flag goes to the engine unchanged.
  const uint32_t callFlags = flag == kStillCaptureFlag ? (callFlagWord | kStillFrameCallFlag) : flag;
  // The engine writes a given raw-mask descriptor; the host gets it back.
  ImageDescriptor rawMask{};
  auto* hostRawMask = static_cast<quorvel::ImageDescriptor*>(extra1);
  if (hostRawMask) rawMask = FromHost(*hostRawMask);
  r = RunRefocusImage(callFlags, src, hostSrc == hostDst, SharesPlanes(*hostSrc, *hostDst), &faceInfo, &dst,
                      hostRawMask ? &rawMask : nullptr);
  if (hostRawMask) *hostRawMask = ToHost(rawMask);
  return r;
}

int32_t BokehImageAlgorithm::RunRefocusImage(uint32_t callFlags, const ImageDescriptor& src, bool dstIsSrc,
                                             bool dstSharesSrc, RefocusFaceInfo* faceInfo, ImageDescriptor* dst,
                                             ImageDescriptor* extra1) {
  if (faceList.nFaceNum < 1) {
    // No face, no blur: the frame goes through unchanged.
    return dstIsSrc ? 0 : CopyImagePlanes(&src, dst, 0);
  }
  ImageDescriptor* work = dst;
  // The render is given src again after the mask steps, so output for shared planes goes to
  // workImage and is copied to dst last.
  if (dstSharesSrc) {
    const int32_t r = PrepareWorkImage(src, &workImage);
    if (r != 0) return r;
    work = &workImage;
  }
  // Style frames replace the strength just mapped for this frame with 1; ProcessEx maps it anew
  // for the next one.
  if (paramType != 1) refocusParam.blurParam.fStrength = 1.0f;
  int r = modules->refocusSetInput(engine, callFlags, &src, &refocusParam, work);
  if (r != 0) return r;
  if ((r = modules->refocusPrepareMask(engine, callFlags, faceInfo, &refocusParam, extra1)) != 0) return r;
  if ((r = modules->refocusRefineMask(engine, callFlags, faceInfo, &refocusParam, nullptr)) != 0) return r;
  if (paramType == 1) {
    if ((r = modules->refocusRender(engine, callFlags, &src, &refocusParam, work)) != 0) return r;
    if (refocusParam.blurParam.fStrength >= kAdjustStrength && !shapeLoaded) {
      if ((r = modules->imageAdjust(work, nullptr, adjust)) != 0) return r;
    }
  } else if ((r = RunStylePath(src, work)) != 0) {
    return r;
  }
  return work == dst ? 0 : CopyImagePlanes(work, dst, 0);
}

int32_t BokehImageAlgorithm::RunStylePath(const ImageDescriptor& src, ImageDescriptor* work) {
  int32_t r = 0;
  if (createStyle) {
    if ((r = modules->createStyleHolder(&styleHolder)) != 0) return r;
    createStyle = 0;
  }
  // Both masks have half the frame's sides, rounded down: a 4001 x 3000 frame gives 2000 x 1500.
  if ((r = PrepareGrayImage(src.width / 2, src.height / 2, &maskImage)) != 0) return r;
  if ((r = PrepareGrayImage(src.width / 2, src.height / 2, &limitedMaskImage)) != 0) return r;
  // Without this frame's mask the renderer would blur by whatever the mask
  // images hold.
  if ((r = modules->refocusGetMask(engine, &maskImage, &limitedMaskImage)) != 0) return r;
  for (int i = 0; i < 4; ++i) style.adjust[i] = adjust[i];
  return modules->renderStyle(styleHolder, &src, nullptr, &maskImage, paramType, &style, work);
}
