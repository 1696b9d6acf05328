// The seed corpus of the photo reader's fuzz target stays made of photographs
// the reader takes: every seed, PNG or JPEG, reads as its 8 x 8 picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/photo/photo_files.h"

namespace {

TEST(PhotoSeedCorpus, EverySeedIsReadable) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QV_FUZZ_DIR) + "/corpus/photo")) {
    SCOPED_TRACE(entry.path().filename().string());
    const photo::RgbImage image = photo::LoadPhoto(entry.path().string());
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(image.rgb.size(), 8u * 8u * 3u);
    ++seeds;
  }
  EXPECT_GE(seeds, 10);
}

}  // namespace
