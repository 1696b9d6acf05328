// A table of modules for the algorithm objects that records every call the
// objects make and answers as a test sets it up, so that the objects' flow
// can be checked without a GPU. One FakeModules is active at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/algorithm_modules.h"

struct FakeCall {
  std::string op;  // "setInput", "prepareMask", "refineMask", "render", "getMask", "adjust", "style"
  uint32_t callFlags = 0;
  float fStrength = 0.0f;
  int32_t bokehLevel = 0;
  int32_t bokehThld = 0;
  const ImageDescriptor* shape = nullptr;
  int32_t qualityMode = 0;
  ImageDescriptor src{};
  ImageDescriptor dst{};
  const ImageDescriptor* dstAddress = nullptr;
  FaceRect rtRoi{};
  int32_t imgOrient = 0;
  int32_t faceCount = 0;
  std::vector<FaceRect> faces;
  std::vector<int32_t> orient;
  const void* lastArgument = nullptr;
  int32_t adjust[4] = {};
  int32_t paramType = 0;
  StyleSettings style{};
};

class FakeModules {
 public:
  FakeModules();
  ~FakeModules();
  FakeModules(const FakeModules&) = delete;
  FakeModules& operator=(const FakeModules&) = delete;

  const AlgorithmModules* table() const { return &table_; }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const FakeCall& c : calls) out.push_back(c.op);
    return out;
  }
  const FakeCall* last(const std::string& op) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == op) return &*it;
    }
    return nullptr;
  }

  // Answers of the calls (0 unless set).
  int initResult = 0, setInputResult = 0, prepareResult = 0, refineResult = 0, renderResult = 0, getMaskResult = 0;
  int32_t adjustResult = 0, styleResult = 0, detectorCreateResult = 0, detectResult = 0, trackerCreateResult = 0,
          trackResult = 0, styleCreateResult = 0;
  // What the render writes over the whole first plane of its destination.
  uint8_t renderFill = 0x77;
  // The faces the detector and the tracker report.
  std::vector<FaceRect> foundRects;
  std::vector<int32_t> foundOrient;

  // What the objects did.
  std::vector<FakeCall> calls;
  std::vector<RefocusConfig> inits;
  int uninits = 0, detectorCreates = 0, detectorDestroys = 0, trackerCreates = 0, trackerDestroys = 0, styleCreates = 0,
      styleDestroys = 0;
  std::vector<int32_t> detectOrientations;
  int livingEngines = 0;

 private:
  AlgorithmModules table_;
};
