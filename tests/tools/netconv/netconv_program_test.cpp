// quorvel-netconv as the build runs it: exit codes and the files it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/selfie_reference.h"

namespace {

int RunNetconv(const std::string& arguments) {
  const std::string command = std::string(QV_NETCONV_PROGRAM) + " " + arguments + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NetconvProgram, ReportsUsageAndConversionErrors) {
  const std::string model = testsupport::SelfieModelPath();
  const std::string dir = ::testing::TempDir();
  struct Case {
    std::string arguments;
    int exitCode;
  };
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
  for (const Case& c : cases) EXPECT_EQ(RunNetconv(c.arguments), c.exitCode) << c.arguments;
}

TEST(NetconvProgram, WritesTheHeaderAndOneSourcePerNetwork) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "netconv_program_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(RunNetconv("--premask-weight 1.5 " + testsupport::SelfieModelPath() + " " + dir.string()), 0);
  for (const char* file : {"built_in_networks.h", "seg_net_mask_guided.cpp", "seg_net_192.cpp", "seg_net_288.cpp"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << file;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
