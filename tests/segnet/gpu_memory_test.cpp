// Pool selection, aligned host blocks, the launch protocol's table limit and
// flush cadence, and output read-back shapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "segnet/cl_vendor.h"
#include "segnet/cl_wrappers.h"
#include "segnet/gpu_launch.h"
#include "segnet/gpu_memory.h"
#include "segnet/kernel_slots.h"
#include "segnet/layers/detection_inputs.h"
#include "support/segnet_nets.h"

namespace {

// Fields not set here stay zero, so a record holds no CL objects and starts out not in use; the
// selection rules can then be tested on capacities alone.
GpuMemRecord Record(int32_t allocId, int32_t c, int32_t w, int32_t h) {
  GpuMemRecord r{};
  r.allocId = allocId;
  r.poolType = kGpuPoolImage;
  r.sliceCapacity = c;
  r.widthCapacity = w;
  r.heightCapacity = h;
  return r;
}

TEST(GpuMemAcquire, SelectionRules) {
  // Record 0 holds 8 slices of 16 x 16, record 1 holds 4 of 32 x 32. Both fit the first request
  // for 4 channels of 16 x 16, and the larger plane of record 1 does not count against it. A
  // poolCount of 2 hides the third record for now.
  GpuMemRecord pool[3] = {Record(1, 8, 16, 16), Record(2, 4, 32, 32), Record(2, 4, 16, 16)};
  GpuNetContext ctx{};
  ctx.pool = pool;
  ctx.poolCount = 2;
  GpuTensorDesc request{3, 0, 16, 16, 4, 0, 0, nullptr};
  ASSERT_EQ(GpuMemAcquire(&ctx, &request), kGpuOk);
  EXPECT_EQ(request.memory, &pool[1]);  // smaller channel capacity replaces the first
  EXPECT_EQ(pool[1].inUse, 1);
  GpuMemRelease(&request);
  EXPECT_EQ(pool[1].inUse, 0);
  // Release ends the reservation but leaves the pointer, so the tensor still refers to its record.
  EXPECT_EQ(request.memory, &pool[1]);

  ctx.poolCount = 3;
  // 0x2000 is 2 shifted up by 12 bits and selects allocation id 2; the low bits 5 do not disturb
  // the match. Records 1 and 2 both carry that id and both are large enough.
  GpuTensorDesc byId{3, 0x2000u | 5u, 16, 16, 4, 0, 0, nullptr};
  pool[2].inUse = 1;
  ASSERT_EQ(GpuMemAcquire(&ctx, &byId), kGpuOk);
  EXPECT_EQ(byId.memory, &pool[2]);  // the later record of the id, in use or not
  // Neither record of id 2 holds a 64 x 64 plane, and the request must not fall back to a partial
  // fit or leave a pointer behind.
  GpuTensorDesc tooBig{3, 0x2000u, 64, 64, 4, 0, 0, nullptr};
  EXPECT_EQ(GpuMemAcquire(&ctx, &tooBig), kGpuErrGpuMemory);
  EXPECT_EQ(tooBig.memory, nullptr);
  // The extents 1 x 4 x 1 would fit free records, so size is not the reason for the refusal: the
  // request has one dimension and the pool holds image records.
  GpuTensorDesc vector{1, 0, 1, 4, 1, 0, 0, nullptr};
  EXPECT_EQ(GpuMemAcquire(&ctx, &vector), kGpuErrGpuMemory);
}

TEST(GpuHostAlloc, AlignedWithTheStartBelowIt) {
  // Zero bytes must still give a usable pointer, and 15 and 16 lie on either side of the alignment
  // step.
  for (uint32_t bytes : {0u, 1u, 15u, 16u, 1000u}) {
    void* p = GpuHostAlloc(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(p, 0x5A, bytes);
    GpuHostFree(p);
  }
  GpuHostFree(nullptr);
}

// A network whose context gives the launch protocol a real queue.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    netdesc::NetDescWriter w;
    const auto data = w.AddBlob({3, 1, 4, 4}, netdesc::kClassOutput);
    w.Input(data);
    w.NameInput(data, "data");
    w.NameOutput(data, "out");
    // The NetData is a temporary that is gone after this statement, so the network has to live
    // without it. If creation fails, gtest skips the test body and ctx_ is not used while null.
    ASSERT_EQ(segtest::NetData(w).Create({segtest::InputDesc("data", 4)}, &guard_.net), kGpuOk);
    ctx_ = guard_.net->context;
  }
  segtest::NetGuard guard_;
  // Borrowed from guard_.net, so it is valid only as long as that network is.
  GpuNetContext* ctx_ = nullptr;
};

