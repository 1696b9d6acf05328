// Building and releasing the cascade: its three stages and the orientation
// network, each on the CPU network library.
#include <cstring>
#include <initializer_list>

#include "face/face_result.h"
#include "face/tracker/cascade_model.h"

namespace {

constexpr float kPyramidStart = 1.0f;
constexpr int32_t kOrientSide = 40;
// Far above what a tracker is created with (25), and small enough that the
// 12-net's level buffers stay within a 32-bit size.
constexpr int32_t kMaxLevelUnits = 1000;

// What differs between the three stages: the network, its input side and its two thresholds.
struct StageSetup {
  const TrackerNetworkData* model;
  int32_t side;
  float scoreThreshold;
  float nmsThreshold;
};

// An output tensor that holds at least `floats` floats.
bool Holds(const CnnTensor* t, int32_t floats) {
  return t != nullptr && t->data != nullptr && CnnTensorCount(t) >= floats;
}

}  // namespace

// Reads value k as if the output were stored without gaps. In a four-dimensional tensor the
// channels lie rowStride floats apart: with 3 x 4 maps and a stride of 16, k = 13 is channel 1,
// offset 1, and so data[17]. The caller makes sure that k is within the tensor.
float OutputValue(const CnnTensor* t, int32_t k) {
  if (t->ndims != 4) return t->data[k];
  const int32_t plane = t->dims[2] * t->dims[3];
  return t->data[(k / plane) * t->rowStride + k % plane];
}

// Expects a zeroed stage. On failure it returns at once and leaves what was allocated in the
// stage, for CascadeModelRelease to free. The score and regression tensors are not set here;
// CascadeModelInit looks them up once the network is built.
int32_t CascadeStageInit(MemMgr mgr, const TrackerNetworkData* model, CascadeStage* s, int32_t side, int32_t height,
                         int32_t width, int32_t twoBuffers, float scoreThreshold, float nmsThreshold) {
  s->scoreThreshold = scoreThreshold;
  s->nmsThreshold = nmsThreshold;
  s->side = side;
  s->inputWidth = width;
  s->inputHeight = height;
  s->channels = 3;
  s->pool = BlockPoolCreate(0, mgr);
  if (s->pool == nullptr) return kFaceNoMemory;
  s->candidates = TrackedListCreate(s->pool, mgr);
  if (s->candidates == nullptr) return kFaceNoMemory;
  const int64_t floats = int64_t{3} * width * height;
  const int64_t buffers = twoBuffers ? 2 : 1;
  // The byte size is checked in 64 bits before it is narrowed for the allocation. With 25 level
  // units the 12-net's side is 312, which makes 292032 floats per buffer and 2336256 bytes for
  // two.
  if (width < 1 || height < 1 || floats * buffers * 4 > INT32_MAX) return kFaceNoMemory;
  s->inputCapacity = static_cast<int32_t>(floats);
  s->inputBlock = static_cast<float*>(CnnAlignedAlloc(mgr, static_cast<uint32_t>(floats * buffers * 4)));
  if (s->inputBlock == nullptr) return kFaceNoMemory;
  // Both buffers are parts of inputBlock, so only that pointer is ever freed.
  s->inputA = s->inputBlock;
  s->inputB = twoBuffers ? s->inputBlock + floats : nullptr;
  return cnn_b::CnnNetBuild(mgr, &s->net, model->description, model->descriptionWords, model->weights,
                            model->weightFloats, 3, width, height);
}

int32_t CascadeStageForward(MemMgr mgr, CascadeStage* s, const float* input, int32_t channels, int32_t width,
                            int32_t height, int32_t reshape) {
  const int32_t code = cnn_b::CnnNetForward(mgr, s->net, input, channels, width, height, reshape);
  // The data pointers are read again after each run, also a failed one, so that they agree with
  // the tensors.
  s->scoreData = CnnTensorData(s->scoreTensor);
  s->regressionData = CnnTensorData(s->regressionTensor);
  return code;
}

