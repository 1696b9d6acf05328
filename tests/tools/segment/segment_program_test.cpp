// quorvel-segment: exit codes, and the mask it writes for a photograph.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/selfie_reference.h"

namespace {

// The program runs PoCL in a process of its own; under the sanitizers the
// driver's own allocations are not ours to report.
int RunSegment(const std::string& arguments) {
  const std::string command = "ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0 " +
                              std::string(QV_SEGMENT_PROGRAM) + " " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SegmentProgram, ReportsUsageAndInputErrors) {
  const std::string photo = testsupport::FixturePath("astronaut.png");
  const std::string out = ::testing::TempDir() + "/segment_program_unused.png";
  const struct {
    std::string arguments;
    int exitCode;
  } kCases[] = {
      {"", 2},
      {photo, 2},
      {photo + " " + out + " extra", 2},
      {"--model 6 " + photo + " " + out, 2},
      {photo + " " + out + " --model", 2},
      {"--frobnicate " + photo + " " + out, 2},
      {"/nonexistent/photo.png " + out, 1},
      {testsupport::SelfieModelPath() + " " + out, 1},  // neither PNG nor JPEG
      {testsupport::FixturePath("PROVENANCE.md") + ".png " + out, 1},
  };
  for (const auto& c : kCases) EXPECT_EQ(RunSegment(c.arguments), c.exitCode) << c.arguments;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The mask of the astronaut, at the photograph's size, shows the person the
// source model finds at its native 256.
TEST(SegmentProgram, WritesTheMaskAtThePhotographsSize) {
  const std::string file = "astronaut.png";
  const std::string out = ::testing::TempDir() + "/segment_program_astronaut.png";
  ASSERT_EQ(RunSegment("--model 5 " + testsupport::FixturePath(file) + " " + out), 0);
  const testsupport::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath(file));
  const testsupport::RgbImage mask = testsupport::LoadPhoto(out);
  ASSERT_EQ(mask.width, photo.width);
  ASSERT_EQ(mask.height, photo.height);
  const testsupport::RgbImage small = testsupport::ResizeArea(mask, 288, 288);
  testsupport::PixelMap written{288, std::vector<float>(288 * 288)};
  for (size_t i = 0; i < written.values.size(); ++i) written.values[i] = small.rgb[i * 3] / 255.0f;
  const double iou = testsupport::MaskIoU(written, testsupport::SourceModelMasks(photo, 5).native);
  std::printf("quorvel-segment on %s: IoU against the source model at 256: %.4f\n", file.c_str(), iou);
  EXPECT_GE(iou, 0.85);
  std::filesystem::remove(out);
}

}  // namespace
