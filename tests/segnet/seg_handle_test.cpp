// Segmentation handles: creation and release, the setters, the image
// routines, the version record and the built-in setups.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "segnet/gpu_net.h"
#include "segnet/seg_handle.h"
#include "segnet/seg_images.h"
#include "segnet/seg_models.h"
#include "support/block_manager.h"
#include "support/seg_stub_models.h"
#include "taskpool/resize_bilinear.h"

using segtest::CreateStubHandle;
using segtest::HandleGuard;
using segtest::StubModel;

namespace {

// Compares every one of the n bytes with value and stops at the first that differs; an n of 0
// counts as a match.
bool AllBytes(const uint8_t* plane, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) {
    if (plane[i] != value) return false;
  }
  return true;
}

TEST(SegHandleCreate, RefusesBadArguments) {
  // These calls go to SegHandleCreate directly, not through CreateStubHandle, so the stub is
  // installed by hand. CurrentStub keeps only the address, so the stub has to outlive every call
  // below.
  const StubModel stub = segtest::StubWithoutNetwork(5);
  segtest::CurrentStub() = &stub;
  SegHandle someone{};
  // A non-null pointer passed as the output slot counts as a bad argument: creation must neither
  // overwrite nor release what it points to. Here it is a stack object, so the check on existing
  // also shows that nothing tried to replace it.
  SegHandle* existing = &someone;
  SegHandle* out = nullptr;
  EXPECT_EQ(SegHandleCreate(nullptr, 5, segtest::StubSetup, nullptr), kSegBadArgument);
  EXPECT_EQ(SegHandleCreate(nullptr, 5, segtest::StubSetup, &existing), kSegBadArgument);
  EXPECT_EQ(existing, &someone);
  EXPECT_EQ(SegHandleCreate(nullptr, 5, nullptr, &out), kSegBadArgument);
  // Zero, a negative number and an id that belongs to no model are all refused before a handle is
  // handed out.
  for (const int32_t modelId : {0, -1, 1015}) {
    EXPECT_EQ(SegHandleCreate(nullptr, modelId, segtest::StubSetup, &out), kSegBadArgument) << modelId;
    EXPECT_EQ(out, nullptr);
  }
}

// The creation id gives the size, the setup the model id.
TEST(SegHandleCreate, FillsTheHandle) {
  const testsupport::BlockManager m;
  HandleGuard g;
  // Creation id 3 and stub model 5 differ on purpose. Id 3 stands for side 112 and model 5 for
  // 288, so a width of 112 next to a modelId of 5 shows which source each field comes from.
  ASSERT_EQ(CreateStubHandle(m.get(), 3, segtest::StubWithoutNetwork(5), &g.h), kSegOk);
  const SegHandle& h = *g.h;
  EXPECT_EQ(h.mgr, m.get());
  EXPECT_EQ(h.modelId, 5);
  // The starting value is also the smallest one SegHandleSetParam accepts.
  EXPECT_EQ(h.runParam, 1);
  EXPECT_EQ(h.width, 112);
  EXPECT_EQ(h.height, 112);
  EXPECT_EQ(h.rectCount, 0);
  EXPECT_EQ(h.inMean, 0.0f);
  EXPECT_EQ(h.inStd, 0.0f);
  EXPECT_STREQ(h.inName0, "data");
  EXPECT_STREQ(h.outName, "topout");
  EXPECT_EQ(h.priorImage.format, kPixelFormatGray);
  EXPECT_EQ(h.priorImage.width, 112);
  EXPECT_EQ(h.priorImage.height, 112);
  EXPECT_EQ(h.priorImage.pitch[0], 112);
  // The feedback, rectangle and prior planes each hold 112 * 112 = 12544 bytes and must start at
  // zero, since a first run may read them before any setter or earlier run has filled them.
  for (const uint8_t* plane : {h.feedbackPlane, h.rectPlane, h.priorImage.plane[0]}) {
    ASSERT_NE(plane, nullptr);
    EXPECT_TRUE(AllBytes(plane, 112 * 112, 0));
  }
}

