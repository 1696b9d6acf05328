// quorvel-segment: exit codes, what it tells the user, and the mask it writes
// for a photograph.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/photo_fixtures.h"
#include "support/program_run.h"
#include "support/selfie_reference.h"

namespace {

// Runs quorvel-segment as a separate process and judges it by its exit code, its printed text and
// the file it writes. The tests of refusals take OpenCL away through the environment, so a run
// that got as far as the network would give itself away by its message. The remaining tests run
// the network and compare masks, once between a sideways and an upright copy of a photograph and
// once against the source model. An empty environment argument adds no setting of the test's own.
testsupport::ProgramRun RunSegment(const std::string& arguments, const std::string& environment = "") {
  return testsupport::RunOpenClProgram(QV_SEGMENT_PROGRAM, arguments, environment);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Without an OpenCL platform: whatever is refused here is refused before the
// network would be set up.
const char kNoOpenCl[] = "OCL_ICD_VENDORS=/nonexistent-opencl-vendors";

TEST(SegmentProgram, ReportsUsageAndInputErrors) {
  const std::string photo = testsupport::FixturePath("astronaut.png");
  const std::string out = ::testing::TempDir() + "/segment_program_unused.png";
  // Exit code 2 marks a wrong command line, 1 an input that cannot be read as a photograph. The
  // model number is tried in both spellings, as a separate word and after an equals sign, and also
  // with its value left out.
  const struct {
    std::string arguments;
    int exitCode;
  } kCases[] = {
      {"", 2},
      {photo, 2},
      {photo + " " + out + " extra", 2},
      {"--model 6 " + photo + " " + out, 2},
      {"--model=6 " + photo + " " + out, 2},
      {"--model= " + photo + " " + out, 2},
      {photo + " " + out + " --model", 2},
      {"--frobnicate " + photo + " " + out, 2},
      {"/nonexistent/photo.png " + out, 1},
      {testsupport::SelfieModelPath() + " " + out, 1},  // neither PNG nor JPEG
      {testsupport::FixturePath("PROVENANCE.md") + ".png " + out, 1},
  };
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunSegment(c.arguments, kNoOpenCl);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
    // With this environment a complete run prints "no OpenCL platform is installed", so the
    // missing word proves that the program stopped earlier.
    EXPECT_FALSE(Contains(run.output, "OpenCL")) << c.arguments << "\n" << run;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(SegmentProgram, HelpGoesToStandardOutputAndNamesTheModels) {
  // The last entry shows that help is also given after another valid option, without asking for IN
  // and OUT.
  for (const char* option : {"--help", "-h", "--model 4 --help"}) {
    SCOPED_TRACE(option);
    const testsupport::ProgramRun run = RunSegment(option, kNoOpenCl);
    EXPECT_EQ(run.exitCode, 0) << run;
    for (const char* part : {"usage: quorvel-segment", "--model", "3  fast preview", "4  balanced", "5  best quality",
                             "PNG or JPEG", "POCL_CACHE_DIR"}) {
      EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run;
    }
    // With standard output thrown away nothing may remain; help text sent to the error stream
    // would still show up here.
    EXPECT_EQ(RunSegment(std::string(option) + " >/dev/null", kNoOpenCl).output, "");
  }
}

TEST(SegmentProgram, RefusesWhatItCannotDoBeforeTheNetworkRuns) {
  const std::filesystem::path dir = ::testing::TempDir();
  // Works on a copy, because two cases below name the input as the output and a wrong program
  // would overwrite the fixture.
  const std::string photo = (dir / "photo.png").string();
  std::filesystem::copy_file(testsupport::FixturePath("astronaut.png"), photo);
  phototest::Bytes cut = phototest::ReadFile(testsupport::FixturePath("grace_hopper.jpg"));
  // The first half keeps the opening bytes of a JPEG, so the file is still recognised as one and
  // fails only for its missing data.
  cut.resize(cut.size() / 2);
  const std::string truncated = (dir / "truncated.jpg").string();
  phototest::WriteFile(truncated, cut);
  // The input is named as output in two ways, once with an extra "." folder, so comparing the two
  // path texts would not be enough. The last two fixtures have to be refused for what they claim
  // or lack, with the message shown.
  const struct {
    std::string arguments;
    const char* message;
  } kCases[] = {
      {photo + " " + (dir / "mask.tif").string(), "must end in .png, .jpg or .jpeg"},
      {photo + " " + (dir / "mask").string(), "must end in .png, .jpg or .jpeg"},
      {photo + " /nonexistent/mask.png", "cannot be written"},
      {photo + " " + photo, "is the input photograph"},
      {photo + " " + (dir / "." / "photo.png").string(), "is the input photograph"},
      {truncated + " " + (dir / "mask.png").string(), "truncated or corrupt JPEG"},
      {testsupport::FixturePath("jpeg_header_4g.jpg") + " " + (dir / "mask.png").string(), "truncated or corrupt JPEG"},
      {testsupport::FixturePath("png_header_10g.png") + " " + (dir / "mask.png").string(), "claims 10000000000 pixels"},
  };
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunSegment(c.arguments, kNoOpenCl);
    EXPECT_EQ(run.exitCode, 1) << c.arguments << "\n" << run;
    EXPECT_TRUE(Contains(run.output, c.message)) << c.arguments << "\n" << run;
    EXPECT_FALSE(Contains(run.output, "OpenCL")) << c.arguments << "\n" << run;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "mask.png"));
  // The refused runs must not have removed the photograph they were told to write over.
  EXPECT_TRUE(std::filesystem::exists(photo));
}

TEST(SegmentProgram, ExplainsOpenClFailuresInWords) {
  const std::filesystem::path dir = ::testing::TempDir();
  // A regular file where a folder is needed: nothing can be created beneath it, whatever rights
  // the user running the test has.
  phototest::WriteFile((dir / "a-file").string(), phototest::Bytes{1});
  // These arguments are valid, so each failure below comes from the environment alone.
  const std::string arguments = testsupport::FixturePath("astronaut.png") + " " + (dir / "mask.png").string();
  const struct {
    std::string environment;
    std::vector<std::string> parts;
  } kCases[] = {
      {kNoOpenCl, {"no OpenCL platform is installed", "pocl-opencl-icd"}},
      {"POCL_CACHE_DIR=" + (dir / "a-file" / "cache").string(),
       {"cannot write its kernel cache folder " + (dir / "a-file" / "cache").string(), "set POCL_CACHE_DIR"}},
      {"POCL_DEVICES=none", {"offers no device"}},
  };
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunSegment(arguments, c.environment);
    EXPECT_EQ(run.exitCode, 1) << c.environment << "\n" << run;
    for (const std::string& part : c.parts) EXPECT_TRUE(Contains(run.output, part)) << c.environment << "\n" << run;
    // Messages have to be in words; a raw hexadecimal code or address would contain this prefix.
    EXPECT_FALSE(Contains(run.output, "0x")) << c.environment << "\n" << run;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "mask.png"));
}