TEST_F(LaunchTest, FlushEveryHalfLayerCount) {
  // Half of 10 is 5: launches 1 to 5 pass, the sixth takes the counter beyond the half and
  // flushes, and counting starts again, which gives 12 as the next. The counter is zeroed first so
  // that the trace does not depend on earlier launches.
  ctx_->flushPeriod = 10;
  ctx_->cache.enqueueCounter = 0;
  std::vector<int> flushedAt;
  for (int launch = 1; launch <= 14; ++launch) {
    if (GpuCountFlushingLaunch(ctx_)) flushedAt.push_back(launch);
  }
  EXPECT_EQ(flushedAt, (std::vector<int>{6, 12}));
}

TEST_F(LaunchTest, FullInstanceTableEnqueuesNothing) {
  // Makes the table look full without launching anything. A refused launch must leave the index
  // where it is.
  ctx_->nextKernelInstance = ctx_->kernelInstanceCount;
  const GpuLaunch launch = GpuLaunchOf(kSlotFloat2Half, 3, {1, 1, 1}, {8, 8, 8});
  EXPECT_EQ(GpuLaunchKernel(ctx_, launch, {}), kGpuErrOutputs);
  EXPECT_EQ(ctx_->nextKernelInstance, ctx_->kernelInstanceCount);
  ctx_->nextKernelInstance = 0;
}

