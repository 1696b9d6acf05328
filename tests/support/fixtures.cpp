/*
 * Builds the path of a test data file below QV_TEST_DATA_DIR.
 */
#include "support/photo.h"

namespace testsupport {

std::string FixturePath(const std::string& file) { return std::string(QV_TEST_DATA_DIR) + "/" + file; }

}  // namespace testsupport
