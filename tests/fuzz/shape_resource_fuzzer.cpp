// libFuzzer target: bokeh shape resources from a host (the checks are in
// shape_resource_fuzz_case.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/shape_resource_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* failure = ShapeResourceFuzzCase(data, size)) {
    std::fprintf(stderr, "shape resource: %s\n", failure);
    std::abort();
  }
  return 0;
}
