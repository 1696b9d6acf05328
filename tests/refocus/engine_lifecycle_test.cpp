// Creating and releasing engine contexts through the real segmentation front
// end, with setups that make no network so that no GPU is needed.
#include <gtest/gtest.h>

#include <cstring>

#include "qvx/memory.h"
#include "refocus/image/refocus_result.h"
#include "refocus/refocus.h"
#include "refocus/refocus_flags.h"
#include "refocus/segmentation_worker.h"
#include "tests/refocus/engine_fixtures.h"
#include "tests/support/block_manager.h"

namespace {

using enginetest::BareNetworkConfig;
using enginetest::PreviewConfig;
using enginetest::StillConfig;
using testsupport::BlockManager;

// Reports success without attaching a network, so the engine goes through its whole creation path
// while the handle stays empty. The null check gives the engine an error to pass on if it ever
// calls the setup without a handle.
int32_t SetupWithoutNetwork(SegHandle* handle) { return handle ? kSegOk : kSegBadArgument; }

// A value of the test's own, so that seeing it come out of RefocusInit proves the setup's result
// is handed on unchanged.
constexpr int32_t kSetupFailure = 9;
int32_t FailingSetup(SegHandle*) { return kSetupFailure; }

// A marker address that is compared but never dereferenced. Starting the out pointer at it, rather
// than at null, tells a failed creation that leaves the pointer alone from one that clears it.
RefocusContext* const kUntouched = reinterpret_cast<RefocusContext*>(0x1234);

TEST(RefocusInit, BareContextHoldsOnlyTheManagerAndTheFlags) {
  BlockManager manager;
  const int usesBefore = qvx::useCount();
  // The configuration still names a model and a setup for network A, so the null handle, pools and
  // worker below show that the bare flag overrides them. Such a context takes no use of the image
  // library either, which is why the count must not move.
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork, kConfigBareContext | 0x18000);
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(manager.get(), &config, &ctx), kRefocusOk);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->memMgr, manager.get());
  EXPECT_EQ(ctx->configFlags, kConfigBareContext | 0x18000u);
  EXPECT_EQ(ctx->kernelPool, nullptr);
  EXPECT_EQ(ctx->ownPool, nullptr);
  EXPECT_EQ(ctx->segHandleA, nullptr);
  EXPECT_EQ(ctx->worker, nullptr);
  EXPECT_EQ(qvx::useCount(), usesBefore);
  EXPECT_EQ(RefocusUninit(&ctx), kRefocusOk);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(qvx::useCount(), usesBefore);
  EXPECT_EQ(manager.inUse(), 0u);
}

TEST(RefocusInit, PreviewConfigurationMakesNetworkAAndAnOwnPool) {
  BlockManager manager;
  const int usesBefore = qvx::useCount();
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(manager.get(), &config, &ctx), kRefocusOk);
  EXPECT_NE(ctx->segHandleA, nullptr);
  EXPECT_EQ(ctx->segHandleB, nullptr);
  EXPECT_EQ(ctx->segHandleC, nullptr);
  EXPECT_EQ(ctx->segHandleD, nullptr);
  // The run parameter comes from runParamAC, which the fixture sets to 1; network B takes
  // runParamBD instead.
  EXPECT_EQ(ctx->segHandleA->runParam, 1);
  EXPECT_EQ(ctx->inputWidthA, 112);
  EXPECT_EQ(ctx->inputHeightA, 112);
  EXPECT_EQ(ctx->modelIdA, 3);
  EXPECT_NE(ctx->ownPool, nullptr);
  EXPECT_EQ(ctx->kernelPool, nullptr);
  ASSERT_NE(ctx->worker, nullptr);
  // The worker record exists after creation, but its thread has not been started yet.
  EXPECT_FALSE(ctx->worker->thread.joinable());
  EXPECT_EQ(ctx->workerPeriod, 5);
  EXPECT_EQ(ctx->cfgNoWorkerWait, 1u);
  EXPECT_EQ(ctx->cfgMaskSmoothing, 1u);
  EXPECT_EQ(ctx->cfgExternalMask, 0u);
  EXPECT_EQ(ctx->cfgBit21Clear, 1u);
  EXPECT_EQ(ctx->facelessFrames, -1);
  // A full context holds exactly one use of the image library until RefocusUninit gives it back.
  EXPECT_EQ(qvx::useCount(), usesBefore + 1);
  RefocusUninit(&ctx);
  EXPECT_EQ(qvx::useCount(), usesBefore);
  EXPECT_EQ(manager.inUse(), 0u);
}

