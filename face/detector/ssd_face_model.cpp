/*
 * Builds the two networks with their buffers and lists, and ties them to one release path.
 * SsdFaceModelInitWith has BuildModel create the lists, then both networks, then find and check
 * their output tensors; a failure on the way releases whatever exists. The tensor check makes sure
 * that the outputs are large enough for the prior count taken from them. Releasing ends with a
 * zeroed record, the state a build must start from.
 */
#include "face/detector/ssd_face_model.h"

#include "face/data/detector_networks.h"
#include "face/face_result.h"

namespace {

// The three output tensors of a built network, and a prior count that they
// all hold: a missing or too small tensor gives 2.
int32_t FindOutputs(SsdNet* net, const SsdOutputTensors& ids) {
  net->confTensor = cnn_a::CnnNetGetTensor(net->net, ids.conf);
  net->locTensor = cnn_a::CnnNetGetTensor(net->net, ids.loc);
  net->priorTensor = cnn_a::CnnNetGetTensor(net->net, ids.prior);
  if (net->confTensor == nullptr || net->locTensor == nullptr || net->priorTensor == nullptr) return kFaceBadArgument;
  net->classCount = 5;
  if (net->priorTensor->ndims < 3) return kFaceBadArgument;
  // A third dimension of 3584 gives 896 priors; the confidences must then hold 4480 values, the
  // offsets 3584 and the prior storage 7168.
  net->priorCount = net->priorTensor->dims[2] / 4;
  // The decoding reads classCount confidences, four offsets, four corners
  // and four variances per prior.
  const int64_t priors = net->priorCount;
  // priors is 64 bits wide so that these products cannot overflow. A count of 0 passes and leaves
  // nothing to decode.
  if (priors < 0 || CnnTensorElements(net->confTensor) < priors * net->classCount ||
      CnnTensorElements(net->locTensor) < priors * 4 || CnnTensorStorage(net->priorTensor) < priors * 8 ||
      !CnnTensorHolds(net->confTensor) || !CnnTensorHolds(net->locTensor) || !CnnTensorHolds(net->priorTensor)) {
    return kFaceBadArgument;
  }
  return kFaceOk;
}

// The detections are emptied before their pool goes, and the final zeroing leaves no pointers to
// freed memory.
void ReleaseNet(MemMgr mgr, SsdNet* net) {
  cnn_a::CnnNetRelease(mgr, net->net);
  NuMemFree(mgr, net->input);
  CandidateListClear(net->detections);
  BlockPoolRelease(&net->pool, mgr);
  NuMemSet(net, 0, sizeof(SsdNet));
}

int32_t BuildModel(MemMgr mgr, SsdFaceModel* model, const SsdNetData& data128, const SsdNetData& data256) {
  model->pool = BlockPoolCreate(0, mgr);
  if (model->pool == nullptr) return kFaceNoMemory;
  model->windowDetections = FaceCandidateListCreate(model->pool, mgr);
  model->searchRegions = FaceCandidateListCreate(model->pool, mgr);
  model->knownFaces = FaceCandidateListCreate(model->pool, mgr);
  model->windows = FaceCandidateListCreate(model->pool, mgr);
  if (model->windowDetections == nullptr || model->searchRegions == nullptr || model->knownFaces == nullptr ||
      model->windows == nullptr) {
    return kFaceNoMemory;
  }
  model->nets = static_cast<SsdNet*>(NuMemAlloc(mgr, 2 * sizeof(SsdNet)));
  if (model->nets == nullptr) return kFaceNoMemory;
  // ReleaseNet runs on both entries even when the first build failed, so the second must hold null
  // pointers by then.
  NuMemSet(model->nets, 0, 2 * sizeof(SsdNet));
  // Both point into the nets array, which owns the records; neither may be freed by itself.
  model->net128 = &model->nets[0];
  model->net256 = &model->nets[1];
  int32_t result = SsdNetInit(mgr, data128, model->net128, kSsdNet128Side, kSsdNet128Side);
  if (result != kFaceOk) return result;
  result = SsdNetInit(mgr, data256, model->net256, kSsdNet256Side, kSsdNet256Side);
  if (result != kFaceOk) return result;
  result = FindOutputs(model->net128, kSsdNet128Outputs);
  if (result != kFaceOk) return result;
  result = FindOutputs(model->net256, kSsdNet256Outputs);
  if (result != kFaceOk) return result;
  model->activeNet = model->net128;
  return kFaceOk;
}

}  // namespace

// Height comes before width here, while CnnNetBuild takes width first; with the square inputs
// BuildModel passes, a swap would go unnoticed.
int32_t SsdNetInit(MemMgr mgr, const SsdNetData& data, SsdNet* net, int32_t height, int32_t width) {
  if (net == nullptr || width < 1 || height < 1) return kFaceBadArgument;
  net->pool = BlockPoolCreate(0, mgr);
  if (net->pool == nullptr) return kFaceNoMemory;
  net->detections = FaceCandidateListCreate(net->pool, mgr);
  if (net->detections == nullptr) return kFaceNoMemory;
  const int32_t built = cnn_a::CnnNetBuild(mgr, &net->net, data.description, data.descriptionWords, data.weights,
                                           data.weightCount, 3, width, height);
  if (built != kCnnOk) return built;
  net->scoreThreshold = 0.3f;
  net->overlapThreshold = 0.5f;
  net->inputWidth = width;
  net->inputHeight = height;
  net->channels = 3;
  net->confData = net->locData = net->priorData = nullptr;
  // A 128 x 128 input takes 196608 bytes, a 256 x 256 one 786432. The 64-bit product is compared
  // with SIZE_MAX so that the cast cannot cut it off.
  const uint64_t bytes = uint64_t{3} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * sizeof(float);
  if (bytes > SIZE_MAX) return kFaceNoMemory;
  net->input = static_cast<float*>(NuMemAlloc(mgr, static_cast<size_t>(bytes)));
  return net->input == nullptr ? kFaceNoMemory : kFaceOk;
}

int32_t SsdFaceModelInit(MemMgr mgr, SsdFaceModel* model) {
  return SsdFaceModelInitWith(mgr, model, kSsdNet128Data, kSsdNet256Data);
}

int32_t SsdFaceModelInitWith(MemMgr mgr, SsdFaceModel* model, const SsdNetData& data128, const SsdNetData& data256) {
  if (model == nullptr) return kFaceBadArgument;
  const int32_t result = BuildModel(mgr, model, data128, data256);
  // The release reads fields that an early failure leaves unset, which is why the model has to be
  // zeroed before the call.
  if (result != kFaceOk) SsdFaceModelRelease(mgr, model);
  return result;
}

void SsdFaceModelRelease(MemMgr mgr, SsdFaceModel* model) {
  if (model == nullptr) return;
  CandidateListClear(model->windowDetections);
  CandidateListClear(model->searchRegions);
  CandidateListClear(model->knownFaces);
  CandidateListClear(model->windows);
  BlockPoolRelease(&model->pool, mgr);
  if (model->nets != nullptr) {
    ReleaseNet(mgr, &model->nets[0]);
    ReleaseNet(mgr, &model->nets[1]);
    NuMemFree(mgr, model->nets);
  }
  // With the pointers cleared, a repeated release does not free the same memory twice.
  NuMemSet(model, 0, sizeof(SsdFaceModel));
}
