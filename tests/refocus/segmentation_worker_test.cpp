// The preview worker's timeline, stepped through with the scripted front end:
// which frame each run segments, which frame takes each result, and how the
// worker stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "refocus/image/time_ms.h"
#include "refocus/refocus_flags.h"
#include "tests/refocus/scripted_engine.h"
#include "tests/support/image_bytes.h"

namespace {

using enginetest::Faces;
using enginetest::FillFlat;
using enginetest::RenderParam;
using enginetest::ScriptedEngineTest;
using scripted::RunRecord;
using scripted::Script;

constexpr uint32_t kPreview = kCallPreviewFrame;
constexpr uint32_t kForce = kCallForceSegmentation;
constexpr uint32_t kNoWait = kConfigNoWorkerWait;
constexpr int32_t kSide = 32;

// The frame number, as the network sees it in every input byte.
int32_t FrameOf(const RunRecord& run) { return run.input.at(0); }

// A square of subject marked with the frame it came from.
int32_t PaintTaggedSquare(const RunRecord& run, uint8_t* mask) {
  std::memset(mask, 0, static_cast<size_t>(run.side) * run.side);
  for (int32_t y = 8; y < 24; ++y)
    for (int32_t x = 8; x < 24; ++x) mask[y * run.side + x] = static_cast<uint8_t>(128 + FrameOf(run));
  return kSegOk;
}

int32_t FailRun(const RunRecord&, uint8_t*) { return -7; }

class SegmentationWorkerTest : public ScriptedEngineTest {
 protected:
  void SetUp() override {
    ScriptedEngineTest::SetUp();
    Script().SetPainter(PaintTaggedSquare);
  }
  // Preview frame `n`: every luma byte n.
  int Preview(int32_t n, uint32_t extraFlags = 0, const RefocusParam& param = RenderParam()) {
    FillFlat(frame_.get(), static_cast<uint8_t>(n));
    return Frame(kPreview | extraFlags, frame_.get(), faces_.get(), param);
  }
  // The frame whose result the context holds now (0 for none).
  int32_t MaskFrame() {
    const uint8_t v = PixelAt(ctx_->netMask, 0, kSide / 2, kSide / 2);
    return v >= 128 ? v - 128 : 0;
  }

