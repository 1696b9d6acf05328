// A new folder under the test process's temporary folder, for a test that
// writes a set of files of its own (and removes the folder when it is done).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// `prefix` followed by six characters that make the name unique.
inline std::string NewTempFolder(const std::string& prefix) {
  std::string path = testing::TempDir() + prefix + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) std::abort();
  return path;
}

}  // namespace testsupport
