// quorvel-style: exit codes, and a style rendered on a photograph with a
// given person mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/photo.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "tools/photo/photo_files.h"

namespace {

testsupport::ProgramRun RunStylize(const std::string& arguments) {
  // The arguments travel as one string and QV_STYLIZE_PROGRAM names the program, so each test here
  // differs only in its command line.
  return testsupport::RunOpenClProgram(QV_STYLIZE_PROGRAM, arguments);
}

TEST(StylizeProgram, ReportsUsageAndInputErrors) {
  const std::string photo = testsupport::FixturePath("astronaut.png");
  const std::string out = ::testing::TempDir() + "/stylize_program_unused.png";
  // Code 2 is for a command line that is wrong in itself: too few or too many paths, an option
  // value out of range, an unknown option. Code 1 is for a well-formed command line that names a
  // file that cannot be read.
  const struct {
    std::string arguments;
    int exitCode;
  } kCases[] = {
      {"", 2},
      {photo, 2},
      {photo + " " + out + " extra", 2},
      {"--mode 4 " + photo + " " + out, 2},
      {"--width 10 " + photo + " " + out, 2},
      {"--focus 1 " + photo + " " + out, 2},
      {"--frobnicate " + photo + " " + out, 2},
      {"/nonexistent/photo.png " + out, 1},
      {"--mask /nonexistent/mask.png " + photo + " " + out, 1},
  };
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunStylize(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
  }
  // The cases that name an output share this one path, so a single check after the loop shows that
  // no refused run left a file behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The checks themselves are the photo files' own; here, that the program
// makes them, against its input, before it renders.
TEST(StylizeProgram, RefusesAnOutputItCannotWriteBeforeRendering) {
  const std::filesystem::path dir = testsupport::NewTempFolder("/stylize-output");
  const std::string photo = (dir / "photo.png").string();
  // The last case aims the output at the input, so the test works on a copy and the shared fixture
  // is never at stake.
  std::filesystem::copy_file(testsupport::FixturePath("astronaut.png"), photo);
  const auto photoBytes = std::filesystem::file_size(photo);
  const struct {
    std::string output;
    const char* message;
  } kCases[] = {
      {(dir / "styled.tif").string(), "must end in .png, .jpg or .jpeg"},
      {"/nonexistent/styled.png", "cannot be written"},
      {(dir / "." / "photo.png").string(), "is the input photograph"},
  };
  // The "." in the last path makes its text differ from the input's while both lead to the same
  // file, so comparing the two strings would not find the clash.
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunStylize(photo + " " + c.output);
    EXPECT_EQ(run.exitCode, 1) << c.output << "\n" << run;
    // Exit code 1 is common to the three refusals; only the message tells which check made it.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.output << "\n" << run;
  }
  // Opening the photo for writing would cut it to 0 bytes, which its size would show.
  EXPECT_EQ(std::filesystem::file_size(photo), photoBytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "styled.tif"));
  std::filesystem::remove_all(dir);
}

// The file is in the format its name says.
TEST(StylizeProgram, WritesAJpegWhenTheOutputNameSaysSo) {
  const std::filesystem::path dir = testsupport::NewTempFolder("/stylize-jpeg");
  photo::GrayImage mask;
  mask.width = 64;
  mask.height = 64;
  // 255 marks the person, so this mask keeps the whole picture as person.
  mask.pixels.assign(size_t(64) * 64, 255);
  photo::SaveGray(mask, (dir / "mask.png").string());
  const std::string out = (dir / "styled.jpg").string();
  const testsupport::ProgramRun run = RunStylize("--width 64 --mask " + (dir / "mask.png").string() + " " +
                                                 testsupport::FixturePath("astronaut.png") + " " + out);
  ASSERT_EQ(run.exitCode, 0) << run;
  const testsupport::RgbImage styled = testsupport::LoadPhoto(out);
  EXPECT_EQ(styled.width, 64);
  std::FILE* file = std::fopen(out.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // A JPEG stream starts with the bytes FF D8, a PNG with 89 50. Starting from zeros, a short read
  // cannot match by accident.
  unsigned char magic[2] = {0, 0};
  EXPECT_EQ(std::fread(magic, 1, 2, file), 2u);
  std::fclose(file);
  EXPECT_EQ(magic[0], 0xFF);
  EXPECT_EQ(magic[1], 0xD8);
  std::filesystem::remove_all(dir);
}

// The right half is the person: it stays as it was (up to the colour
// conversions), the left half is blurred.
TEST(StylizeProgram, BlursWhereTheMaskHasNoPerson) {
  const std::string dir = ::testing::TempDir();
  const int w = 640, h = 640;
  photo::GrayImage mask;
  mask.width = w;
  mask.height = h;
  mask.pixels.assign(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = w / 2; x < w; ++x) mask.pixels[size_t(y) * w + x] = 255;
  photo::SaveGray(mask, dir + "/stylize_mask.png");
  // Brought to the size of the output, the source can be compared with it index by index.
  const testsupport::RgbImage source =
      testsupport::ResizeArea(testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png")), w, h);
  for (int mode : {1, 2, 3}) {
    const std::string out = dir + "/stylize_mode" + std::to_string(mode) + ".png";
    const testsupport::ProgramRun run =
        RunStylize("--mode " + std::to_string(mode) + " --width 640 --mask " + dir + "/stylize_mask.png " +
                   testsupport::FixturePath("astronaut.png") + " " + out);
    ASSERT_EQ(run.exitCode, 0) << run;
    const testsupport::RgbImage styled = testsupport::LoadPhoto(out);
    ASSERT_EQ(styled.width, w);
    ASSERT_EQ(styled.height, h);
    double person = 0, background = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Three interleaved bytes a pixel, of which only green, at i + 1, is compared. Pixel x =
        // 2, y = 1 has i = 3 * (640 + 2) = 1926 and its green at 1927.
        const size_t i = 3 * (size_t(y) * w + x);
        const double d = std::abs(int(styled.rgb[i + 1]) - int(source.rgb[i + 1]));
        // The mask changes at x = 320, and a strip around it is left out because the blend there
        // belongs to neither side: the person counts from column 336, the background up to column
        // 255.
        if (x >= w / 2 + 16) person += d;
        if (x < w / 2 - 64) background += d;
      }
    }
    // The sums become mean differences per pixel, over 304 columns for the person and 256 for the
    // background, so that sides of unequal width compare fairly.
    person /= double(w / 2 - 16) * h;
    background /= double(w / 2 - 64) * h;
    EXPECT_LT(person, 3.0) << "mode " << mode;
    EXPECT_GT(background, person + 1.0) << "mode " << mode;
    std::filesystem::remove(out);
  }
}

}  // namespace
