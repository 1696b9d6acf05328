// An engine context over the scripted segmentation front end, and one frame's
// input and mask preparation, for the tests of the mask stage and the worker.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "refocus/image/refocus_result.h"
#include "refocus/refocus.h"
#include "refocus/segmentation_worker.h"
#include "tests/refocus/engine_fixtures.h"
#include "tests/refocus/scripted_front_end.h"
#include "tests/support/engine_images.h"

namespace enginetest {

constexpr int32_t kPreviewModel = 3;
constexpr int32_t kStillModel = 5;

class ScriptedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted::Script().Reset();
    scripted::Script().SetSide(kPreviewModel, 32);
    scripted::Script().SetSide(kStillModel, 100);
  }
  void TearDown() override {
    scripted::Script().Hold(false);
    RefocusUninit(&ctx_);
    EXPECT_EQ(scripted::Script().liveHandles(), 0);
  }

  // Networks A and B, `period` frames between worker runs.
  void StartEngine(uint32_t flags, int32_t period = 5) {
    RefocusConfig config = StillConfig(kStillModel, scripted::NoSetup, flags);
    config.modelIdA = kPreviewModel;
    config.setupA = scripted::NoSetup;
    config.workerPeriod = period;
    ASSERT_EQ(RefocusInit(nullptr, &config, &ctx_), kRefocusOk);
  }

  // RefocusSetInput and RefocusPrepareMask of one frame; the first failing result.
  int Frame(uint32_t callFlags, ImageDescriptor* frame, RefocusFaceInfo* faces, const RefocusParam& param,
            ImageDescriptor* rawMaskOut = nullptr) {
    ScopedImage dst(frame->width, frame->height, frame->format);
    const int r = RefocusSetInput(ctx_, callFlags, frame, &param, dst.get());
    if (r != kRefocusOk) return r;
    return RefocusPrepareMask(ctx_, callFlags, faces, &param, rawMaskOut);
  }

  // Waits for the worker to publish; false after five seconds.
  bool WaitForResult() {
    for (int i = 0; i < 5000; ++i) {
      if (ctx_->worker->resultReady.load() == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits until the worker has ended `runs` runs, published or not.
  bool WaitForRunsEnded(uint32_t runs) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> lock(ctx_->worker->mutex);
        if (ctx_->worker->runsEnded >= runs) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  int32_t Published() {
    std::lock_guard<std::mutex> lock(ctx_->worker->mutex);
    return ctx_->worker->published;
  }

  RefocusContext* ctx_ = nullptr;
};

}  // namespace enginetest
