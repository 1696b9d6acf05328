// quorvel-segment: exit codes, and the mask it writes for a photograph.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "support/selfie_reference.h"

namespace {

// The program runs PoCL in a process of its own; under the sanitizers the
// driver's own allocations are not ours to report.
testsupport::ProgramRun RunSegment(const std::string& arguments) {
  return testsupport::RunProgram("ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0 " +
                                 std::string(QV_SEGMENT_PROGRAM) + " " + arguments);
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
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunSegment(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The mask of the astronaut, at the photograph's size, shows the person the
// source model finds at its native 256.
TEST(SegmentProgram, WritesTheMaskAtThePhotographsSize) {
  const std::string file = "astronaut.png";
  const std::string out = ::testing::TempDir() + "/segment_program_astronaut.png";
  const testsupport::ProgramRun run = RunSegment("--model 5 " + testsupport::FixturePath(file) + " " + out);
  ASSERT_EQ(run.exitCode, 0) << run;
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
