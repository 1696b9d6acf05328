// quorvel-netconv: builds the built-in segmentation networks (models 3, 4 and
// 5) from the MediaPipe selfie segmentation model and writes them as C++
// sources for the library.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/netconv/built_in_sources.h"
#include "tools/netconv/conversion_error.h"
#include "tools/netconv/description_emitter.h"
#include "tools/netconv/segmentation_networks.h"

namespace {

constexpr const char* kUsage =
    "usage: quorvel-netconv [--premask-weight W] MODEL.tflite OUT_DIR\n"
    "Converts the selfie segmentation model into the built-in networks of models\n"
    "3, 4 and 5 and writes OUT_DIR/built_in_networks.h and one source per network.\n"
    "  --premask-weight W  model 3: logit weight of the previous mask (default 0)\n";

// Binary mode writes the generated text byte for byte, without newline translation.
void Write(const std::string& dir, const netconv::GeneratedFile& file) {
  const std::string path = dir + "/" + file.name;
  std::ofstream out(path, std::ios::binary);
  out << file.text;
  // Closing flushes the buffer, so the check below also catches a failure of the last write. A
  // failed open ends there too, as it leaves the stream in a failed state.
  out.close();
  if (!out) throw netconv::ConversionError("cannot write " + path);
}

// "models/a.tflite" gives "a.tflite"; a path without a slash is returned whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  netconv::ConversionOptions options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value is taken as the next argument whatever it looks like, so "-0.5" is read as a
    // number.
    if (arg == "--premask-weight" && i + 1 < argc) {
      char* end = nullptr;
      options.premaskWeight = std::strtof(argv[++i], &end);
      // The first test rejects text with no number at all, the second one with trailing characters
      // such as "0.5x".
      if (end == argv[i] || *end != '\0') {
        std::fprintf(stderr, "quorvel-netconv: bad premask weight '%s'\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "quorvel-netconv: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      paths.push_back(arg);
    }
  }
  // Options may stand before, between or after the two paths, so the count is checked only after
  // the loop.
  if (paths.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    // The model is read before the first write, so an unreadable one leaves the output directory
    // untouched.
    const netconv::TfliteModel model = netconv::ReadTfliteFile(paths[0]);
    Write(paths[1], netconv::BuiltInNetworksHeader());
    // Each source is written before the next network is built; a failure at model 4 leaves the
    // header and model 3's source behind.
    for (int modelId : {3, 4, 5}) {
      const netconv::NetworkData data =
          netconv::EmitNetwork(netconv::BuildSegmentationNetwork(model, modelId, options));
      Write(paths[1], netconv::BuiltInNetworkSource(modelId, data, BaseName(paths[0])));
    }
  } catch (const netconv::ConversionError& e) {
    // Exit status 1 means the conversion or a write failed, 2 a wrong command line.
    std::fprintf(stderr, "quorvel-netconv: %s\n", e.what());
    return 1;
  }
  return 0;
}
