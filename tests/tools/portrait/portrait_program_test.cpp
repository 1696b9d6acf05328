// quorvel-portrait: exit codes, what it tells the user, and the pictures it
// makes of the sample photographs with detected and with given faces, with
// a shape resource made by quorvel-shape, and in the stylised modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/photo.h"
#include "support/photo_fixtures.h"
#include "support/program_run.h"

namespace {

// PoCL runs in the program's own process; under the sanitizers its own
// allocations are not ours to report.
testsupport::ProgramRun RunTool(const char* program, const std::string& arguments) {
  // The variable stands before the program's name on the command line, so it holds for that one
  // run and leaves the test process alone.
  return testsupport::RunProgram("ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0 " + std::string(program) + " " +
                                 arguments);
}
testsupport::ProgramRun RunPortrait(const std::string& arguments) { return RunTool(QV_PORTRAIT_PROGRAM, arguments); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Out(const std::string& name) { return ::testing::TempDir() + name; }

// Pixel edges, with right and bottom excluded: {196, 103, 252, 159} covers 56 x 56 pixels.
struct Box {
  int left, top, right, bottom;
};

// Weighs the channels as BT.601 does, so white gives 255. The coordinates are not checked and must
// lie inside the image.
double Luma(const photo::RgbImage& image, int x, int y) {
  const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Averages the absolute brightness difference, so lighter and darker pixels cannot cancel out.
// Both images are read at the same coordinates and need the same size, and the box must not be
// empty, because its area is the divisor.
double MeanChange(const photo::RgbImage& a, const photo::RgbImage& b, Box box) {
  double sum = 0.0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) sum += std::abs(Luma(a, x, y) - Luma(b, x, y));
  }
  return sum / ((box.right - box.left) * (box.bottom - box.top));
}

// Sums the absolute Laplacian: four times a pixel less its four neighbours. Flat areas and even
// gradients give 0, edges and texture give much, so blurring lowers the sum. The outermost pixels
// of the box serve only as neighbours. The result is not divided by the area, so compare values
// for boxes of the same size only.
double DetailEnergy(const photo::RgbImage& image, Box box) {
  double sum = 0.0;
  for (int y = box.top + 1; y < box.bottom - 1; ++y) {
    for (int x = box.left + 1; x < box.right - 1; ++x) {
      sum += std::abs(4 * Luma(image, x, y) - Luma(image, x - 1, y) - Luma(image, x + 1, y) - Luma(image, x, y - 1) -
                      Luma(image, x, y + 1));
    }
  }
  return sum;
}

// The boxes hold edges, but the --faces text holds left, top, width and height: "176,83,96,96"
// spans 176 to 272 across and 83 to 179 down, around the smaller face box of that photograph.
struct PhotoCase {
  const char* photo;
  Box face;           // inside the face
  Box background;     // away from the person
  const char* faces;  // the face as --faces takes it
};

const PhotoCase kPhotos[] = {
    {"astronaut.png", {196, 103, 252, 159}, {5, 5, 80, 220}, "176,83,96,96"},
    {"grace_hopper.jpg", {210, 190, 320, 300}, {0, 0, 120, 200}, "174,149,189,188"},
    {"camera.png", {190, 130, 250, 190}, {350, 20, 500, 120}, "174,119,91,90"},
};

class PortraitPhotos : public testing::TestWithParam<PhotoCase> {};

// Runs each photograph twice, first leaving the face to the detector and then giving it by hand,
// and holds both results to the same limits: the face stays close to the source while the
// background loses at least half of its detail.
TEST_P(PortraitPhotos, PersonSharpBackgroundBlurredWithDetectedAndGivenFaces) {
  const PhotoCase& c = GetParam();
  const std::string in = testsupport::FixturePath(c.photo);
  const photo::RgbImage source = testsupport::LoadPhoto(in);
  const std::string stem = std::filesystem::path(c.photo).stem().string();
  // The stem keeps the photographs' results apart, and the two endings exercise both output
  // formats.
  const std::string detected = Out(stem + "_detected.png"), given = Out(stem + "_given.jpg");

  testsupport::ProgramRun run = RunPortrait(in + " " + detected + " -v");
  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(Contains(run.output, "1 face(s) found by the library's detector")) << run;
  for (const char* step : {"read", "init", "process", "write"}) EXPECT_TRUE(Contains(run.output, step)) << step;
  run = RunPortrait(in + " " + given + " --faces " + c.faces + " -v");
  ASSERT_EQ(run.exitCode, 0) << run;
  // The program must echo the rectangle it was given, which shows that the option was read number
  // for number.
  EXPECT_TRUE(Contains(run.output, std::string("1 face(s) given: ") + c.faces)) << run;

  for (const std::string& path : {detected, given}) {
    SCOPED_TRACE(path);
    const photo::RgbImage out = testsupport::LoadPhoto(path);
    ASSERT_EQ(out.width, source.width);
    ASSERT_EQ(out.height, source.height);
    // JPEG and the trip through NV21 cost a little everywhere.
    EXPECT_LT(MeanChange(out, source, c.face), 4.0);
    EXPECT_LT(DetailEnergy(out, c.background), 0.5 * DetailEnergy(source, c.background));
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, PortraitPhotos, testing::ValuesIn(kPhotos),
                         [](const testing::TestParamInfo<PhotoCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores here, so the
                           // dot of the file's ending has to go.
                           return std::filesystem::path(param.param.photo).stem().string();
                         });

// A photograph without a face is not an error: the exit code stays 0, a warning is printed and the
// output is still written. The limit covers the whole picture, so a blur anywhere would add to the
// mean.
TEST(PortraitProgram, NoFaceComesOutUnchangedWithAWarning) {
  const std::string in = testsupport::FixturePath("coffee.png");
  const std::string out = Out("coffee_out.png");
  const testsupport::ProgramRun run = RunPortrait(in + " " + out);
  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(Contains(run.output, "warning: no face was found")) << run;
  const photo::RgbImage source = testsupport::LoadPhoto(in), result = testsupport::LoadPhoto(out);
  // Only the trip through NV21 and back.
  EXPECT_LT(MeanChange(result, source, Box{0, 0, source.width, source.height}), 1.5);
}

TEST(PortraitProgram, AShapeFromQuorvelShapeChangesTheBokeh) {
  // A ring of 142 x 142: highlights open into rings instead of discs.
  photo::RgbImage ring;
  ring.width = ring.height = 142;
  for (int y = 0; y < 142; ++y) {
    for (int x = 0; x < 142; ++x) {
      const int r2 = (x - 71) * (x - 71) + (y - 71) * (y - 71);
      // Compares squared distances from the centre (71, 71), which needs no square root. At (131,
      // 71) the value is 3600, between 52 x 52 = 2704 and 70 x 70 = 4900, so the pixel is white;
      // the centre itself gives 0 and stays black.
      const uint8_t v = r2 <= 70 * 70 && r2 >= 52 * 52 ? 255 : 0;
      ring.rgb.insert(ring.rgb.end(), {v, v, v});
    }
  }
  const std::string png = Out("ring.png"), res = Out("ring.res");
  phototest::WriteFile(png, phototest::EncodeRgbPng(ring));
  testsupport::ProgramRun run = RunTool(QV_SHAPE_PROGRAM, png + " " + res);
  ASSERT_EQ(run.exitCode, 0) << run;

  const std::string in = testsupport::FixturePath("grace_hopper.jpg");
  const std::string round = Out("hopper_round.png"), shaped = Out("hopper_ring.png");
  // Both runs share the photograph and the strength, so the shape is the only option that differs
  // between the two pictures.
  ASSERT_EQ((run = RunPortrait(in + " " + round + " --strength 2")).exitCode, 0) << run;
  ASSERT_EQ((run = RunPortrait(in + " " + shaped + " --strength 2 --shape " + res)).exitCode, 0) << run;
  const photo::RgbImage a = testsupport::LoadPhoto(round), b = testsupport::LoadPhoto(shaped);
  // The flag's bright stars bloom differently; the face is the same.
  EXPECT_GT(MeanChange(a, b, Box{0, 0, 120, 200}), 1.0);
  EXPECT_LT(MeanChange(a, b, Box{210, 190, 320, 300}), 2.0);
}

TEST(PortraitProgram, StylisedModes) {
  const std::string in = testsupport::FixturePath("astronaut.png");
  const photo::RgbImage source = testsupport::LoadPhoto(in);
  for (const char* style : {"2", "3"}) {
    const std::string out = Out(std::string("astronaut_style") + style + ".png");
    const testsupport::ProgramRun run = RunPortrait(in + " " + out + " --style " + style);
    ASSERT_EQ(run.exitCode, 0) << run;
    const photo::RgbImage result = testsupport::LoadPhoto(out);
    EXPECT_LT(MeanChange(result, source, Box{196, 103, 252, 159}), 6.0) << style;
    EXPECT_LT(DetailEnergy(result, Box{5, 5, 80, 220}), 0.7 * DetailEnergy(source, Box{5, 5, 80, 220})) << style;
  }
}

TEST(PortraitProgram, ReportsUsageAndInputErrors) {
  const std::string photo = testsupport::FixturePath("astronaut.png");
  const std::string out = Out("portrait_unused.png");
  const std::string notAPhoto = testsupport::FixturePath("PROVENANCE.md");
  const std::string wrongResource = Out("wrong.res");
  // A readable file with the wrong content, so its case fails on what it holds, while
  // /nonexistent.res fails because it is missing.
  phototest::WriteFile(wrongResource, phototest::Bytes(30000, 1));
  // Exit code 2 stands for a wrong command line and 1 for a file that cannot be used. In the case
  // where --shape has no value, the option takes the photograph as its value, so the complaint is
  // about IN and OUT. The quotes around some lists keep the shell from ending the command at the
  // semicolon.
  const struct {
    std::string arguments;
    int exitCode;
    const char* says;
  } kCases[] = {
      {"", 2, "IN and OUT are needed"},
      {photo, 2, "IN and OUT are needed"},
      {photo + " " + out + " extra", 2, "IN and OUT are needed"},
      {"--strength -1 " + photo + " " + out, 2, "--strength"},
      {"--strength nan " + photo + " " + out, 2, "--strength"},
      {"--quality 5 " + photo + " " + out, 2, "--quality"},
      {"--quality=0 " + photo + " " + out, 2, "--quality"},
      {"--style 1 " + photo + " " + out, 2, "--style"},
      {"--faces 1,2,3 " + photo + " " + out, 2, "--faces"},
      {"--faces 1,2,3,0 " + photo + " " + out, 2, "--faces"},
      {"--faces '1,2,3,4;' " + photo + " " + out, 2, "--faces"},
      {"--faces '0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8;0,0,8,8' " + photo +
           " " + out,
       2, "--faces"},
      {"--shape " + photo + " " + out, 2, "IN and OUT"},
      {"--frobnicate " + photo + " " + out, 2, "unknown option"},
      {"/nonexistent/photo.png " + out, 1, "/nonexistent/photo.png"},
      {notAPhoto + " " + out, 1, "PROVENANCE.md"},
      {photo + " " + Out("portrait.bmp"), 1, "bmp"},
      {photo + " " + photo, 1, "astronaut.png"},
      {"--shape " + wrongResource + " " + photo + " " + out, 1, "not a shape resource"},
      {"--shape /nonexistent.res " + photo + " " + out, 1, "/nonexistent.res"},
  };
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunPortrait(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
    EXPECT_TRUE(Contains(run.output, c.says)) << c.arguments << "\n" << run;
  }
  // Most cases share this output name, so one check after the loop shows that none of them left a
  // file behind. No successful run in these tests may use the same name.
  EXPECT_FALSE(std::filesystem::exists(out));
  const testsupport::ProgramRun help = RunPortrait("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* part :
       {"usage: quorvel-portrait", "--strength", "--quality", "--faces", "--shape", "--style", "-v"}) {
    EXPECT_TRUE(Contains(help.output, part)) << part;
  }
}

}  // namespace
