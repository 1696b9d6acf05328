/*
 * Fills an AlgorithmModules table with functions that record their calls in the one living
 * FakeModules and return the results set there. The constructor makes its object the active one
 * and the destructor clears it, so the object must outlive every use of its table. Engine, adjust
 * and style calls go into one list in the order made, while creations and destructions are
 * counted. Most functions record before they look at the set result, so failed calls are seen too.
 */
#include "fake_modules.h"

#include <cstdlib>

#include "interface/image_planes.h"

namespace {

// The table holds plain functions without a context argument, so they find their object through
// this pointer.
FakeModules* g_active = nullptr;
// Distinct addresses that stand for the fake engine and holders.
char g_engine;
ModuleHolder g_detector, g_tracker, g_style;

// Copies the settings common to the engine calls, since the caller may change them afterwards. A
// null param or pBokehParam leaves the matching fields at their FakeCall defaults.
FakeCall Frame(const char* op, uint32_t callFlags, const RefocusParam* param) {
  FakeCall c;
  c.op = op;
  c.callFlags = callFlags;
  if (param) {
    c.fStrength = param->blurParam.fStrength;
    if (param->blurParam.pBokehParam) {
      c.bokehLevel = param->blurParam.pBokehParam->bokehLevel;
      c.bokehThld = param->blurParam.pBokehParam->bokehThld;
      c.shape = param->blurParam.pBokehParam->shape;
    }
    c.qualityMode = param->qualityMode;
  }
  return c;
}

// faceCount keeps the number as passed, but at most 10 entries are copied: a count of 12 gives
// faceCount 12 and 10 faces.
void TakeFaces(const RefocusFaceInfo* info, FakeCall* c) {
  c->rtRoi = info->rtRoi;
  c->imgOrient = info->imgOrient;
  c->faceCount = info->pFaceList->nFaceNum;
  for (int32_t i = 0; i < info->pFaceList->nFaceNum && i < 10; ++i) {
    c->faces.push_back(info->pFaceList->Face[i]);
    c->orient.push_back(info->pFaceList->orient[i]);
  }
}

// The config is kept even when the set result is a failure; the handle and the count of living
// engines then stay as they were.
int Init(MemMgr, const RefocusConfig* config, RefocusContext** out) {
  g_active->inits.push_back(*config);
  if (g_active->initResult != 0) return g_active->initResult;
  *out = reinterpret_cast<RefocusContext*>(&g_engine);
  g_active->livingEngines += 1;
  return 0;
}

// A call on a null handle counts as an uninit but not as an engine gone, so a repeated call cannot
// push livingEngines below the true number.
int Uninit(RefocusContext** handle) {
  g_active->uninits += 1;
  if (*handle) g_active->livingEngines -= 1;
  *handle = nullptr;
  return 0;
}

int SetInput(RefocusContext*, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
             ImageDescriptor* dst) {
  FakeCall c = Frame("setInput", callFlags, param);
  // The descriptors are copied, not the pixels; dstAddress lets a test tell whether the very same
  // descriptor was passed.
  c.src = *src;
  c.dst = *dst;
  c.dstAddress = dst;
  g_active->calls.push_back(c);
  return g_active->setInputResult;
}

int PrepareMask(RefocusContext*, uint32_t callFlags, RefocusFaceInfo* info, const RefocusParam* param,
                ImageDescriptor* extra) {
  FakeCall c = Frame("prepareMask", callFlags, param);
  TakeFaces(info, &c);
  c.lastArgument = extra;
  g_active->calls.push_back(c);
  return g_active->prepareResult;
}

int RefineMask(RefocusContext*, uint32_t callFlags, const RefocusFaceInfo* info, const RefocusParam* param,
               ImageDescriptor* maskOut) {
  FakeCall c = Frame("refineMask", callFlags, param);
  TakeFaces(info, &c);
  c.lastArgument = maskOut;
  g_active->calls.push_back(c);
  return g_active->refineResult;
}

// After a success, plane 0 is filled with renderFill so that a test can recognise the output;
// other planes are not written.
int Render(RefocusContext*, uint32_t callFlags, const ImageDescriptor* src, const RefocusParam* param,
           ImageDescriptor* dst) {
  FakeCall c = Frame("render", callFlags, param);
  c.src = *src;
  c.dst = *dst;
  c.dstAddress = dst;
  g_active->calls.push_back(c);
  if (g_active->renderResult != 0) return g_active->renderResult;
  PlaneExtent extent;
  if (PlaneExtentsOf(dst->format, dst->width, dst->height, &extent)) {
    for (int32_t y = 0; y < extent.rows[0]; ++y) {
      // Steps by pitch but writes only rowBytes. With 100 row bytes and a pitch of 128, row 2
      // fills bytes 256 to 355 and leaves the padding up to 383 alone.
      std::memset(dst->plane[0] + static_cast<size_t>(y) * dst->pitch[0], g_active->renderFill,
                  static_cast<size_t>(extent.rowBytes[0]));
    }
  }
  return 0;
}

// The mask is recorded as dst and the limited image as src.
int GetMask(RefocusContext*, ImageDescriptor* mask, ImageDescriptor* limited) {
  FakeCall c;
  c.op = "getMask";
  c.dst = *mask;
  c.src = *limited;
  g_active->calls.push_back(c);
  return g_active->getMaskResult;
}

// Reads three values from params; the image itself is not changed.
int32_t Adjust(ImageDescriptor* image, const ImageDescriptor* mask, const int32_t* params) {
  FakeCall c;
  c.op = "adjust";
  c.dst = *image;
  c.dstAddress = image;
  c.lastArgument = mask;
  for (int i = 0; i < 3; ++i) c.adjust[i] = params[i];
  g_active->calls.push_back(c);
  return g_active->adjustResult;
}

// Lends out pointers into the test's own vectors, which must not be resized while the faces are in
// use. The count comes from foundRects, so foundOrient needs at least as many entries.
int32_t Found(FoundFaces* faces) {
  faces->count = static_cast<int32_t>(g_active->foundRects.size());
  faces->rects = g_active->foundRects.data();
  faces->orient = g_active->foundOrient.data();
  return 0;
}

// The attempt is counted before a set failure returns, and a failure leaves the slot as it was.
int32_t CreateDetector(ModuleHolder** slot) {
  g_active->detectorCreates += 1;
  if (g_active->detectorCreateResult != 0) return g_active->detectorCreateResult;
  *slot = &g_detector;
  return 0;
}
int32_t DestroyDetector(ModuleHolder** slot) {
  g_active->detectorDestroys += 1;
  *slot = nullptr;
  return 0;
}
// A holder other than the detector's aborts the run, which catches mixed-up slots. A set failure
// leaves faces unwritten.
int32_t Detect(ModuleHolder* holder, const ImageDescriptor*, int32_t orientation, FoundFaces* faces) {
  if (holder != &g_detector) std::abort();
  g_active->detectOrientations.push_back(orientation);
  return g_active->detectResult != 0 ? g_active->detectResult : Found(faces);
}
int32_t CreateTracker(ModuleHolder** slot, const ImageDescriptor*) {
  g_active->trackerCreates += 1;
  if (g_active->trackerCreateResult != 0) return g_active->trackerCreateResult;
  *slot = &g_tracker;
  return 0;
}
int32_t DestroyTracker(ModuleHolder** slot) {
  g_active->trackerDestroys += 1;
  *slot = nullptr;
  return 0;
}
// Gives the same found faces as the detector, but does not record the orientation.
int32_t Track(ModuleHolder* holder, const ImageDescriptor*, int32_t, FoundFaces* faces) {
  if (holder != &g_tracker) std::abort();
  return g_active->trackResult != 0 ? g_active->trackResult : Found(faces);
}
int32_t CreateStyle(ModuleHolder** slot) {
  g_active->styleCreates += 1;
  if (g_active->styleCreateResult != 0) return g_active->styleCreateResult;
  *slot = &g_style;
  return 0;
}
int32_t DestroyStyle(ModuleHolder** slot) {
  g_active->styleDestroys += 1;
  *slot = nullptr;
  return 0;
}
// Copies the settings by value and records the mask only by address; dst gets no pixels.
int32_t Style(ModuleHolder* holder, const ImageDescriptor* src, const ImageDescriptor*, const ImageDescriptor* mask,
              int32_t paramType, const StyleSettings* settings, ImageDescriptor* dst) {
  if (holder != &g_style) std::abort();
  FakeCall c;
  c.op = "style";
  c.src = *src;
  c.dst = *dst;
  c.dstAddress = dst;
  c.lastArgument = mask;
  c.paramType = paramType;
  c.style = *settings;
  g_active->calls.push_back(c);
  return g_active->styleResult;
}

}  // namespace

// A second living object would take over the first one's calls, so it aborts.
FakeModules::FakeModules() {
  if (g_active) std::abort();
  g_active = this;
  // The entries are matched by position and must follow the field order of AlgorithmModules. The
  // three Destroy functions have the same signature, so swapping them would still compile.
  table_ = AlgorithmModules{Init,           Uninit, SetInput,       PrepareMask,     RefineMask, Render,
                            GetMask,        Adjust, CreateDetector, DestroyDetector, Detect,     CreateTracker,
                            DestroyTracker, Track,  CreateStyle,    DestroyStyle,    Style};
}

// Lets the next test make its own object.
FakeModules::~FakeModules() { g_active = nullptr; }
