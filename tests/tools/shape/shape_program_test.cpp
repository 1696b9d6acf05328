// quorvel-shape: exit codes, what it tells the user, and the resource it
// makes, which the library decodes back into the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interface/image_planes.h"
#include "interface/shape_resource.h"
#include "support/photo_fixtures.h"
#include "support/program_run.h"

namespace {

// Runs quorvel-shape as a separate process on pictures made in memory. The good path goes full
// circle: a gray picture is written as PNG, turned into a resource, decoded by the library and
// compared value by value. The other test checks refusals and help by exit code and by a telling
// part of the message.
testsupport::ProgramRun RunShape(const std::string& arguments) {
  return testsupport::RunProgram(std::string(QV_SHAPE_PROGRAM) + " " + arguments);
}

// A gray star-like picture: every level from 0 to 255 shows up.
photo::RgbImage ShapePicture(int side) {
  photo::RgbImage picture;
  picture.width = picture.height = side;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Wraps around at 256, so neighbours differ and a shifted or swapped row would show: in row
      // 0, x = 36 gives 252 and x = 37 gives 3.
      const uint8_t v = static_cast<uint8_t>((x * 7 + y * 3) % 256);
      picture.rgb.insert(picture.rgb.end(), {v, v, v});
    }
  }
  return picture;
}

TEST(ShapeProgram, MakesAResourceTheLibraryDecodes) {
  const std::string png = ::testing::TempDir() + "shape.png";
  const std::string res = ::testing::TempDir() + "shape.res";
  const photo::RgbImage picture = ShapePicture(142);
  phototest::WriteFile(png, phototest::EncodeRgbPng(picture));
  const testsupport::ProgramRun run = RunShape(png + " " + res);
  ASSERT_EQ(run.exitCode, 0) << run;
  const phototest::Bytes resource = phototest::ReadFile(res);
  ASSERT_EQ(resource.size(), kShapeResourceBytes);
  ImageDescriptor shape{};
  ASSERT_EQ(LoadShapeResource(resource.data(), static_cast<uint32_t>(resource.size()), &shape), 0);
  // The decoded plane has one byte per pixel and the picture three equal ones, hence the step of
  // 3.
  for (size_t i = 0; i < kShapeResourceBytes; ++i) ASSERT_EQ(shape.plane[0][i], picture.rgb[i * 3]) << i;
  FreeImagePlanes(&shape);
}

TEST(ShapeProgram, ReportsUsageAndInputErrors) {
  const std::string png = ::testing::TempDir() + "wrong_size.png";
  // A readable PNG whose only flaw is its size. Naming it as its own output must still report the
  // replacement rather than the size.
  phototest::WriteFile(png, phototest::EncodeRgbPng(ShapePicture(100)));
  const std::string out = ::testing::TempDir() + "unused.res";
  const struct {
    std::string arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"", 2, "usage: quorvel-shape"},
      {png, 2, "usage: quorvel-shape"},
      {"--frobnicate " + png + " " + out, 2, "unknown option"},
      {png + " " + out, 1, "142 x 142"},
      {"/nonexistent/shape.png " + out, 1, "/nonexistent/shape.png"},
      {png + " " + png, 1, "may not replace"},
      {"--help", 0, "142 x 142"},
  };
  for (const auto& c : cases) {
    const testsupport::ProgramRun run = RunShape(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