TEST(RefocusInit, StillConfigurationMakesNetworkBWithItsRunParameter) {
  BlockManager manager;
  // 0x1A000 is the usual 0x18000 plus 0x2000, the bit that turns cfgExternalMask on.
  RefocusConfig config = StillConfig(5, SetupWithoutNetwork, 0x1A000);
  // With this set the pool is found in kernelPool and ownPool stays null, the reverse of the
  // preview configuration.
  config.poolToKernels = 1;
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(manager.get(), &config, &ctx), kRefocusOk);
  EXPECT_EQ(ctx->segHandleA, nullptr);
  ASSERT_NE(ctx->segHandleB, nullptr);
  EXPECT_EQ(ctx->segHandleB->runParam, 4);
  EXPECT_EQ(ctx->inputWidthB, 288);
  EXPECT_NE(ctx->kernelPool, nullptr);
  EXPECT_EQ(ctx->ownPool, nullptr);
  EXPECT_EQ(ctx->cfgExternalMask, 1u);
  RefocusUninit(&ctx);
  EXPECT_EQ(manager.inUse(), 0u);
}

TEST(RefocusInit, FlagTableIsCopiedIntoTheContext) {
  struct Case {
    uint32_t flags;
    // A pointer to member lets one loop check a different context field for each row of the table.
    uint32_t RefocusContext::*field;
    uint32_t expected;
  };
  // directOutput needs both 0x4000 and 0x200, so each bit is also tried alone and must give 0.
  // cfgBit21Clear is inverted: it is 1 while bit 0x200000 is absent, so the row that sets the bit
  // expects 0.
  const Case cases[] = {
      {0x4000 | 0x200, &RefocusContext::directOutput, 1},
      {0x4000, &RefocusContext::directOutput, 0},
      {0x200, &RefocusContext::directOutput, 0},
      {0x4000, &RefocusContext::cfgAsyncPreview, 1},
      {0x800, &RefocusContext::cfg800, 1},
      {0x1000, &RefocusContext::cfgFrameDelay, 1},
      {0x40000, &RefocusContext::cfgSmoothingCheck, 1},
      {0x80000, &RefocusContext::cfgMaskWithoutFaces, 1},
      {0x200000, &RefocusContext::cfgBit21Clear, 0},
      {0x2000, &RefocusContext::cfgExternalMask, 1},
  };
  for (const Case& c : cases) {
    const RefocusConfig config = BareNetworkConfig(c.flags);
    RefocusContext* ctx = nullptr;
    ASSERT_EQ(RefocusInit(nullptr, &config, &ctx), kRefocusOk);
    EXPECT_EQ(ctx->*(c.field), c.expected) << std::hex << c.flags;
    RefocusUninit(&ctx);
  }
}

// Network A can be made and network B cannot. The setup's 9 must come back as the result, and the
// count and the manager must be where they started, so nothing made for A or for the context may
// stay behind.
TEST(RefocusInit, SecondNetworkFailingReleasesTheFirstAndLeavesOutAlone) {
  BlockManager manager;
  const int usesBefore = qvx::useCount();
  RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  config.modelIdB = 5;
  config.setupB = FailingSetup;
  RefocusContext* ctx = kUntouched;
  EXPECT_EQ(RefocusInit(manager.get(), &config, &ctx), kSetupFailure);
  EXPECT_EQ(ctx, kUntouched);
  EXPECT_EQ(qvx::useCount(), usesBefore);
  EXPECT_EQ(manager.inUse(), 0u);
}

TEST(RefocusInit, RefusesMissingArgumentsAndBadNetworkParameters) {
  RefocusContext* ctx = kUntouched;
  const RefocusConfig config = BareNetworkConfig();
  EXPECT_EQ(RefocusInit(nullptr, nullptr, &ctx), kRefocusBadArgument);
  EXPECT_EQ(RefocusInit(nullptr, &config, nullptr), kRefocusBadArgument);
  // The front end refuses a run parameter below 1, and the context goes.
  RefocusConfig zeroParam = PreviewConfig(3, SetupWithoutNetwork);
  zeroParam.runParamAC = 0;
  EXPECT_EQ(RefocusInit(nullptr, &zeroParam, &ctx), kSegBadArgument);
  EXPECT_EQ(ctx, kUntouched);
}

// Every allocation of a creation failing in turn: the result is 2 (the pool)
// or 4, nothing is left on the manager and the use count is unchanged.
TEST(RefocusInit, EachFailedAllocationReleasesEverything) {
  BlockManager manager;
  const int usesBefore = qvx::useCount();
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  bool succeeded = false;
  // Each pass makes the n-th allocation of a creation fail, with n growing until a creation needs
  // fewer than n and succeeds. The limit of 64 only keeps the loop finite; the check after it
  // fails if no creation got through by then, so a creation with more allocations needs a higher
  // limit.
  for (long n = 1; n < 64 && !succeeded; ++n) {
    NuMemTestFailNth(manager.get(), n);
    RefocusContext* ctx = kUntouched;
    const int r = RefocusInit(manager.get(), &config, &ctx);
    // Disarmed before anything else runs, so that a failure still pending after a successful
    // creation cannot hit a later allocation.
    NuMemTestFailNth(manager.get(), 0);
    if (r == kRefocusOk) {
      succeeded = true;
      RefocusUninit(&ctx);
    } else {
      EXPECT_TRUE(r == kRefocusNoMemory || r == kRefocusBadArgument) << "allocation " << n << ": " << r;
      EXPECT_EQ(ctx, kUntouched) << "allocation " << n;
    }
    EXPECT_EQ(manager.inUse(), 0u) << "allocation " << n;
    EXPECT_EQ(qvx::useCount(), usesBefore) << "allocation " << n;
  }
  EXPECT_TRUE(succeeded);
}

