// The face rectangle that the host, the engine, the face modules and the
// segmentation front end pass between them.
#pragma once

#include <cstdint>

struct FaceRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
