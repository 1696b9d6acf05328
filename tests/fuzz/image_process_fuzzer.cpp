// libFuzzer target: the still object's Process on hostile frames (the checks
// are in image_process_fuzz_case.h), on one object for the whole run.
#include <cstdio>
#include <cstdlib>

#include "fuzz/image_process_fuzz_case.h"

namespace {

void Fail(const char* what, const char* failure) {
  std::fprintf(stderr, "%s: %s\n", what, failure);
  std::abort();
}

quorvel::ImageAlgorithm* g_object = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static int option = 0;
  if (Create_Quorvel_Image_Algorithm(0, &g_object) != 0 || g_object->Init(&option, quorvel::kQualityFast) != 0) {
    Fail("Init", "the object could not be made");
  }
  if (const char* failure = ImageProcessFuzzWarmUp(g_object)) Fail("warm-up", failure);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* failure = ImageProcessFuzzCase(g_object, data, size)) Fail("Process", failure);
  return 0;
}
