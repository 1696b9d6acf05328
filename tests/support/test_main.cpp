// The main of every test program: each process gets a temporary folder of its
// own (what ::testing::TempDir() answers), removed when the tests end, so that
// two runs on one machine (two clones, or a developer's run beside CI) never
// write the same files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class ProcessTempDir {
 public:
  ProcessTempDir() {
    const char* base = std::getenv("TEST_TMPDIR");
    if (base == nullptr || base[0] == '\0') base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/quorvel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror(("cannot make a temporary folder from " + pattern).c_str());
      std::exit(1);
    }
    path_ = pattern;
    setenv("TEST_TMPDIR", path_.c_str(), 1);
  }
  ~ProcessTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProcessTempDir(const ProcessTempDir&) = delete;
  ProcessTempDir& operator=(const ProcessTempDir&) = delete;

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  const ProcessTempDir tempDir;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
