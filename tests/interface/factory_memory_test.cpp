// The factories and the descramblers when the heap cannot supply an object:
// a code, never an exception or a half-made object.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "interface/algorithm_modules.h"
#include "interface/bokeh_image_algorithm.h"
#include "interface/descrambler.h"
#include "interface/shape_resource.h"
#include "quorvel/quorvel.h"

namespace {

std::atomic<int> g_failNextNothrowNew{0};

}  // namespace

// The objects are made with the non-throwing new; this one can be told to
// fail once. Its other calls take the ordinary new, so that the ordinary
// delete (and a sanitizer's bookkeeping) matches them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNextNothrowNew.exchange(0) != 0) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(FactoriesWithoutMemory, GiveFourAndLeaveTheSlot) {
  quorvel::ImageAlgorithm* image = reinterpret_cast<quorvel::ImageAlgorithm*>(0x20);
  g_failNextNothrowNew = 1;
  EXPECT_EQ(Create_Quorvel_Image_Algorithm(0, &image), 4);
  EXPECT_EQ(image, reinterpret_cast<quorvel::ImageAlgorithm*>(0x20));
  quorvel::VideoAlgorithm* video = nullptr;
  g_failNextNothrowNew = 1;
  EXPECT_EQ(Create_Quorvel_Video_Algorithm(0, &video), 4);
  EXPECT_EQ(video, nullptr);
  // And with memory, one reference each.
  ASSERT_EQ(Create_Quorvel_Image_Algorithm(0, &image), 0);
  ASSERT_EQ(Create_Quorvel_Video_Algorithm(0, &video), 0);
  EXPECT_EQ(image->Release(), 0);
  EXPECT_EQ(video->Release(), 0);
}

TEST(FactoriesWithoutMemory, DescramblerGivesMinusOne) {
  Descrambler* d = nullptr;
  for (int32_t type : {0, 1}) {
    g_failNextNothrowNew = 1;
    EXPECT_EQ(CreateDescrambler(type, &d), -1) << type;
    EXPECT_EQ(d, nullptr);
  }
}

TEST(FactoriesWithoutMemory, LoadResourceWithoutADescrambler) {
  BokehImageAlgorithm object(&RealAlgorithmModules());
  const std::vector<uint8_t> resource(kShapeResourceBytes, 7);
  g_failNextNothrowNew = 1;
  EXPECT_EQ(object.LoadResource(resource.data(), kShapeResourceBytes), -1);
  EXPECT_EQ(object.shapePending, 0);
  EXPECT_EQ(object.shapeLoaded, 0);
  EXPECT_EQ(object.LoadResource(resource.data(), kShapeResourceBytes), 0);
  EXPECT_EQ(object.shapePending, 1);
}

}  // namespace