// Expects a zeroed OrientNet and on failure leaves the parts already built in it, for
// OrientNetRelease to free.
int32_t OrientNetInit(MemMgr mgr, OrientNet* n, const OrientNetConfig& config) {
  const int32_t floats = config.channels * config.height * config.width;
  n->input = CnnTensor{{1, config.channels, config.height, config.width}, 4, floats, nullptr, 0};
  n->reserved = config.reserved;
  n->input.data = static_cast<float*>(CnnAlignedAlloc(mgr, static_cast<uint32_t>(floats) * 4));
  if (n->input.data == nullptr) return kFaceNoMemory;
  n->pool = BlockPoolCreate(0, mgr);
  if (n->pool == nullptr) return kFaceNoMemory;
  n->list = TrackedListCreate(n->pool, mgr);
  if (n->list == nullptr) return kFaceNoMemory;
  const TrackerNetworkData* model = config.model;
  const int32_t code = cnn_b::CnnNetBuild(mgr, &n->net, model->description, model->descriptionWords, model->weights,
                                          model->weightFloats, config.channels, config.width, config.height);
  if (code != kFaceOk) return code;
  n->output = cnn_b::CnnNetGetTensor(n->net, config.outputTensor);
  // ClassifyOrientation reads four scores without a check of its own, so a smaller output is
  // refused here.
  return Holds(n->output, 4) ? kFaceOk : kFaceBadArgument;
}

// The dimensions are stored as batch, channels, height and width, while the network takes the
// width before the height, hence dims[3] before dims[2].
int32_t OrientNetForward(MemMgr mgr, OrientNet* n, int32_t reshape) {
  return cnn_b::CnnNetForward(mgr, n->net, n->input.data, n->input.dims[1], n->input.dims[3], n->input.dims[2],
                              reshape);
}

void OrientNetRelease(MemMgr mgr, OrientNet* n) {
  if (n == nullptr) return;
  CnnAlignedFree(mgr, n->input.data);
  n->input.data = nullptr;
  // The list was created from the pool, so it is cleared while the pool still exists and its
  // pointer is dropped afterwards.
  CandidateListClear(n->list);
  BlockPoolRelease(&n->pool, mgr);
  n->list = nullptr;
  cnn_b::CnnNetRelease(mgr, n->net);
  n->net = nullptr;
}

