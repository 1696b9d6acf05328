// The still-image algorithm object behind Create_Quorvel_Image_Algorithm.
// Its fields are those the engine and the modules read through pointers
// (faceList, bokehParam, refocusParam) and the object's own state; tests read
// them directly.
#pragma once

#include <cstdint>

#include "interface/algorithm_modules.h"
#include "interface/module_holder.h"
#include "interface/ref_counted_base.h"
#include "interface/strength_mapping.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "quorvel/image_algorithm.h"
#include "refocus/refocus_records.h"

class BokehImageAlgorithm final : public quorvel::ImageAlgorithm, public RefCountedBase {
 public:
  explicit BokehImageAlgorithm(const AlgorithmModules* modules);
  // Uninitialises an object that is still initialised.
  ~BokehImageAlgorithm() override;

  int32_t AddRef() override { return AddReference(); }
  int32_t Release() override;
  int32_t Init(void* option, int32_t quality) override { return InitEx(option, quality, 3); }
  int32_t Uninit() override;
  const quorvel::ModuleVersion* GetVersion() override;
  int32_t SetParam(const quorvel::AlgorithmParam* param) override;
  int32_t LoadResource(const uint8_t* data, uint32_t size) override;
  int32_t Process(const quorvel::ImageDescriptor* src, uint32_t flag, quorvel::FrameInput* frame,
                  quorvel::ImageDescriptor* dst) override;

  // `reserved` is not read.
  virtual int32_t InitEx(void* option, int32_t quality, int32_t reserved);
  // Process without the shape step. `extra1` (an ImageDescriptor or null)
  // receives the network's raw mask; `extra2` and `reserved` are not read.
  virtual int32_t ProcessEx(const quorvel::ImageDescriptor* src, uint32_t flag, quorvel::FrameInput* frame,
                            quorvel::ImageDescriptor* dst, void* extra1, void* extra2, int32_t reserved);
  int32_t GetObjectKind() override { return 1; }

  const AlgorithmModules* modules;
  RefocusContext* engine = nullptr;
  MemMgr memMgr = nullptr;
  void* block = nullptr;
  FaceList faceList{};
  BokehParam bokehParam{2, 24, 0.0f, nullptr, 60};
  RefocusParam refocusParam{};
  int32_t paramType = 0;
  StyleSettings style{};  // StyleParam words, then the copy of `adjust` taken per style frame
  int32_t adjust[4] = {};
  StrengthState strength{0.0f, 1.0f, 1.0f};
  uint32_t callFlagWord = 0x58000000;
  ImageDescriptor workImage{};
  ModuleHolder* detectorHolder = nullptr;
  int32_t createDetector = 1;
  int32_t shapePending = 0;
  int32_t shapeLoaded = 0;
  ImageDescriptor shapeImage{};
  quorvel::ModuleVersion version{};
  ModuleHolder* styleHolder = nullptr;
  int32_t createStyle = 1;
  ImageDescriptor maskImage{};
  ImageDescriptor limitedMaskImage{};

 private:
  int32_t ApplyPendingShape(int32_t orientation);
  int32_t FindFaces(const ImageDescriptor& src, const quorvel::FrameInput& frame);
  int32_t RunRefocusImage(uint32_t callFlags, const ImageDescriptor& src, bool dstIsSrc, bool dstSharesSrc,
                          RefocusFaceInfo* faceInfo, ImageDescriptor* dst, ImageDescriptor* extra1);
  int32_t RunStylePath(const ImageDescriptor& src, ImageDescriptor* work);
};

// The engine's call flags of a still capture (Process flag 2).
constexpr uint32_t kStillCallFlagWord = 0x58000000;
