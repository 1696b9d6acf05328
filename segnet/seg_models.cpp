/*
 * Fills a handle for a built-in network and creates its GPU network set. The exported setups
 * differ only in the constant row and the size flag they pass to SetUp, which writes the id and
 * blob names into the handle, describes the network in a record and stores the resulting set in
 * the handle. The getters return those setups as function pointers, so a model can be chosen
 * without being set up. The version record is constant data and shares no state with the setups.
 */
#include "segnet/seg_models.h"

#include <cstring>

#include "segnet/data/built_in_networks.h"
#include "segnet/gpu_errors.h"
#include "segnet/gpu_net.h"

namespace {

constexpr float kDataMeans[3] = {128.0f, 128.0f, 128.0f};
constexpr float kDataScales[3] = {1.0f, 1.0f, 1.0f};
constexpr int32_t kPixelsBgr = 2;   // three bytes per pixel, planes in byte order
constexpr int32_t kPixelsGray = 4;  // one byte per pixel

struct BuiltInModel {
  int32_t modelId;
  int32_t side;
  const SegNetBuiltInData* data;
  bool premask;
  const char* outName;
};

constexpr BuiltInModel kMaskGuided = {3, 112, &kSegNetDataMaskGuided, true, "topout"};
constexpr BuiltInModel k192 = {4, 192, &kSegNetData192, false, "rftopout"};
constexpr BuiltInModel k288 = {5, 288, &kSegNetData288, false, "topout"};

// Zeroing first and copying at most kSegNameLength - 1 characters keeps the field terminated: a
// longer name is cut, and a shorter one leaves nothing of the name it replaces.
void CopyName(char (&field)[kSegNameLength], const char* name) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, name, sizeof field - 1);
}

GpuNetInputDesc InputDesc(const char* name, int32_t pixelFormat) {
  GpuNetInputDesc d{};
  std::strncpy(d.name, name, sizeof d.name - 1);
  d.pixelFormat = pixelFormat;
  return d;
}

// "data" is the B, G, R image less 128 per channel (the networks' first
// convolution holds the rest of the model's normalisation); "premask" the
// previous mask as it is.
int32_t SetUp(SegHandle* h, const BuiltInModel& model, bool writesSize) {
  if (h == nullptr) return kSegBadArgument;
  // The handle is written before the network is created, so a failed creation still leaves the new
  // id and names in it. Without writesSize the width and height keep what the handle held.
  h->modelId = model.modelId;
  if (writesSize) {
    h->width = model.side;
    h->height = model.side;
  }
  CopyName(h->inName0, "data");
  if (model.premask) CopyName(h->inName1, "premask");
  CopyName(h->outName, model.outName);

  GpuNetRecord record{};
  record.size = static_cast<int32_t>(sizeof record);
  record.inputCount = model.premask ? 2 : 1;
  record.descWords = model.data->descriptionWords;
  record.desc = model.data->description;
  record.weights = reinterpret_cast<const float*>(model.data->weights);
  record.weightBytes = model.data->weightBytes;
  // These names repeat the ones copied into the handle. The runners address the tensors by the
  // handle's copies, so both must change together.
  record.inputs[0] = InputDesc("data", kPixelsBgr);
  record.inputs[0].subtractMean = 1;
  record.inputs[0].means = kDataMeans;
  record.inputs[0].scales = kDataScales;
  record.inputs[0].meanCount = 3;
  record.inputs[0].scaleCount = 3;
  if (model.premask) record.inputs[1] = InputDesc("premask", kPixelsGray);
  int32_t err = kGpuOk;
  h->netSet = GpuNetSetCreateReporting(1, &record, &err);
  return err;
}

const char kLegalNotice[] =
    "Quorvel person segmentation. The built-in networks are converted from the MediaPipe selfie "
    "segmentation model (@mediapipe/selfie_segmentation 0.1.1675465747), Copyright Google LLC, "
    "licensed under the Apache License, Version 2.0.";

const ModuleVersion kVersion = {
    2, 50, 120213003, 1, "Veltrum_Draquin_2.50.120213003.1 (Aug  6 2019 10:55:05)", "08/06/2019", kLegalNotice,
};

}  // namespace

int32_t SegNetSetupMaskGuided(SegHandle* handle) { return SetUp(handle, kMaskGuided, false); }
int32_t SegNetSetup192(SegHandle* handle) { return SetUp(handle, k192, true); }
int32_t SegNetSetup288(SegHandle* handle) { return SetUp(handle, k288, true); }

SegSetupFn GetSegNetSetupMaskGuided() { return SegNetSetupMaskGuided; }
SegSetupFn GetSegNetSetup192() { return SegNetSetup192; }
SegSetupFn GetSegNetSetup288() { return SegNetSetup288; }

void GetSegNetVersion(ModuleVersion* out) {
  if (out != nullptr) *out = kVersion;
}
