// Photographs for tests: the fixtures of tests/data, through the host
// programs' photo library.
#pragma once

#include <string>

#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace testsupport {

using photo::LoadPhoto;
using photo::ResizeArea;
using photo::RgbImage;
using photo::ToBgr;

// Path of a file in tests/data.
std::string FixturePath(const std::string& file);

}  // namespace testsupport