TEST(SegHandleCreate, FailuresLeaveNothingBehind) {
  const testsupport::BlockManager m;
  StubModel failing = segtest::StubWithoutNetwork(5);
  failing.setupResult = 0x1101004;
  SegHandle* out = nullptr;
  // The setup's own code comes back unchanged, and the handle and planes made before the setup ran
  // are returned to the block manager.
  EXPECT_EQ(CreateStubHandle(m.get(), 5, failing, &out), 0x1101004);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m.inUse(), 0u);
  // The handle, then each of its three planes.
  const StubModel stub = segtest::StubWithoutNetwork(5);
  // Each pass makes a later allocation fail: 1 is the handle itself, 2 to 4 its planes. With nth =
  // 3 the handle and one plane already exist, so inUse() returns to 0 only if creation releases
  // both.
  for (long nth = 1; nth <= 4; ++nth) {
    NuMemTestFailNth(m.get(), nth);
    EXPECT_EQ(CreateStubHandle(m.get(), 5, stub, &out), kSegNoMemory) << nth;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m.inUse(), 0u) << nth;
  }
  NuMemTestFailNth(m.get(), 0);
}

// A network set that cannot be made fails the creation with the runtime's
// code, and nothing of the network stays behind.
TEST(SegHandleCreate, ReportsANetworkSetThatCannotBeMade) {
  const testsupport::BlockManager m;
  StubModel broken = segtest::StubWithoutNetwork(5);
  broken.inputs = {{"data", 2, 2, true}};
  // The network is built for side 48 because creation id 32, used below, gives a 48 x 48 handle.
  // The shortened description is then the only thing wrong with it.
  broken.net = std::make_unique<segtest::NetData>(segtest::StubNetwork(48, broken.inputs, "topout"));
  broken.net->desc.resize(broken.net->desc.size() - 3);  // the name tables cut short
  // The count is compared with its value before the call, not with 0, so the check holds even if
  // something else in the process is using the runtime.
  const int32_t users = GpuRuntimeUserCount();
  SegHandle* out = nullptr;
  EXPECT_EQ(CreateStubHandle(m.get(), 32, broken, &out), kGpuErrBadNetwork);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m.inUse(), 0u);
  EXPECT_EQ(GpuRuntimeUserCount(), users);
}

TEST(SegHandleDestroy, ClearsThePointerAndIgnoresNull) {
  const testsupport::BlockManager m;
  SegHandle* h = nullptr;
  ASSERT_EQ(CreateStubHandle(m.get(), 4, segtest::StubWithoutNetwork(4), &h), kSegOk);
  SegHandleDestroy(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(m.inUse(), 0u);
  // h is null by now, so this covers a second release through the same pointer. The next call
  // covers a missing pointer to the handle.
  SegHandleDestroy(&h);
  SegHandleDestroy(nullptr);
}

TEST(SegHandleSetParam, StoresValuesFromOne) {
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(nullptr, 5, segtest::StubWithoutNetwork(5), &g.h), kSegOk);
  EXPECT_EQ(SegHandleSetParam(nullptr, 3), kSegBadArgument);
  // A refused value leaves the stored one alone, so runParam still reads 1 on the next line.
  EXPECT_EQ(SegHandleSetParam(g.h, 0), kSegBadArgument);
  EXPECT_EQ(g.h->runParam, 1);
  EXPECT_EQ(SegHandleSetParam(g.h, 4), kSegOk);
  EXPECT_EQ(g.h->runParam, 4);
}

// Copies the plane out as packed rows, width * height bytes. Being a copy, it stays valid for
// comparison after later calls have redrawn the plane.
std::vector<uint8_t> RectPlane(const SegHandle* h) {
  return std::vector<uint8_t>(h->rectPlane, h->rectPlane + static_cast<size_t>(h->width) * h->height);
}

