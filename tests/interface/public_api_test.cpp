// The library as a host sees it: libquorvel.so through its public headers
// only, on real photographs and a short video.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame_measures.h"
#include "quorvel/quorvel.h"
#include "raw_slots.h"
#include "support/photo.h"
#include "tools/photo/photo_yuv.h"

namespace {

using quorvel::AlgorithmParam;
using quorvel::FaceInput;
using quorvel::FrameInput;
using quorvel::ImageAlgorithm;
using quorvel::ImageDescriptor;
using quorvel::VideoAlgorithm;

// A photograph as the NV21 frame a camera hands over.
struct CameraFrame {
  photo::Yuv420Image yuv;
  ImageDescriptor desc{};
  explicit CameraFrame(const photo::RgbImage& picture)
      : yuv(photo::RgbToYuv420(photo::EvenSides(picture), photo::Yuv420Layout::kNv21)) {
    Point();
  }
  explicit CameraFrame(const char* file) : CameraFrame(testsupport::LoadPhoto(testsupport::FixturePath(file))) {}
  CameraFrame(const CameraFrame& other) : yuv(other.yuv) { Point(); }
  CameraFrame& operator=(const CameraFrame&) = delete;
  void Point() {
    desc.format = quorvel::kPixelFormatNv21;
    desc.width = yuv.width;
    desc.height = yuv.height;
    desc.plane[0] = yuv.y.data();
    desc.plane[1] = yuv.chroma.data();
    desc.pitch[0] = desc.pitch[1] = yuv.width;
  }
};

struct ImageObject {
  ImageAlgorithm* p = nullptr;
  ImageObject() { EXPECT_EQ(Create_Quorvel_Image_Algorithm(0, &p), 0); }
  ~ImageObject() {
    if (p) {
      p->Uninit();
      EXPECT_EQ(p->Release(), 0);
    }
  }
};

int option = 0;

AlgorithmParam Refocus(float strength) {
  AlgorithmParam param{};
  param.paramType = quorvel::kParamRefocus;
  param.strength = strength;
  return param;
}

TEST(PublicFactories, RefuseAndCount) {
  ImageAlgorithm* image = reinterpret_cast<ImageAlgorithm*>(0x10);
  EXPECT_EQ(Create_Quorvel_Image_Algorithm(1, &image), 2);
  EXPECT_EQ(image, reinterpret_cast<ImageAlgorithm*>(0x10));
  EXPECT_EQ(Create_Quorvel_Image_Algorithm(0, nullptr), 2);
  VideoAlgorithm* video = nullptr;
  EXPECT_EQ(Create_Quorvel_Video_Algorithm(7, &video), 2);
  EXPECT_EQ(video, nullptr);
  EXPECT_EQ(Create_Quorvel_Video_Algorithm(0, nullptr), 2);

  ASSERT_EQ(Create_Quorvel_Image_Algorithm(0, &image), 0);
  ASSERT_EQ(Create_Quorvel_Video_Algorithm(0, &video), 0);
  // A fresh object holds one reference; slot 2 adds one, slot 3 drops one.
  EXPECT_EQ(CallSlot<int32_t>(image, 2), 2);
  EXPECT_EQ(CallSlot<int32_t>(image, 3), 1);
  EXPECT_EQ(CallSlot<int32_t>(image, 12), 1);  // GetObjectKind after the object's own InitEx, ProcessEx
  EXPECT_EQ(CallSlot<int32_t>(video, 11), 1);
  EXPECT_EQ(CallSlot<const quorvel::ModuleVersion*>(image, 6)->build, 12021);
  EXPECT_STREQ(video->GetVersion()->buildDate, "02/17/2020");
  // Both reach the object through any thread's count.
  EXPECT_EQ(video->AddRef(), 2);
  EXPECT_EQ(video->Release(), 1);
  EXPECT_EQ(image->Release(), 0);
  EXPECT_EQ(video->Release(), 0);
}

TEST(PublicStill, BlursTheBackgroundAroundDetectedAndGivenFaces) {
  ImageObject object;
  ASSERT_EQ(object.p->Init(&option, 3), 0);
  const AlgorithmParam param = Refocus(1.0f);
  ASSERT_EQ(object.p->SetParam(&param), 0);
  const CameraFrame src("astronaut.png");
  const int w = src.yuv.width;
  // The face as the detector reports it, and the flag and wall behind.
  const Box face{196, 103, 252, 159}, flag{5, 5, 80, 220}, wall{330, 10, 500, 150};

  CameraFrame detected(src);
  FrameInput frame{quorvel::kOrientUpright, nullptr};
  ASSERT_EQ(object.p->Process(&src.desc, quorvel::kFrameFlagStill, &frame, &detected.desc), 0);
  EXPECT_LT(MeanChange(detected.yuv.y, src.yuv.y, w, face), 3.0);
  EXPECT_LT(DetailEnergy(detected.yuv.y, w, flag), 0.5 * DetailEnergy(src.yuv.y, w, flag));
  EXPECT_LT(DetailEnergy(detected.yuv.y, w, wall), 0.5 * DetailEnergy(src.yuv.y, w, wall));

  // The same face given by the host gives the same picture.
  CameraFrame given(src);
  FaceInput faces{};
  faces.count = 1;
  faces.orient[0] = quorvel::kOrientUpright;
  faces.rect[0] = quorvel::FaceRect{176, 83, 272, 179};
  frame.faces = &faces;
  ASSERT_EQ(object.p->Process(&src.desc, quorvel::kFrameFlagStill, &frame, &given.desc), 0);
  EXPECT_LT(MeanChange(given.yuv.y, detected.yuv.y, w, Box{0, 0, w, src.yuv.height}), 1.0);

  // In place: the same result through the object's work image.
  CameraFrame inPlace(src);
  ASSERT_EQ(object.p->Process(&inPlace.desc, quorvel::kFrameFlagStill, &frame, &inPlace.desc), 0);
  EXPECT_EQ(inPlace.yuv.y, given.yuv.y);
  EXPECT_EQ(inPlace.yuv.chroma, given.yuv.chroma);
}

TEST(PublicStill, NoFaceNoChange) {
  ImageObject object;
  ASSERT_EQ(object.p->Init(&option, 1), 0);
  const AlgorithmParam param = Refocus(1.0f);
  ASSERT_EQ(object.p->SetParam(&param), 0);
  const CameraFrame src("coffee.png");
  CameraFrame dst(src);
  std::fill(dst.yuv.y.begin(), dst.yuv.y.end(), uint8_t{0});
  FrameInput frame{quorvel::kOrientUpright, nullptr};
  ASSERT_EQ(object.p->Process(&src.desc, quorvel::kFrameFlagStill, &frame, &dst.desc), 0);
  EXPECT_EQ(dst.yuv.y, src.yuv.y);
  EXPECT_EQ(dst.yuv.chroma, src.yuv.chroma);
}

TEST(PublicVideo, ShiftedCropsOfAPhotograph) {
  const photo::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png"));
  VideoAlgorithm* video = nullptr;
  ASSERT_EQ(Create_Quorvel_Video_Algorithm(0, &video), 0);
  ASSERT_EQ(video->Init(&option, 0), 0);
  const AlgorithmParam param = Refocus(1.0f);
  ASSERT_EQ(video->SetParam(&param), 0);
  FrameInput frame{quorvel::kOrientUpright, nullptr};
  int blurred = 0;
  const int kFrames = 24;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    photo::RgbImage crop;
    crop.width = 384;
    crop.height = 384;
    for (int y = 0; y < 384; ++y) {
      const uint8_t* row = &photo.rgb[(static_cast<size_t>(40 + y + i / 2) * photo.width + 20 + i) * 3];
      crop.rgb.insert(crop.rgb.end(), row, row + 384 * 3);
    }
    const CameraFrame src(crop);
    CameraFrame dst(src);
    ASSERT_EQ(video->Process(&src.desc, quorvel::kFrameFlagPreview, &frame, &dst.desc), 0) << i;
    // The flag at the left, behind the person.
    const Box flag{2, 2, 40, 150};
    if (DetailEnergy(dst.yuv.y, 384, flag) < 0.6 * DetailEnergy(src.yuv.y, 384, flag)) ++blurred;
    // Frames come as a camera sends them, 30 a second; the worker segments
    // every sixth in the background.
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(33);
  }
  // The worker's first mask comes after its first six frames; from then on
  // every frame is blurred.
  EXPECT_GE(blurred, kFrames / 2);
  EXPECT_EQ(video->Uninit(), 0);
  EXPECT_EQ(video->Release(), 0);
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kInitCycles = 60;  // the leak checker watches these
// The sanitizers hold freed blocks in quarantine, so the resident size grows
// without a leak; their leak checker does the counting there.
constexpr bool kResidentSizeShowsLeaks = false;
#else
constexpr int kInitCycles = 1000;
constexpr bool kResidentSizeShowsLeaks = true;
#endif

TEST(PublicStill, InitAndUninitAgainAndAgainKeepTheMemory) {
  // A second object keeps the process-wide OpenCL block alive, as a camera
  // host that holds a preview object would.
  ImageObject keeper, object;
  ASSERT_EQ(keeper.p->Init(&option, 1), 0);
  const int warmUp = kInitCycles / 5;
  long before = 0;
  for (int i = 0; i < kInitCycles; ++i) {
    if (i == warmUp) before = ResidentKilobytes();
    ASSERT_EQ(object.p->Init(&option, 1 + i % 4), 0) << i;
    ASSERT_EQ(object.p->Uninit(), 0);
  }
  const long growth = ResidentKilobytes() - before;
  RecordProperty("resident_growth_kb", static_cast<int>(growth));
  // Allocator pages settle in the first cycles; a leak of even a few
  // kilobytes a cycle would not stay under this.
  if (kResidentSizeShowsLeaks) {
    EXPECT_LT(growth, 4096) << "kB after " << kInitCycles - warmUp << " cycles";
  }
}

TEST(PublicStill, HostileDescriptorsGetACode) {
  ImageObject object;
  ASSERT_EQ(object.p->Init(&option, 1), 0);
  const AlgorithmParam param = Refocus(0.8f);
  ASSERT_EQ(object.p->SetParam(&param), 0);
  std::mt19937 rng(424242);
  const uint32_t formats[] = {0x802, 0x801, 0x601, 0x605, 0x501, 0x701, 0x201, 0, 0xFFFFFFFF};
  std::vector<uint8_t> pool(1 << 20, 128);
  FaceInput faces{};
  faces.count = 1;
  faces.rect[0] = quorvel::FaceRect{8, 8, 40, 40};
  faces.orient[0] = 1;
  int reachedEngine = 0;
  for (int round = 0; round < 300; ++round) {
    // Sides, pitches and planes that stay inside the pool when they are what
    // they say, or are plainly wrong.
    auto side = [&] { return static_cast<int32_t>(rng() % 5 == 0 ? static_cast<int32_t>(rng()) : 2 + rng() % 160); };
    ImageDescriptor src{}, dst{};
    src.format = formats[rng() % 9];
    src.width = side();
    src.height = side();
    dst = src;
    for (int p = 0; p < 4; ++p) {
      src.pitch[p] = static_cast<int32_t>(rng() % 4 == 0 ? rng() % 64 : 400 + rng() % 64);
      dst.pitch[p] = static_cast<int32_t>(rng() % 4 == 0 ? rng() % 64 : 400 + rng() % 64);
      src.plane[p] = rng() % 8 == 0 ? nullptr : pool.data() + (p * 200000);
      dst.plane[p] = rng() % 8 == 0 ? nullptr : pool.data() + 800000 + p * 50000;
    }
    if (rng() % 4 == 0) dst.width = src.width / 2;
    if (rng() % 4 == 0) dst.format = formats[rng() % 9];
    // Only descriptors that fit the pool may reach pixels at all.
    const bool fits = src.width > 0 && src.height > 0 && src.width <= 160 && src.height <= 160 &&
                      static_cast<int64_t>(src.pitch[0]) * src.height <= 200000;
    if (!fits) {
      src.plane[0] = nullptr;
    }
    FrameInput frame{1 + static_cast<int32_t>(rng() % 4), rng() % 2 ? &faces : nullptr};
    const int32_t r = object.p->Process(&src, rng() % 3, &frame, &dst);
    const bool known =
        src.format == 0x802 || src.format == 0x801 || src.format == 0x601 || src.format == 0x605 || src.format == 0x501;
    if (!known) {
      EXPECT_EQ(r, 3) << round;
    } else if (!src.plane[0] || dst.width != src.width || dst.format != src.format) {
      EXPECT_EQ(r, 2) << round;
    }
    if (r == 0) ++reachedEngine;
  }
  RecordProperty("processed", reachedEngine);
}

}  // namespace
