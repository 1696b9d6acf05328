// The still-image face detector through its interface: the argument and
// format checks, and memory (creation and detection without it, the built-in
// networks in the still-image object's 20 MiB block).
#include "face/detector/face_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "face/face_images.h"
#include "ssd_stub_net.h"
#include "support/block_manager.h"

namespace {

using facetest::FaceAt;
using facetest::FaceImage;
using facetest::StubNets;

// Checks the detector's outer contract: which arguments are refused with 2, what running out of
// memory with 4 leaves behind, and what is written to the caller in each case. DetectorArguments
// makes one detector per test on networks that report one face in the middle of each window, so a
// successful call has a known outcome. The creation tests build their own detectors, and the last
// ones use the built-in networks in a larger block. Failures are injected by numbering the
// allocation that is to fail, and the block manager's count must return to zero once the detectors
// are destroyed.
constexpr uint32_t kAcceptedFormats[] = {0x201, 0x204, 0x302, 0x305, 0x501, 0x601, 0x605, 0x701, 0x801, 0x802, 0xC02};

// A detector on networks that find one upright face in every window.
class DetectorArguments : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FaceDetectorCreateWith(mgr_.get(), &h_, 16, 10, nets_.net128.data(), nets_.net256.data()), 0);
  }
  void TearDown() override {
    FaceDetectorDestroy(mgr_.get(), h_);
    EXPECT_EQ(mgr_.inUse(), 0u);
  }

  testsupport::BlockManager mgr_{8u << 20};
  // The box covers the middle half of the window at score 0.9, so any picture, even a flat gray
  // one, gives a face.
  StubNets nets_{{FaceAt(0.25f, 0.25f, 0.5f, 0.5f, 1, 0.9f)}};
  FaceDetector* h_ = nullptr;
};

TEST(FaceDetectorCreate, RefusesBadArgumentsWithoutWritingTheHandle) {
  testsupport::BlockManager mm;
  const StubNets nets({FaceAt(0.25f, 0.25f, 0.5f, 0.5f, 1, 0.9f)});
  struct Case {
    int32_t sizeParam, maxFaces;
    bool nullOut;
    int32_t result;
  };
  // Both ends of the accepted size range, 1 and 50, stand next to the first values outside it, 0
  // and 51. The smallest accepted maxFaces is 1.
  const Case cases[] = {{16, 0, false, 2},  {16, -3, false, 2}, {16, 10, true, 2}, {0, 10, false, 2},
                        {51, 10, false, 2}, {1, 1, false, 0},   {50, 10, false, 0}};
  for (const Case& c : cases) {
    // An address that is neither null nor a detector, used only for comparison and never
    // dereferenced. It shows a write of null as well as a write of a real handle.
    auto* sentinel = reinterpret_cast<FaceDetector*>(&mm);
    FaceDetector* h = sentinel;
    EXPECT_EQ(FaceDetectorCreateWith(mm.get(), c.nullOut ? nullptr : &h, c.sizeParam, c.maxFaces, nets.net128.data(),
                                     nets.net256.data()),
              c.result);
    if (c.result != 0) {
      EXPECT_EQ(h, sentinel);
      EXPECT_EQ(mm.inUse(), 0u);
      continue;
    }
    ASSERT_NE(h, sentinel);
    EXPECT_EQ(h->maxFaces, c.maxFaces);
    EXPECT_EQ(h->result->count, 0);
    // One block of maxFaces * 24 bytes: orientations, rectangles, confidences, all zero.
    const auto* block = reinterpret_cast<const uint8_t*>(h->result->orient);
    // Four bytes of orientation per face come first, then 16 of rectangle, then four of
    // confidence. For 10 faces the rectangles start at byte 40, the confidences at 200, and the
    // block ends at 240.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(h->result->rects), block + 4 * c.maxFaces);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(h->result->confidence), block + 20 * c.maxFaces);
    EXPECT_TRUE(std::all_of(block, block + 24 * c.maxFaces, [](uint8_t b) { return b == 0; }));
    FaceDetectorDestroy(mm.get(), h);
    EXPECT_EQ(mm.inUse(), 0u);
  }
  // Destroying a null handle has to be harmless, as teardown code may hold one.
  FaceDetectorDestroy(mm.get(), nullptr);
}

