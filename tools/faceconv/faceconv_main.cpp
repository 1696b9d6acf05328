// quorvel-faceconv: builds the still-image face detector's two built-in
// networks from the MediaPipe short-range face detection model and writes
// them as C++ sources for the face library.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/faceconv/detector_sources.h"
#include "tools/netconv/tflite_model.h"
#include "tools/trackerconv/data_emitter.h"

namespace {

// Reads a TFLite model, builds the network pair from it in memory and then writes a header and a
// source that carry it, so a model that fails to convert leaves the output folder untouched.
// Exceptions from these steps end in main, which turns them into one line on stderr and exit code
// 1; wrong usage gives 2.
constexpr const char* kUsage =
    "usage: quorvel-faceconv MODEL.tflite OUT_DIR\n"
    "Converts the short-range face detection model into the detector's built-in\n"
    "networks and writes OUT_DIR/detector_networks.h and OUT_DIR/detector_networks.cpp.\n";

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  // rfind with position 0 tests for a prefix, so a first argument such as --help also prints the
  // usage.
  if (argc != 3 || std::string(argv[1]).rfind("--", 0) == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const netconv::TfliteModel model = netconv::ReadTfliteFile(argv[1]);
    const faceconv::DetectorNetworkData data = faceconv::ConvertDetectorNetworks(model);
    const std::string dir = argv[2];
    for (const faceconv::SourceFile& file :
         {faceconv::DetectorNetworksHeader(), faceconv::DetectorNetworksSource(data, BaseName(argv[1]))}) {
      trackerconv::WriteTextFile(dir + "/" + file.name, file.text);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-faceconv: %s\n", e.what());
    return 1;
  }
  return 0;
}