  ScopedImage frame_{64, 48, kPixelFormatNv12};
  Faces faces_{1, {16, 16, 40, 40}};
};

TEST_F(SegmentationWorkerTest, WorkerRunsOnTheNewestFrameOnceMoreThanThePeriodArrived) {
  StartEngine(kNoWait, 5);
  Script().Hold(true);
  for (int32_t n = 1; n <= 5; ++n) {
    ASSERT_EQ(Preview(n), kRefocusOk);
    EXPECT_EQ(ctx_->maskReady, 0) << n;
  }
  EXPECT_EQ(Script().runsStarted(), 0);
  ASSERT_EQ(Preview(6), kRefocusOk);
  ASSERT_TRUE(Script().WaitForRunsStarted(1));
  EXPECT_EQ(ctx_->maskReady, 0);
  // Deposits while the network runs take nothing.
  ASSERT_EQ(Preview(7), kRefocusOk);
  ASSERT_EQ(Preview(8), kRefocusOk);
  EXPECT_EQ(ctx_->maskReady, 0);
  Script().Release();
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(FrameOf(Script().runs().at(0)), 6);
  // The first frame after the publication takes it.
  ASSERT_EQ(Preview(9), kRefocusOk);
  EXPECT_EQ(ctx_->maskReady, 1);
  EXPECT_EQ(MaskFrame(), 6);
  EXPECT_EQ(Published(), 0);
  // Frames 7 to 12 are the six deposits since the worker took frame 6.
  for (int32_t n = 10; n <= 11; ++n) {
    ASSERT_EQ(Preview(n), kRefocusOk);
    EXPECT_EQ(ctx_->maskReady, 1) << n;
    EXPECT_EQ(MaskFrame(), 6) << n;
  }
  EXPECT_EQ(Script().runsStarted(), 1);
  ASSERT_EQ(Preview(12), kRefocusOk);
  ASSERT_TRUE(Script().WaitForRunsStarted(2));
  Script().Release();
  ASSERT_TRUE(Script().WaitForRunsFinished(2));
  EXPECT_EQ(FrameOf(Script().runs().at(1)), 12);
}

TEST_F(SegmentationWorkerTest, StaleResultIsLeftWaitingUntilItIsFreshAgain) {
  StartEngine(kNoWait, 0);
  ASSERT_EQ(Preview(1), kRefocusOk);
  ASSERT_TRUE(WaitForResult());
  {
    std::lock_guard<std::mutex> lock(ctx_->worker->mutex);
    const int64_t now = GetMonotonicTimeMs();
    EXPECT_LE(ctx_->worker->lastResultMs, now);
    EXPECT_GT(ctx_->worker->lastResultMs, now - 5000);
    ctx_->worker->lastResultMs = now - kWorkerResultFreshMs - 1;
  }
  Script().Hold(true);
  ASSERT_EQ(Preview(2), kRefocusOk);
  EXPECT_EQ(ctx_->worker->resultReady.load(), 0);
  EXPECT_EQ(Published(), 1);
  EXPECT_EQ(MaskFrame(), 0);
  {
    std::lock_guard<std::mutex> lock(ctx_->worker->mutex);
    ctx_->worker->lastResultMs = GetMonotonicTimeMs();
  }
  ASSERT_EQ(Preview(3), kRefocusOk);
  EXPECT_EQ(MaskFrame(), 1);
  EXPECT_EQ(ctx_->maskReady, 1);
}

TEST_F(SegmentationWorkerTest, ForcedFrameTakesNothingAndTheNextFreshFrameTakesTheResult) {
  StartEngine(kNoWait, 0);
  ASSERT_EQ(Preview(1), kRefocusOk);
  ASSERT_TRUE(WaitForResult());
  Script().Hold(true);
  ASSERT_EQ(Preview(2, kForce), kRefocusOk);
  EXPECT_EQ(ctx_->worker->resultReady.load(), 0);
  EXPECT_EQ(Published(), 1);
  EXPECT_EQ(MaskFrame(), 0);
  ASSERT_EQ(Preview(3), kRefocusOk);
  EXPECT_EQ(MaskFrame(), 1);
}

// With smoothing the worker blends each mask into the previous ones; a forced
// frame's mask is published as the network made it. The frames do not
// change, so the filter sees no motion; each run's mask is a shade brighter.
TEST_F(SegmentationWorkerTest, ForcedFramePassesItsMaskThroughTheTemporalFilter) {
  StartEngine(kNoWait | kConfigMaskSmoothing, 0);
  std::atomic<int32_t> shade{0};
  Script().SetPainter([&shade](const RunRecord& run, uint8_t* mask) {
    const uint8_t value = static_cast<uint8_t>(150 + 20 * shade++);
    std::memset(mask, 0, static_cast<size_t>(run.side) * run.side);
    for (int32_t y = 8; y < 24; ++y) std::memset(mask + y * run.side + 8, value, 16);
    return kSegOk;
  });
  const auto publishedMatchesRaw = [&] {
    std::lock_guard<std::mutex> lock(ctx_->worker->mutex);
    const size_t bytes = static_cast<size_t>(ctx_->worker->planePitch) * kSide;
    return std::memcmp(ctx_->worker->maskPublished, ctx_->worker->rawPublished, bytes) == 0;
  };
  const uint32_t flags[] = {0, 0, kForce, 0};
  for (uint32_t run = 1; run <= 4; ++run) {
    ASSERT_EQ(Preview(50, flags[run - 1]), kRefocusOk);
    ASSERT_TRUE(WaitForRunsEnded(run));
    if (run > 1) {
      EXPECT_EQ(publishedMatchesRaw(), run == 3) << "run " << run;
    }
  }
}

TEST_F(SegmentationWorkerTest, WaitingCallerGetsItsOwnFrameSegmentedAtOnce) {
  for (const int32_t period : {0, 5}) {
    RefocusUninit(&ctx_);
    Script().Reset();
    Script().SetSide(enginetest::kPreviewModel, kSide);
    Script().SetPainter(PaintTaggedSquare);
    StartEngine(0, period);
    ASSERT_EQ(Preview(1), kRefocusOk);
    EXPECT_EQ(ctx_->maskReady, 1) << period;
    EXPECT_EQ(MaskFrame(), 1) << period;
    EXPECT_EQ(Script().runsFinished(), 1);
  }
}

TEST_F(SegmentationWorkerTest, FailedRunEndsTheWaitWithThePreviousResult) {
  StartEngine(0, 0);
  ASSERT_EQ(Preview(1), kRefocusOk);
  ASSERT_EQ(MaskFrame(), 1);
  Script().SetPainter(FailRun);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Preview(2, kForce), kRefocusOk);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWorkerWaitLimitMs / 2));
  EXPECT_EQ(Published(), 0);
  EXPECT_EQ(MaskFrame(), 1);
  EXPECT_EQ(ctx_->maskReady, 1);
}