TEST(SegHandleSetFaceRects, DrawsClampedInclusiveRectangles) {
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(nullptr, 3, segtest::StubWithoutNetwork(3), &g.h), kSegOk);
  const int side = 112;

  // Both corners lie outside the image. Clamped to 0..111 on each axis, the rectangle covers the
  // whole plane.
  const FaceRect whole = {-5, -5, 500, 500};
  SegRectList list = {1, &whole};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  EXPECT_EQ(RectPlane(g.h), std::vector<uint8_t>(side * side, 255));

  // Fields run left, top, right, bottom, and both ends are drawn. The first rectangle fills
  // columns 2 to 4 of rows 3 to 5, nine pixels; the second is one row high and its right edge 300
  // is clamped to 111, leaving pixels 110 and 111 of row 0.
  const FaceRect two[2] = {{2, 3, 4, 5}, {110, 0, 300, 0}};
  list = {2, two};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  // Starting from zeros also checks that the full rectangle of the previous call is erased: each
  // call redraws the plane rather than adding to it.
  std::vector<uint8_t> expected(side * side, 0);
  for (int y = 3; y <= 5; ++y) {
    for (int x = 2; x <= 4; ++x) expected[static_cast<size_t>(y * side + x)] = 255;
  }
  expected[110] = expected[111] = 255;
  EXPECT_EQ(RectPlane(g.h), expected);
  EXPECT_EQ(g.h->rectCount, 2);
  // Clamping applies to the drawing only. The stored rectangle keeps the caller's coordinates, so
  // right is still 300.
  EXPECT_EQ(g.h->rects[1].left, 110);
  EXPECT_EQ(g.h->rects[1].right, 300);

  // The right edge 200 becomes 111, which is less than 120, so no column is left. The call still
  // succeeds and clears the plane.
  const FaceRect inverted = {120, 10, 200, 20};  // left beyond the clamped right
  list = {1, &inverted};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  EXPECT_EQ(RectPlane(g.h), std::vector<uint8_t>(side * side, 0));

  // Fills the plane again first, so that the clearing done by the empty list can be seen. A null
  // rectangle pointer is accepted there because the count is 0.
  list = {1, &whole};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  list = {0, nullptr};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  EXPECT_EQ(g.h->rectCount, 0);
  EXPECT_EQ(RectPlane(g.h), std::vector<uint8_t>(side * side, 0));
}

TEST(SegHandleSetFaceRects, RefusesBadListsAndChangesNothing) {
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(nullptr, 3, segtest::StubWithoutNetwork(3), &g.h), kSegOk);
  const FaceRect one = {0, 0, 9, 9};
  SegRectList list = {1, &one};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  const std::vector<uint8_t> before = RectPlane(g.h);

  // These rectangles lie away from the one already drawn, so a list drawn in part before being
  // refused would change the plane.
  const std::vector<FaceRect> eleven(11, FaceRect{20, 20, 30, 30});
  const SegRectList tooMany = {11, eleven.data()};
  // A null pointer is an error only when the count says there are rectangles to read.
  const SegRectList missing = {2, nullptr};
  EXPECT_EQ(SegHandleSetFaceRects(g.h, &tooMany), kSegBadArgument);
  EXPECT_EQ(SegHandleSetFaceRects(g.h, &missing), kSegBadArgument);
  EXPECT_EQ(SegHandleSetFaceRects(g.h, nullptr), kSegBadArgument);
  EXPECT_EQ(SegHandleSetFaceRects(nullptr, &list), kSegBadArgument);
  EXPECT_EQ(g.h->rectCount, 1);
  EXPECT_EQ(RectPlane(g.h), before);
}

// The setup's model may have another side than the creation id: the plane is
// drawn at the handle's own size.
TEST(SegHandleSetFaceRects, DrawsAtTheHandleSize) {
  const testsupport::BlockManager m;
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(m.get(), 32, segtest::StubWithoutNetwork(5), &g.h), kSegOk);  // 48 x 48, model 5 is 288
  const FaceRect whole = {0, 0, 1000, 1000};
  const SegRectList list = {1, &whole};
  ASSERT_EQ(SegHandleSetFaceRects(g.h, &list), kSegOk);
  // The plane has 48 * 48 = 2304 bytes. Drawing at model 5's side of 288 would write 82944 and run
  // far past its end.
  EXPECT_EQ(RectPlane(g.h), std::vector<uint8_t>(48 * 48, 255));
}

// Gives byte i the value (7i + 3) mod 256: 3, 10, 17 and so on, with 255 at i = 36 wrapping to 6
// at i = 37. As 7 is odd, values repeat only after 256 bytes, so a copy shifted by a few bytes
// does not match.
std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(SegHandleSetPriorMask, ReusesThePlaneForTheSamePitchAndReplacesItOtherwise) {
  const testsupport::BlockManager m;
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(m.get(), 32, segtest::StubWithoutNetwork(3), &g.h), kSegOk);
  const std::vector<uint8_t> packed = Ramp(48 * 48);
  // Creation made this plane with pitch 48, the pitch passed next, so the same address must still
  // be in place afterwards.
  const uint8_t* plane = g.h->priorImage.plane[0];
  ASSERT_EQ(SegHandleSetPriorMask(g.h, packed.data(), 48), kSegOk);
  EXPECT_EQ(g.h->priorImage.plane[0], plane);
  EXPECT_EQ(std::memcmp(plane, packed.data(), packed.size()), 0);

  // Pitch 64 needs 64 * 48 = 3072 bytes, more than the first plane's 2304. Width stays 48 while
  // the padding bytes are copied too, which is why the comparison covers all 3072. The old plane
  // pointer must not be used from here on.
  const std::vector<uint8_t> padded = Ramp(64 * 48);
  ASSERT_EQ(SegHandleSetPriorMask(g.h, padded.data(), 64), kSegOk);
  const ImageDescriptor& prior = g.h->priorImage;
  EXPECT_EQ(prior.format, kPixelFormatGray);
  EXPECT_EQ(prior.width, 48);
  EXPECT_EQ(prior.height, 48);
  EXPECT_EQ(prior.pitch[0], 64);
  EXPECT_EQ(std::memcmp(prior.plane[0], padded.data(), padded.size()), 0);
}