TEST(RefocusInit, HandleThatCannotBeAllocatedGivesNoMemory) {
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  RefocusContext* ctx = kUntouched;
  // The failure is armed on the null manager while the context is given a real one. The handle is
  // allocated through the null manager, so this reaches it without disturbing the context's own
  // blocks.
  NuMemTestFailNth(nullptr, 1);
  // The temporary manager lives until the end of this statement, which is long enough because a
  // failed creation keeps no context that refers to it.
  const int r = RefocusInit(BlockManager().get(), &config, &ctx);
  NuMemTestFailNth(nullptr, 0);
  EXPECT_EQ(r, kRefocusNoMemory);
  EXPECT_EQ(ctx, kUntouched);
}

// Another user of the image library installed allocator hooks: the engine's
// use is refused by the library, which throws; the engine answers 2.
void* HookAlloc(void*, uint32_t size) { return ::operator new(size); }
void HookFree(void*, void* block) { ::operator delete(block); }

TEST(RefocusInit, ImageLibraryRefusalIsAResultNotAnException) {
  // The hooks have to be installed by the library's first user, so the test stops here if an
  // earlier one left a use behind.
  ASSERT_EQ(qvx::useCount(), 0);
  qvx::init(HookAlloc, HookFree, nullptr);
  BlockManager manager;
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  RefocusContext* ctx = kUntouched;
  EXPECT_EQ(RefocusInit(manager.get(), &config, &ctx), kRefocusBadArgument);
  EXPECT_EQ(ctx, kUntouched);
  // The one remaining use is the test's own; the refused creation must neither add to it nor take
  // it away. The shutdown below returns it for the tests that follow.
  EXPECT_EQ(qvx::useCount(), 1);
  EXPECT_EQ(manager.inUse(), 0u);
  qvx::shutdown();
}

TEST(RefocusUninit, IsSafeTwiceAndOnNull) {
  const int usesBefore = qvx::useCount();
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  RefocusContext* ctx = nullptr;
  ASSERT_EQ(RefocusInit(nullptr, &config, &ctx), kRefocusOk);
  EXPECT_EQ(RefocusUninit(&ctx), kRefocusOk);
  // The first call set the pointer to null, so this one finds nothing to release and still answers
  // OK.
  EXPECT_EQ(RefocusUninit(&ctx), kRefocusOk);
  EXPECT_EQ(RefocusUninit(nullptr), kRefocusOk);
  EXPECT_EQ(qvx::useCount(), usesBefore);
}

TEST(RefocusUninit, ContextsKeepTheImageLibraryCountBalanced) {
  const int usesBefore = qvx::useCount();
  const RefocusConfig config = PreviewConfig(3, SetupWithoutNetwork);
  RefocusContext* first = nullptr;
  RefocusContext* second = nullptr;
  ASSERT_EQ(RefocusInit(nullptr, &config, &first), kRefocusOk);
  ASSERT_EQ(RefocusInit(nullptr, &config, &second), kRefocusOk);
  // Every context counts its own use, so releasing the first must leave the library running for
  // the second.
  EXPECT_EQ(qvx::useCount(), usesBefore + 2);
  RefocusUninit(&first);
  EXPECT_EQ(qvx::useCount(), usesBefore + 1);
  RefocusUninit(&second);
  EXPECT_EQ(qvx::useCount(), usesBefore);
}

TEST(GetRefocusVersion, FillsTheEngineRecord) {
  ModuleVersion version{};
  GetRefocusVersion(&version);
  EXPECT_EQ(version.major, 0);
  EXPECT_EQ(version.minor, 4);
  EXPECT_EQ(version.build, 67);
  // The numbers do not follow the text one for one: 4, 67 and 9 land in minor, build and revision,
  // major is 0, and 12021 appears only in the text.
  EXPECT_EQ(version.revision, 9);
  EXPECT_STREQ(version.versionText, "Veltrum_Kestrane_4.67.12021.9 (Feb 17 2020 17:21:15)");
  EXPECT_STREQ(version.buildDate, "02/17/2020");
  ASSERT_NE(version.legalNotice, nullptr);
  EXPECT_GT(std::strlen(version.legalNotice), 0u);
  // A null record must be ignored; there is no result to check, only that the call returns.
  GetRefocusVersion(nullptr);
}

}  // namespace