TEST_F(LaunchTest, ReadBackOfAChannelVectorAndBadEntries) {
  GpuMemRecord rec{};
  ASSERT_EQ(GpuCreatePoolImage(&ctx_->cache, 3, 1, 1, 4, false, &rec), kGpuOk);
  // A texel packs four horizontal neighbours, so with width 1 each channel takes one texel and
  // uses its first component; the zeros are padding that read-back must drop.
  const float texels[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  const size_t origin[3] = {0, 0, 0}, region[3] = {1, 1, 4};
  ASSERT_EQ(
      clEnqueueWriteImage(ctx_->cache.queue, rec.mem, CL_TRUE, origin, region, 16, 16, texels, 0, nullptr, nullptr),
      CL_SUCCESS);
  GpuTensorDesc t{3, 0, 1, 1, 4, 4, 4, &rec};
  float row[4] = {};
  GpuNetIoEntry e = segtest::Entry("out", kGpuElemF32, 1, 1, 4, row);
  ASSERT_EQ(GpuReadOutput(ctx_, &t, &e), kGpuOk);
  EXPECT_EQ(std::vector<float>(row, row + 4), (std::vector<float>{1, 2, 3, 4}));
  e.planeSize = 1;  // smaller than height x row pitch
  EXPECT_EQ(GpuReadOutput(ctx_, &t, &e), kGpuErrOutputs);
  GpuNetIoEntry noData = segtest::Entry("out", kGpuElemF32, 1, 1, 4, nullptr);
  EXPECT_EQ(GpuReadOutput(ctx_, &t, &noData), kGpuErrOutputs);
  GpuReleasePoolObjects(&rec);
}

TEST_F(LaunchTest, BufferViewOfAnImageKeepsInStep) {
  GpuMemRecord rec{};
  ASSERT_EQ(GpuCreatePoolImage(&ctx_->cache, 3, 2, 4, 2, false, &rec), kGpuOk);
  std::vector<float> values(static_cast<size_t>(rec.byteSize) / 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  ASSERT_EQ(clEnqueueWriteBuffer(ctx_->cache.queue, rec.memAsBuffer, CL_TRUE, 0, static_cast<size_t>(rec.byteSize),
                                 values.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  ASSERT_EQ(ClVendorBufferToImage(ctx_->cache.queue, &rec), CL_SUCCESS);
  std::vector<float> image(values.size());
  // Width 4 is one texel, followed by 2 rows and 2 slices. The comparison below spans the whole
  // byteSize, so a value outside this region would stay 0 in image and show as a mismatch.
  const size_t origin[3] = {0, 0, 0}, region[3] = {1, 2, 2};
  ASSERT_EQ(clEnqueueReadImage(ctx_->cache.queue, rec.mem, CL_TRUE, origin, region, static_cast<size_t>(rec.rowPitch),
                               static_cast<size_t>(rec.slicePitch), image.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(image, values);
  GpuReleasePoolObjects(&rec);
}

}  // namespace

namespace {

// The DetectionOutput entry's host side: three input images copied into host
// buffers of every channel, and the records marked as host copies.
TEST_F(LaunchTest, DetectionInputsGatherEveryChannel) {
  DetectionOutputLayerParams p{};
  p.ctx = ctx_;
  GpuMemRecord recs[kDetectionInputs] = {};
  for (int k = 0; k < kDetectionInputs; ++k) {
    ASSERT_EQ(GpuCreatePoolImage(&ctx_->cache, 3, 1, 6, 2, false, &recs[k]), kGpuOk);
    std::vector<float> texels(static_cast<size_t>(recs[k].byteSize) / 4);
    // The value tells its origin: 105 is offset 5 of input 1.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<float>(k * 100 + static_cast<int>(i));
    ASSERT_EQ(clEnqueueWriteBuffer(ctx_->cache.queue, recs[k].memAsBuffer, CL_TRUE, 0,
                                   static_cast<size_t>(recs[k].byteSize), texels.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(ClVendorBufferToImage(ctx_->cache.queue, &recs[k]), CL_SUCCESS);
    // Width 6 rounds up to a row pitch of 8 floats, so two channels need the 2 x 8 floats
    // allocated below.
    p.in[k] = GpuTensorDesc{3, 0, 1, 6, 2, 8, 8, &recs[k]};
    p.hostIn[k].data = static_cast<float*>(std::calloc(2 * 8, sizeof(float)));
  }
  ASSERT_EQ(DetectionOutputGatherInputs(&p), kGpuOk);
  for (int k = 0; k < kDetectionInputs; ++k) {
    const float* h = p.hostIn[k].data;
    // The device may pad its slices, so the expected source position comes from the record's
    // pitch, while the host copy is packed at 8 floats per channel; index 13 is element 5 of
    // channel 1.
    const int sliceFloats = recs[k].slicePitch / 4;
    EXPECT_EQ(h[5], static_cast<float>(k * 100 + 5));
    EXPECT_EQ(h[8], static_cast<float>(k * 100 + sliceFloats));  // channel 1 at (H x W + 3) & ~3
    EXPECT_EQ(h[13], static_cast<float>(k * 100 + sliceFloats + 5));
    EXPECT_EQ(recs[k].storageKind, kGpuStorageHostCopy);
    EXPECT_EQ(recs[k].hostPtr, h);
  }
  std::free(p.hostIn[kDetectionInputs - 1].data);
  // Cleared after the free so that DetectionOutputReleaseHost does not meet a dangling pointer.
  p.hostIn[kDetectionInputs - 1].data = nullptr;
  EXPECT_EQ(DetectionOutputGatherInputs(&p), kGpuErrGpuMemory);
  DetectionOutputReleaseHost(&p);
  for (GpuMemRecord& r : recs) {
    EXPECT_EQ(r.hostPtr, nullptr);
    GpuReleasePoolObjects(&r);
  }
}

}  // namespace