TEST(SegHandleSetPriorMask, RefusesBadArgumentsAndReportsMissingMemory) {
  const testsupport::BlockManager m;
  HandleGuard g;
  ASSERT_EQ(CreateStubHandle(m.get(), 32, segtest::StubWithoutNetwork(3), &g.h), kSegOk);
  const std::vector<uint8_t> mask = Ramp(64 * 48);
  EXPECT_EQ(SegHandleSetPriorMask(nullptr, mask.data(), 48), kSegBadArgument);
  EXPECT_EQ(SegHandleSetPriorMask(g.h, nullptr, 48), kSegBadArgument);
  EXPECT_EQ(SegHandleSetPriorMask(g.h, mask.data(), 47), kSegBadArgument);  // rows shorter than the model
  // Unlike a refused argument, a failed allocation does change the handle: the old plane is
  // already gone and the pitch is 0. The handle stays usable, and the next call with the same
  // pitch allocates afresh.
  NuMemTestFailNth(m.get(), 1);
  EXPECT_EQ(SegHandleSetPriorMask(g.h, mask.data(), 64), kSegNoMemory);
  EXPECT_EQ(g.h->priorImage.plane[0], nullptr);
  EXPECT_EQ(g.h->priorImage.pitch[0], 0);
  EXPECT_EQ(SegHandleSetPriorMask(g.h, mask.data(), 64), kSegOk);
  EXPECT_NE(g.h->priorImage.plane[0], nullptr);
}

// The descriptor borrows the vector's storage, so the vector must not be resized or destroyed
// while it is in use. Callers may pass a pitch of 0 for packed rows.
ImageDescriptor Rgb(std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t pitch) {
  ImageDescriptor d{};
  d.format = kPixelFormatBgr;
  d.width = width;
  d.height = height;
  d.plane[0] = pixels.data();
  d.pitch[0] = pitch;
  return d;
}

TEST(SegImages, CropResizeCopiesResizesAndCrops) {
  std::vector<uint8_t> source = Ramp(40 * 3 * 30);
  const ImageDescriptor src = Rgb(source, 40, 30, 40 * 3);

  std::vector<uint8_t> copy(40 * 30 * 3, 0);
  // With equal sizes and no crop the pixels must come through byte for byte; pitch 0 here stands
  // for 40 * 3 = 120.
  const ImageDescriptor sameSize = Rgb(copy, 40, 30, 0);
  EXPECT_EQ(CropResizeRgb24Image(nullptr, &src, &sameSize, nullptr), kSegOk);
  EXPECT_EQ(copy, source);

  // The whole image, and a crop clamped to the image, through the resize kernel.
  std::vector<uint8_t> work(16 * 16), expected(16 * 12 * 3), resized(16 * 12 * 3);
  ASSERT_EQ(ResizeBilinearRgb(work.data(), 256, source.data(), 40, 30, 120, expected.data(), 16, 12, 48), 0);
  EXPECT_EQ(ResizeRgb24Image(nullptr, source.data(), 40, 30, resized.data(), 16, 12), kSegOk);
  EXPECT_EQ(resized, expected);

  // Right and bottom are exclusive here, unlike in the rectangles drawn by SegHandleSetFaceRects:
  // bottom 20 ends at row 19, and right 99 is clamped to 40.
  const FaceRect crop = {10, -4, 99, 20};  // columns 10..39, rows 0..19
  // The same crop by hand: 10 columns of 3 bytes give the offset 30, and 40 - 10 = 30 columns by
  // 20 rows remain. The row step stays 120, that of the full image.
  ASSERT_EQ(ResizeBilinearRgb(work.data(), 256, source.data() + 30, 30, 20, 120, expected.data(), 16, 12, 48), 0);
  const ImageDescriptor smaller = Rgb(resized, 16, 12, 0);
  EXPECT_EQ(CropResizeRgb24Image(nullptr, &src, &smaller, &crop), kSegOk);
  EXPECT_EQ(resized, expected);
}