// Sets up a cascade in memory that must not already hold one, since it is zeroed without being
// released. A failure returns at once and frees nothing; the zeroed pointers then let
// CascadeModelRelease tell which parts exist.
int32_t CascadeModelInit(MemMgr mgr, CascadeModel* m, int32_t levelUnits, int32_t maxFaces) {
  std::memset(m, 0, sizeof(*m));
  if (levelUnits < 1 || levelUnits > kMaxLevelUnits) return kFaceBadArgument;
  m->levelUnits = levelUnits;
  m->maxFaces = maxFaces;
  // No detectOrient equals -1, so the first detection counts as a change of mode: it sets the lock
  // and runs phase 7.
  m->lastDetectOrient = -1;
  m->pyramidStep = kPyramidStep;
  m->regionScale = kPyramidStart;
  m->region.orient = -1;
  m->region.w = 1.0f;
  m->region.h = 1.0f;
  m->orientCode = 1;
  m->minFaceSize = 12.0f;
  m->orientLock = -1;
  m->pool = BlockPoolCreate(0, mgr);
  if (m->pool == nullptr) return kFaceNoMemory;
  CandidateList** lists[] = {&m->found, &m->regions, &m->known, &m->current, &m->input24, &m->input48};
  for (CandidateList** list : lists) {
    *list = TrackedListCreate(m->pool, mgr);
    if (*list == nullptr) return kFaceNoMemory;
  }
  // The three stages share one allocation, which is later freed through stage12 alone. They are
  // zeroed and stored in the model before any is initialised, so that a failure halfway can still
  // be released.
  auto* stages = static_cast<CascadeStage*>(NuMemAlloc(mgr, 3 * sizeof(CascadeStage)));
  if (stages == nullptr) return kFaceNoMemory;
  std::memset(stages, 0, 3 * sizeof(CascadeStage));
  m->stage12 = &stages[0];
  m->stage24 = &stages[1];
  m->stage48 = &stages[2];

  // A level image is at most 12 * levelUnits long before padding, the limit PyramidOfRegion keeps
  // to; the buffers have 12 more per side, so 25 units give 312.
  const int32_t levelSide = 12 + 12 * levelUnits;
  const StageSetup setups[3] = {
      {&kTrackerNet12, 12, 0.8f, 0.5f}, {&kTrackerNet24, 24, 0.9f, 0.7f}, {&kTrackerNet48, 48, 0.8f, 0.7f}};
  for (int32_t i = 0; i < 3; ++i) {
    CascadeStage* s = &stages[i];
    const StageSetup& setup = setups[i];
    // Only the 12-net takes whole level images and needs the large side and a second buffer, for
    // padding; the other two take patches of their own side.
    const int32_t side = i == 0 ? levelSide : setup.side;
    const int32_t code = CascadeStageInit(mgr, setup.model, s, setup.side, side, side, i == 0 ? 1 : 0,
                                          setup.scoreThreshold, setup.nmsThreshold);
    if (code != kFaceOk) return code;
    s->scoreTensor = cnn_b::CnnNetGetTensor(s->net, setup.model->scoreTensor);
    s->regressionTensor = cnn_b::CnnNetGetTensor(s->net, setup.model->regressionTensor);
    // The 12-net's maps have two and four channels; the others two and four values.
    if (!Holds(s->scoreTensor, 2) || !Holds(s->regressionTensor, 4)) return kFaceBadArgument;
    s->scoreData = CnnTensorData(s->scoreTensor);
    s->regressionData = CnnTensorData(s->regressionTensor);
  }

  m->orientNet = static_cast<OrientNet*>(NuMemAlloc(mgr, sizeof(OrientNet)));
  if (m->orientNet == nullptr) return kFaceNoMemory;
  // Zeroed before OrientNetInit, which can stop halfway and leave the rest to be recognised as
  // unset.
  std::memset(m->orientNet, 0, sizeof(OrientNet));
  const OrientNetConfig config = {&kTrackerOrientNet, 3, kOrientSide, kOrientSide, 0, kTrackerOrientNet.scoreTensor};
  return OrientNetInit(mgr, m->orientNet, config);
}

// Also takes a cascade whose CascadeModelInit failed partway, and does nothing for null. The lists
// are cleared before the pool they came from is released.
void CascadeModelRelease(MemMgr mgr, CascadeModel* m) {
  if (m == nullptr) return;
  CandidateList* lists[] = {m->found, m->regions, m->known, m->current, m->input24, m->input48};
  for (CandidateList* list : lists) CandidateListClear(list);
  m->found = m->regions = m->known = m->current = m->input24 = m->input48 = nullptr;
  BlockPoolRelease(&m->pool, mgr);
  if (m->stage12 != nullptr) {
    // The stages' contents have to go first, as freeing stage12 gives back the memory of all
    // three.
    for (CascadeStage* s : {m->stage12, m->stage24, m->stage48}) {
      cnn_b::CnnNetRelease(mgr, s->net);
      CnnAlignedFree(mgr, s->inputBlock);
      CandidateListClear(s->candidates);
      BlockPoolRelease(&s->pool, mgr);
    }
    NuMemFree(mgr, m->stage12);
    m->stage12 = m->stage24 = m->stage48 = nullptr;
  }
  if (m->orientNet != nullptr) {
    OrientNetRelease(mgr, m->orientNet);
    NuMemFree(mgr, m->orientNet);
    m->orientNet = nullptr;
  }
}