// Divides the pixels set in both masks by those set in at least one: 90 shared out of 100 gives
// 0.9. Only the first channel is read, which is enough for gray masks, and a pixel counts from 128
// up, so small JPEG errors matter only near that level. Two empty masks agree fully and give 1.0,
// which also avoids dividing by zero. The second mask must not be smaller than the first.
double MaskIoU(const testsupport::RgbImage& a, const testsupport::RgbImage& b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    both += a.rgb[i] >= 128 && b.rgb[i] >= 128;
    either += a.rgb[i] >= 128 || b.rgb[i] >= 128;
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

// A phone photograph stored sideways with its EXIF orientation gets the mask
// of the upright picture, in the format the output's name says. The first run
// with an empty kernel cache says that it is building the kernels; the second
// finds them and stays quiet.
TEST(SegmentProgram, TurnsThePhotographUprightAndSaysWhenItBuildsTheKernels) {
  const std::filesystem::path dir = ::testing::TempDir();
  // A cache folder of this test's own, so that kernels left by other runs cannot silence the first
  // message.
  const std::string cache = "POCL_CACHE_DIR=" + (dir / "cold-cache").string();
  const std::string upright = testsupport::FixturePath("grace_hopper.jpg");  // 512 x 600
  const testsupport::RgbImage picture = testsupport::LoadPhoto(upright);
  // Stored turned a quarter to the left; orientation 6 turns it back.
  testsupport::RgbImage stored;
  // A quarter turn swaps the sides: 512 x 600 is stored as 600 x 512.
  stored.width = picture.height;
  stored.height = picture.width;
  stored.rgb.resize(picture.rgb.size());
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Column x becomes row width - 1 - x, and row y becomes column y. For a width of 512 the top
      // right pixel (511, 0) lands at the top left, and the top left pixel lands in row 511 at the
      // bottom left.
      const size_t to = (static_cast<size_t>(picture.width - 1 - x) * stored.width + y) * 3;
      for (int c = 0; c < 3; ++c)
        stored.rgb[to + c] = picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3 + c];
    }
  }
  phototest::JpegOptions options;
  options.orientation = 6;
  const std::string sideways = (dir / "SIDEWAYS.JPG").string();
  phototest::WriteFile(sideways, phototest::EncodeRgbJpeg(stored, options));

  // The capital letters check that the ending is recognised in either case. The first byte tells
  // the formats apart: a PNG would begin with 0x89.
  const std::string turnedMask = (dir / "turned-mask.JPG").string();
  const testsupport::ProgramRun first = RunSegment("--model=5 " + sideways + " " + turnedMask, cache);
  ASSERT_EQ(first.exitCode, 0) << first;
  EXPECT_TRUE(Contains(first.output, "building the OpenCL kernels")) << first;
  EXPECT_EQ(phototest::ReadFile(turnedMask).at(0), 0xFF);  // a JPEG

  const std::string uprightMask = (dir / "upright-mask.png").string();
  // Has to come after the first run, with the same model and cache folder, because it relies on
  // the kernels that run left there.
  const testsupport::ProgramRun second = RunSegment("--model=5 " + upright + " " + uprightMask, cache);
  ASSERT_EQ(second.exitCode, 0) << second;
  EXPECT_EQ(second.output, "");

  const testsupport::RgbImage a = testsupport::LoadPhoto(turnedMask);
  const testsupport::RgbImage b = testsupport::LoadPhoto(uprightMask);
  // The upright size is expected here too, although the input was stored with its sides swapped.
  ASSERT_EQ(a.width, picture.width);
  ASSERT_EQ(a.height, picture.height);
  ASSERT_EQ(b.width, picture.width);
  ASSERT_EQ(b.height, picture.height);
  // Not 1.0, because the sideways input and its mask both went through JPEG, which shifts some
  // pixels at the outline.
  EXPECT_GE(MaskIoU(a, b), 0.95);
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
  // Takes one channel of the gray mask and scales it to 0 to 1, so 255 becomes 1.0 and 128 about
  // 0.502.
  for (size_t i = 0; i < written.values.size(); ++i) written.values[i] = small.rgb[i * 3] / 255.0f;
  const double iou = testsupport::MaskIoU(written, testsupport::SourceModelMasks(photo, 5).native);
  std::printf("quorvel-segment on %s: IoU against the source model at 256: %.4f\n", file.c_str(), iou);
  EXPECT_GE(iou, 0.85);
  std::filesystem::remove(out);
}

}  // namespace
