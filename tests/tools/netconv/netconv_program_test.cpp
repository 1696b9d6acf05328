// quorvel-netconv as the build runs it: exit codes and the files it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "support/selfie_reference.h"

namespace {

// The arguments arrive as one string, so the cases below separate them with spaces.
testsupport::ProgramRun RunNetconv(const std::string& arguments) {
  return testsupport::RunProgram(std::string(QV_NETCONV_PROGRAM) + " " + arguments);
}

TEST(NetconvProgram, ReportsUsageAndConversionErrors) {
  const std::string model = testsupport::SelfieModelPath();
  const std::string dir = ::testing::TempDir();
  struct Case {
    std::string arguments;
    int exitCode;
  };
  // Code 2 stands for a command line that cannot be understood: missing paths, a weight that is no
  // number, an unknown option. Code 1 stands for a well-formed command whose model cannot be read
  // or whose folder cannot be written.
  const Case cases[] = {
      {"", 2},
      {model, 2},
      {"--premask-weight", 2},
      {"--premask-weight x " + model + " " + dir, 2},
      {"--frobnicate " + model + " " + dir, 2},
      {"/nonexistent/model.tflite " + dir, 1},
      {testsupport::FixturePath("coffee.png") + " " + dir, 1},
      {model + " /nonexistent/folder", 1},
  };
  for (const Case& c : cases) {
    const testsupport::ProgramRun run = RunNetconv(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run;
  }
}

TEST(NetconvProgram, WritesTheHeaderAndOneSourcePerNetwork) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "netconv_program_test";
  // Clearing the folder first keeps files of an earlier run from satisfying the checks below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const testsupport::ProgramRun run =
      RunNetconv("--premask-weight 1.5 " + testsupport::SelfieModelPath() + " " + dir.string());
  // A failed run ends the test here, before the cleanup, so its partial output stays on disk until
  // the next run clears it.
  ASSERT_EQ(run.exitCode, 0) << run;
  for (const char* file : {"built_in_networks.h", "seg_net_mask_guided.cpp", "seg_net_192.cpp", "seg_net_288.cpp"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << file;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
