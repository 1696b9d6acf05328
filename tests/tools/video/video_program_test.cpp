// quorvel-video: exit codes, what it tells the user, and the stream it makes
// of a short video of shifted crops of a sample photograph.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shifted_stream.h"
#include "support/photo.h"
#include "support/program_run.h"

namespace {

testsupport::ProgramRun RunVideo(const std::string& arguments) {
  return testsupport::RunProgram("ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0 " +
                                 std::string(QV_VIDEO_PROGRAM) + " " + arguments);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fine detail of the luma over a box: the sum of absolute Laplacians.
double DetailEnergy(const std::vector<uint8_t>& y, int width, int left, int top, int right, int bottom) {
  double sum = 0.0;
  for (int r = top + 1; r < bottom - 1; ++r) {
    for (int c = left + 1; c < right - 1; ++c) {
      const size_t i = static_cast<size_t>(r) * width + c;
      sum += std::abs(4 * y[i] - y[i - 1] - y[i + 1] - y[i - width] - y[i + width]);
    }
  }
  return sum;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers make the background worker's first mask several times
// slower; a slower stream leaves it the same share of the frames.
constexpr char kStreamRate[] = "6:1";
#else
constexpr char kStreamRate[] = "30:1";
#endif

TEST(VideoProgram, BlursTheBackgroundOfAShortVideo) {
  const photo::RgbImage photo = testsupport::LoadPhoto(testsupport::FixturePath("astronaut.png"));
  const std::string in = ::testing::TempDir() + "astronaut.y4m", out = ::testing::TempDir() + "astronaut_out.y4m";
  const int kFrames = 24;
  WriteShiftedStream(photo, 384, 384, kFrames, 2, in, kStreamRate);
  const testsupport::ProgramRun run = RunVideo(in + " " + out + " --strength 1");
  ASSERT_EQ(run.exitCode, 0) << run;
  EXPECT_TRUE(Contains(run.output, "24 frames of 384 x 384")) << run;
  EXPECT_TRUE(Contains(run.output, "frames per second")) << run;

  y4m::Reader source(in), result(out);
  EXPECT_EQ(result.info().width, 384);
  EXPECT_EQ(result.info().rate, kStreamRate);
  y4m::Frame a, b;
  int frames = 0, blurred = 0;
  while (source.Next(&a)) {
    ASSERT_TRUE(result.Next(&b)) << frames;
    ++frames;
    // The flag at the left, behind the person.
    if (DetailEnergy(b.y, 384, 2, 2, 40, 150) < 0.6 * DetailEnergy(a.y, 384, 2, 2, 40, 150)) ++blurred;
  }
  EXPECT_FALSE(result.Next(&b));
  EXPECT_EQ(frames, kFrames);
  // The background worker's first mask comes after its first six frames.
  EXPECT_GE(blurred, kFrames / 2);
}

TEST(VideoProgram, ReportsUsageAndInputErrors) {
  const std::string notY4m = testsupport::FixturePath("astronaut.png");
  const std::string odd = ::testing::TempDir() + "odd.y4m", out = ::testing::TempDir() + "video_unused.y4m";
  {
    std::FILE* f = std::fopen(odd.c_str(), "wb");
    std::fputs("YUV4MPEG2 W6 H4 C444\n", f);
    std::fclose(f);
  }
  const struct {
    std::string arguments;
    int exitCode;
    const char* says;
  } kCases[] = {
      {"", 2, "IN.y4m and OUT.y4m are needed"},
      {odd, 2, "IN.y4m and OUT.y4m are needed"},
      {"--strength x " + odd + " " + out, 2, "--strength"},
      {"--bogus " + odd + " " + out, 2, "unknown option"},
      {"/nonexistent.y4m " + out, 1, "/nonexistent.y4m"},
      {notY4m + " " + out, 1, "not a Y4M stream"},
      {odd + " " + out, 1, "C444"},
      {odd + " " + odd, 1, "may not replace"},
  };
  for (const auto& c : kCases) {
    const testsupport::ProgramRun run = RunVideo(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
    EXPECT_TRUE(Contains(run.output, c.says)) << c.arguments << "\n" << run;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(std::filesystem::exists(odd));
}

}  // namespace