TEST(SegImages, CropResizeFailures) {
  const testsupport::BlockManager m;
  std::vector<uint8_t> source = Ramp(8 * 8 * 3), target(4 * 4 * 3);
  ImageDescriptor src = Rgb(source, 8, 8, 24);
  const ImageDescriptor dst = Rgb(target, 4, 4, 12);
  // Going from 8 x 8 to 4 x 4 needs the resize kernel, whose working memory comes from the
  // manager, so its first allocation is the one to fail.
  NuMemTestFailNth(m.get(), 1);
  EXPECT_EQ(CropResizeRgb24Image(m.get(), &src, &dst, nullptr), kSegNoMemory);
  EXPECT_EQ(ResizeRgb24Image(nullptr, nullptr, 8, 8, target.data(), 4, 4), kSegBadArgument);
  // An empty crop has its own code, -2, distinct from the one for bad arguments.
  const FaceRect outside = {20, 20, 30, 30};  // nothing left after clamping
  EXPECT_EQ(CropResizeRgb24Image(nullptr, &src, &dst, &outside), -2);
  src.format = kPixelFormatGray;
  EXPECT_EQ(CropResizeRgb24Image(nullptr, &src, &dst, nullptr), kSegBadArgument);
  EXPECT_EQ(m.inUse(), 0u);
}

TEST(SegVersion, RecordAndNull) {
  GetSegNetVersion(nullptr);
  ModuleVersion v{};
  GetSegNetVersion(&v);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 50);
  EXPECT_EQ(v.build, 120213003);
  EXPECT_EQ(v.revision, 1);
  EXPECT_STREQ(v.versionText, "Veltrum_Draquin_2.50.120213003.1 (Aug  6 2019 10:55:05)");
  EXPECT_STREQ(v.buildDate, "08/06/2019");
  // Stops the test here on null, because building a std::string from a null pointer is undefined.
  ASSERT_NE(v.legalNotice, nullptr);
  EXPECT_NE(std::string(v.legalNotice).find("Apache License"), std::string::npos);
}

// One row per built-in model. modelId also serves as the creation id, so both agree on side; an
// empty inName1 means the network takes the image only.
struct BuiltInSetup {
  int32_t modelId;
  SegSetupFn (*getter)();
  SegSetupFn setup;
  int32_t side;
  const char* inName1;
  const char* outName;
};

const BuiltInSetup kBuiltInSetups[] = {
    {3, GetSegNetSetupMaskGuided, SegNetSetupMaskGuided, 112, "premask", "topout"},
    {4, GetSegNetSetup192, SegNetSetup192, 192, "", "rftopout"},
    {5, GetSegNetSetup288, SegNetSetup288, 288, "", "topout"},
};

TEST(SegNetSetups, MakeOneNetworkSetThatDestroyReleases) {
  for (const BuiltInSetup& b : kBuiltInSetups) {
    EXPECT_EQ(b.getter(), b.setup);
    EXPECT_EQ(b.setup(nullptr), kSegBadArgument);
    const int32_t users = GpuRuntimeUserCount();
    SegHandle* h = nullptr;
    // The setup builds its network during creation, so this needs a working OpenCL device.
    ASSERT_EQ(SegHandleCreate(nullptr, b.modelId, b.getter(), &h), kSegOk) << b.modelId;
    EXPECT_EQ(h->modelId, b.modelId);
    EXPECT_EQ(h->width, b.side);
    EXPECT_EQ(h->height, b.side);
    EXPECT_STREQ(h->inName0, "data");
    EXPECT_STREQ(h->inName1, b.inName1);
    EXPECT_STREQ(h->outName, b.outName);
    ASSERT_NE(h->netSet, nullptr);
    EXPECT_NE(h->netSet[0], nullptr);
    // The built-in models run in a single stage and leave the second network set unused.
    EXPECT_EQ(h->netSet2, nullptr);
    // Each handle's network set counts as one user of the runtime, and destroying the handle must
    // give that user back.
    EXPECT_EQ(GpuRuntimeUserCount(), users + 1);
    SegHandleDestroy(&h);
    EXPECT_EQ(GpuRuntimeUserCount(), users);
  }
}

}  // namespace