TEST(FaceDetectorCreate, NetworksWithoutTheirOutputsAreRefused) {
  testsupport::BlockManager mm;
  const StubNets good({FaceAt(0.25f, 0.25f, 0.5f, 0.5f, 1, 0.9f)});
  // The 128 stand-in has its outputs where the 256 network's belong.
  FaceDetector* h = nullptr;
  EXPECT_EQ(FaceDetectorCreateWith(mm.get(), &h, 16, 10, good.net256.data(), good.net256.data()), 2);
  EXPECT_EQ(h, nullptr);
  // Only the first five values of the description are kept, while the weights stay whole, so the
  // refusal comes from the description. The vector must outlive cut, which holds just a pointer
  // into it.
  std::vector<float> broken(good.net128.data().description, good.net128.data().description + 5);
  const SsdNetData cut = {broken.data(), 5, good.net128.data().weights, good.net128.data().weightCount};
  EXPECT_EQ(FaceDetectorCreateWith(mm.get(), &h, 16, 10, cut, good.net256.data()), 2);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST_F(DetectorArguments, EveryCheckInItsOrder) {
  FaceImage gray(0x701, 64, 64);
  gray.Fill(100);
  // The arrays have 101 entries so that the lists of 100 and of 101 both point at real memory and
  // differ only in the count being tested.
  FaceRect rects[101] = {};
  int32_t orients[101] = {};
  const FaceHintList hundred = {100, rects, orients};
  const FaceHintList tooMany = {101, rects, orients};
  const FaceHintList negative = {-4, nullptr, nullptr};
  const FaceHintList withoutRects = {1, nullptr, orients};
  const FaceHintList withoutOrients = {1, rects, nullptr};
  struct Case {
    const char* what;
    const ImageDescriptor* image;
    bool nullHandle, nullOut;
    uint32_t code;
    const FaceHintList* regions;
    const FaceHintList* known;
    int32_t result;
  };
  // 48 is the smallest accepted side, so each of the first two pictures is one pixel short on one
  // side only. The last is 49 wide to pass that limit and be refused for its odd width alone.
  FaceImage w47(0x701, 47, 48), h47(0x701, 48, 47), small(0x701, 48, 48), yuyvOdd(0x501, 49, 48);
  FaceImage noFormat(0x303, 64, 64), uyvy(0x503, 64, 64);
  // Each refused row breaks one rule and keeps the other arguments valid, so its result can be
  // traced to that rule.
  const Case cases[] = {
      {"a null image", nullptr, false, false, 4, nullptr, nullptr, 2},
      {"a null handle", gray.desc(), true, false, 4, nullptr, nullptr, 2},
      {"a null out", gray.desc(), false, true, 4, nullptr, nullptr, 2},
      {"format 0x303", noFormat.desc(), false, false, 4, nullptr, nullptr, 2},
      {"format 0x503", uyvy.desc(), false, false, 4, nullptr, nullptr, 2},
      {"width 47", w47.desc(), false, false, 4, nullptr, nullptr, 2},
      {"height 47", h47.desc(), false, false, 4, nullptr, nullptr, 2},
      {"48 by 48", small.desc(), false, false, 4, nullptr, nullptr, 0},
      {"code 8", gray.desc(), false, false, 8, nullptr, nullptr, 0},
      {"code 9", gray.desc(), false, false, 9, nullptr, nullptr, 2},
      {"100 known faces", gray.desc(), false, false, 4, nullptr, &hundred, 0},
      {"101 known faces", gray.desc(), false, false, 4, nullptr, &tooMany, 2},
      {"100 search regions", gray.desc(), false, false, 4, &hundred, nullptr, 0},
      {"101 search regions", gray.desc(), false, false, 4, &tooMany, nullptr, 2},
      {"a negative count is an empty list", gray.desc(), false, false, 4, &negative, &negative, 0},
      {"a hint list without rectangles", gray.desc(), false, false, 4, &withoutRects, nullptr, 2},
      {"a hint list without orientations", gray.desc(), false, false, 4, nullptr, &withoutOrients, 2},
      {"packed 4:2:2 of odd width", yuyvOdd.desc(), false, false, 4, nullptr, nullptr, 2},
  };
  for (const Case& c : cases) {
    FaceDetectResult sentinel{};
    FaceDetectResult* out = &sentinel;
    // A marker no detection here can produce, since the detector holds at most 10 faces. If it
    // survives a refused call, the earlier result was left alone; the row with a null handle is
    // checked on h_ as well.
    h_->result->count = 77;
    const int32_t result = FaceDetectorDetect(mgr_.get(), c.nullHandle ? nullptr : h_, c.code, c.image,
                                              c.nullOut ? nullptr : &out, c.regions, c.known);
    EXPECT_EQ(result, c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(out, &sentinel) << c.what;
      EXPECT_EQ(h_->result->count, 77) << c.what;
    } else {
      // On success the caller gets the handle's own result object and must not free it.
      EXPECT_EQ(out, h_->result) << c.what;
    }
  }
}

TEST_F(DetectorArguments, HintsOfAnySizeStayInBounds) {
  FaceImage gray(0x701, 64, 48);
  gray.Fill(100);
  // The first rectangle is 4294967295 pixels wide, more than a 32-bit signed integer can hold. The
  // others are reversed, empty, or far outside the 64 x 48 picture, and the orientations include
  // -1.
  const FaceRect rects[] = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                            {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
                            {5, 5, 5, 5},
                            {100, 100, 50, 50},
                            {-1000000, 20, -999990, 30}};
  const int32_t orients[] = {1, 2, 3, 4, -1};
  const FaceHintList hints = {5, rects, orients};
  // Runs all four combinations, so the odd rectangles are tried as search regions, as known faces,
  // as both and as neither.
  for (const FaceHintList* regions : {&hints, static_cast<const FaceHintList*>(nullptr)}) {
    for (const FaceHintList* known : {&hints, static_cast<const FaceHintList*>(nullptr)}) {
      FaceDetectResult* out = nullptr;
      ASSERT_EQ(FaceDetectorDetect(mgr_.get(), h_, 4, gray.desc(), &out, regions, known), 0);
      EXPECT_GE(out->count, 0);
      EXPECT_LE(out->count, h_->maxFaces);
    }
  }
}

TEST_F(DetectorArguments, PlanesEachFormatNeeds) {
  for (uint32_t format : kAcceptedFormats) {
    FaceImage image(format, 64, 64);
    image.Fill(128);
    FaceDetectResult* out = nullptr;
    ASSERT_EQ(FaceDetectorDetect(mgr_.get(), h_, 4, image.desc(), &out, nullptr, nullptr), 0) << std::hex << format;
    EXPECT_EQ(out->count, 1);
    // Three planes for the formats with separate chroma planes, two for those with interleaved
    // chroma, one for the rest.
    const int32_t planes = format == 0x601 || format == 0x605 ? 3 : format == 0x801 || format == 0x802 ? 2 : 1;
    for (int32_t p = 0; p < 3; ++p) {
      // A copy of the descriptor shares the pixels, so clearing one pointer leaves the picture
      // intact for the next round. A null plane beyond those the format uses must be accepted.
      ImageDescriptor missing = *image.desc();
      missing.plane[p] = nullptr;
      EXPECT_EQ(FaceDetectorDetect(mgr_.get(), h_, 4, &missing, &out, nullptr, nullptr), p < planes ? 2 : 0)
          << std::hex << format << " plane " << p;
    }
  }
}

TEST_F(DetectorArguments, MemoryRunningOutDuringADetectionIsReported) {
  FaceImage gray(0x701, 200, 100);
  gray.Fill(100);
  // As a search region this gives a 128-pixel window centred at (5, 5), in which the networks' box
  // runs from -27 to 37 and so encloses the same rectangle given as a known face. One list thus
  // exercises both hint paths.
  const FaceRect known = {0, 0, 10, 10};
  const int32_t orient = 1;
  const FaceHintList hints = {1, &known, &orient};
  // Starts at 4 only to enter the loop, which goes on until a detection succeeds; the limit of 100
  // keeps it from running forever.
  int32_t result = 4;
  long n = 1;
  for (; result == 4 && n < 100; ++n) {
    FaceDetector* h = nullptr;
    // A new detector for each round, so the allocations are counted from the same starting state
    // and nothing from a failed detection carries over.
    ASSERT_EQ(FaceDetectorCreateWith(mgr_.get(), &h, 16, 10, nets_.net128.data(), nets_.net256.data()), 0);
    FaceDetectResult* out = nullptr;
    NuMemTestFailNth(mgr_.get(), n);
    result = FaceDetectorDetect(mgr_.get(), h, 4, gray.desc(), &out, &hints, &hints);
    NuMemTestFailNth(mgr_.get(), 0);
    ASSERT_TRUE(result == 0 || result == 4) << n;
    // Unlike a refused argument, running out of memory still hands out the result, so its count
    // has to be usable.
    ASSERT_EQ(out, h->result) << n;
    EXPECT_LE(out->count, 1);
    // The next detection has its memory again.
    EXPECT_EQ(FaceDetectorDetect(mgr_.get(), h, 4, gray.desc(), &out, &hints, nullptr), 0);
    EXPECT_EQ(out->count, 1);
    FaceDetectorDestroy(mgr_.get(), h);
  }
  // The successful round also advances n, so more than 3 means that at least two rounds reported
  // 4.
  EXPECT_GT(n, 3);
  EXPECT_EQ(result, 0);
}

TEST(FaceDetectorCreate, EveryFailedAllocationGivesFourAndLeavesNothing) {
  testsupport::BlockManager mm;
  const StubNets nets({FaceAt(0.25f, 0.25f, 0.5f, 0.5f, 1, 0.9f)});
  int32_t result = 4;
  long n = 1;
  for (; result == 4 && n < 1000; ++n) {
    auto* sentinel = reinterpret_cast<FaceDetector*>(&mm);
    FaceDetector* h = sentinel;
    NuMemTestFailNth(mm.get(), n);
    result = FaceDetectorCreateWith(mm.get(), &h, 16, 10, nets.net128.data(), nets.net256.data());
    NuMemTestFailNth(mm.get(), 0);
    if (result == 4) {
      // Without the handle itself nothing is written; later failures give null.
      EXPECT_EQ(h, n == 1 ? sentinel : nullptr);
      ASSERT_EQ(mm.inUse(), 0u) << "failing allocation " << n;
    } else {
      ASSERT_EQ(result, 0);
      FaceDetectorDestroy(mm.get(), h);
    }
  }
  // Guards against a loop that ends too early: at least 19 different allocations must have failed
  // before creation succeeded.
  EXPECT_GT(n, 20);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(mm.inUse(), 0u);
}

TEST(BuiltInDetector, ABlankPictureHasNoFace) {
  testsupport::BlockManager mm(20u << 20);
  FaceDetector* h = nullptr;
  ASSERT_EQ(FaceDetectorCreate(mm.get(), &h, 0, 16, 10), 0);
  // One detector serves all three levels, so a result left over from an earlier picture would show
  // up too.
  for (uint8_t level : {0, 128, 255}) {
    FaceImage blank(0x802, 640, 480);
    blank.Fill(level);
    FaceDetectResult* out = nullptr;
    EXPECT_EQ(FaceDetectorDetect(mm.get(), h, 5, blank.desc(), &out, nullptr, nullptr), 0);
    ASSERT_EQ(out, h->result);
    EXPECT_EQ(out->count, 0);
  }
  FaceDetectorDestroy(mm.get(), h);
  EXPECT_EQ(mm.inUse(), 0u);
}

// Creation on the built-in networks fails cleanly wherever memory runs out:
// a sample of the allocations, spread over the build of both networks.
TEST(BuiltInDetector, CreationWithoutMemoryLeavesNothing) {
  testsupport::BlockManager mm(20u << 20);
  for (long n : {1L, 2L, 3L, 5L, 8L, 40L, 150L, 400L}) {
    auto* sentinel = reinterpret_cast<FaceDetector*>(&mm);
    FaceDetector* h = sentinel;
    NuMemTestFailNth(mm.get(), n);
    const int32_t result = FaceDetectorCreate(mm.get(), &h, 0, 16, 10);
    NuMemTestFailNth(mm.get(), 0);
    // This also requires creation to make at least 400 allocations. With fewer, the last round
    // would succeed and stop the test here.
    ASSERT_EQ(result, 4) << n;
    EXPECT_EQ(h, n == 1 ? sentinel : nullptr);
    EXPECT_EQ(mm.inUse(), 0u) << n;
  }
  // A block too small for the two networks.
  testsupport::BlockManager tight(4u << 20);
  FaceDetector* h = nullptr;
  EXPECT_EQ(FaceDetectorCreate(tight.get(), &h, 0, 16, 10), 4);
  EXPECT_EQ(tight.inUse(), 0u);
}

}  // namespace
