// The video algorithm object behind Create_Quorvel_Video_Algorithm: preview
// frames through the engine's own render, faces from the tracker.
#pragma once

#include <cstdint>

#include "interface/algorithm_modules.h"
#include "interface/module_holder.h"
#include "interface/ref_counted_base.h"
#include "interface/strength_mapping.h"
#include "platform/image_descriptor.h"
#include "platform/nu_mem.h"
#include "quorvel/video_algorithm.h"
#include "refocus/refocus_records.h"

class BokehVideoAlgorithm final : public quorvel::VideoAlgorithm, public RefCountedBase {
 public:
  explicit BokehVideoAlgorithm(const AlgorithmModules* modules);
  // Uninitialises an object that is still initialised.
  ~BokehVideoAlgorithm() override;

  int32_t AddRef() override { return AddReference(); }
  int32_t Release() override;
  int32_t Init(void* option, int32_t quality) override { return InitEx(option, quality, 3); }
  int32_t Uninit() override;
  const quorvel::ModuleVersion* GetVersion() override;
  int32_t SetParam(const quorvel::AlgorithmParam* param) override;
  // Every frame counts as a preview frame, whatever `flag` says.
  int32_t Process(const quorvel::ImageDescriptor* src, uint32_t /*flag*/, quorvel::FrameInput* frame,
                  quorvel::ImageDescriptor* dst) override {
    return ProcessEx(src, 1, frame, dst, nullptr, nullptr, 0);
  }

  // `quality` and `reserved` are not read.
  virtual int32_t InitEx(void* option, int32_t quality, int32_t reserved);
  // `flag` goes to the engine as it is; `extra1` as for the still object,
  // `extra2` and `reserved` are not read.
  virtual int32_t ProcessEx(const quorvel::ImageDescriptor* src, uint32_t flag, quorvel::FrameInput* frame,
                            quorvel::ImageDescriptor* dst, void* extra1, void* extra2, int32_t reserved);
  int32_t GetObjectKind() override { return 1; }

  const AlgorithmModules* modules;
  RefocusContext* engine = nullptr;
  MemMgr memMgr = nullptr;
  void* block = nullptr;
  FaceList faceList{};
  BokehParam bokehParam{2, 24, 0.0f, nullptr, 0};
  RefocusParam refocusParam{};
  StrengthState strength{0.0f, 1.0f, 1.0f};
  uint32_t callFlagWord = 0x18000000;  // read by nothing
  ModuleHolder* trackerHolder = nullptr;
  int32_t createTracker = 1;
  ImageDescriptor workImage{};
  quorvel::ModuleVersion version{};

 private:
  int32_t FindFaces(const ImageDescriptor& src, const quorvel::FrameInput& frame);
};
