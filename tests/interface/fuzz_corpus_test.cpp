// The interface's fuzz inputs in every build: the seed corpora and the
// inputs that once broke a target (regressions/, when there are any) go
// through the same checks as under the fuzzer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/image_process_fuzz_case.h"
#include "fuzz/shape_resource_fuzz_case.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The files of the target's corpus and regressions folders, by path.
std::vector<std::string> InputsOf(const std::string& target) {
  std::vector<std::string> paths;
  for (const char* folder : {"/corpus/", "/regressions/"}) {
    const std::string dir = std::string(QV_FUZZ_DIR) + folder + target;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') paths.push_back(dir + "/" + e->d_name);
      }
      closedir(d);
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(InterfaceFuzzInputs, ShapeResources) {
  const std::vector<std::string> inputs = InputsOf("shape_resource");
  ASSERT_GE(inputs.size(), 5u);
  for (const std::string& path : inputs) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const char* failure = ShapeResourceFuzzCase(bytes.data(), bytes.size());
    EXPECT_EQ(failure, nullptr) << path << ": " << failure;
  }
}

TEST(InterfaceFuzzInputs, ProcessedFrames) {
  const std::vector<std::string> inputs = InputsOf("image_process");
  ASSERT_GE(inputs.size(), 10u);
  quorvel::ImageAlgorithm* object = nullptr;
  ASSERT_EQ(Create_Quorvel_Image_Algorithm(0, &object), 0);
  int option = 0;
  ASSERT_EQ(object->Init(&option, quorvel::kQualityFast), 0);
  const char* warmUp = ImageProcessFuzzWarmUp(object);
  EXPECT_EQ(warmUp, nullptr) << warmUp;
  for (const std::string& path : inputs) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    const char* failure = ImageProcessFuzzCase(object, bytes.data(), bytes.size());
    EXPECT_EQ(failure, nullptr) << path << ": " << failure;
  }
  EXPECT_EQ(object->Uninit(), 0);
  EXPECT_EQ(object->Release(), 0);
}

}  // namespace