TEST_F(SegmentationWorkerTest, FailedFirstRunLeavesNoMask) {
  StartEngine(0, 0);
  Script().SetPainter(FailRun);
  ASSERT_EQ(Preview(1), kRefocusOk);
  EXPECT_EQ(ctx_->maskReady, 0);
  EXPECT_EQ(Script().runsFinished(), 1);
}

TEST_F(SegmentationWorkerTest, FrameWithoutPriorIsNeverSegmentedWithAnEarlierOne) {
  StartEngine(kNoWait, 0);
  ScopedImage prior(kSide, kSide, kPixelFormatGray);
  FillFlat(prior.get(), 200);
  const RefocusPriorRecord priorRecord{{0, 0}, prior.get()};
  RefocusParam withPrior = RenderParam();
  withPrior.prior = &priorRecord;
  Script().Hold(true);
  // The thread runs before any prior exists; the prior images appear while
  // the first run is held.
  ASSERT_EQ(Preview(1), kRefocusOk);
  ASSERT_TRUE(Script().WaitForRunsStarted(1));
  ASSERT_EQ(Preview(2, 0, withPrior), kRefocusOk);
  Script().Release();
  ASSERT_TRUE(Script().WaitForRunsStarted(2));
  Script().Release();
  ASSERT_TRUE(Script().WaitForRunsFinished(2));
  ASSERT_EQ(Preview(3), kRefocusOk);
  ASSERT_TRUE(Script().WaitForRunsStarted(3));
  Script().Release();
  ASSERT_TRUE(Script().WaitForRunsFinished(3));
  const std::vector<RunRecord> runs = Script().runs();
  EXPECT_FALSE(runs[0].priorSet);
  EXPECT_EQ(FrameOf(runs[1]), 2);
  ASSERT_TRUE(runs[1].priorSet);
  EXPECT_EQ(runs[1].prior[0], 200);
  EXPECT_EQ(FrameOf(runs[2]), 3);
  EXPECT_FALSE(runs[2].priorSet);
}

TEST_F(SegmentationWorkerTest, StopEndsAnIdleWorkerAtOnce) {
  StartEngine(kNoWait, 5);
  ASSERT_EQ(Preview(1), kRefocusOk);
  ASSERT_TRUE(ctx_->worker->thread.joinable());
  const auto start = std::chrono::steady_clock::now();
  RefocusUninit(&ctx_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The thread is joined before any image it reads is released: the held run
// reads its input after the stop began.
TEST_F(SegmentationWorkerTest, StopDuringARunWaitsForTheRun) {
  StartEngine(kNoWait, 0);
  Script().Hold(true);
  ASSERT_EQ(Preview(1), kRefocusOk);
  ASSERT_TRUE(Script().WaitForRunsStarted(1));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    RefocusUninit(&ctx_);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load());
  Script().Release();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(Script().runsFinished(), 1);
}

TEST_F(SegmentationWorkerTest, StillFramesNeverStartTheWorker) {
  StartEngine(kNoWait, 0);
  FillFlat(frame_.get(), 1);
  ASSERT_EQ(Frame(kCallStillFrame, frame_.get(), faces_.get(), RenderParam()), kRefocusOk);
  EXPECT_FALSE(ctx_->worker->thread.joinable());
  EXPECT_EQ(Script().runs().at(0).side, 100);
}

}  // namespace
