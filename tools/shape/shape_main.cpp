// quorvel-shape SHAPE.png OUT.res: scrambles a 142 x 142 gray bokeh shape
// picture into a shape resource with this build's key, for
// quorvel-portrait --shape and for hosts' LoadResource.
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/shape_resource.h"
#include "tools/photo/photo_files.h"

namespace {

// Exit statuses: 2 for a wrong command line, 1 when the resource could not be made.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

constexpr char kUsageLine[] = "usage: quorvel-shape SHAPE OUT.res\n";
constexpr char kHelp[] =
    "\n"
    "Makes a bokeh shape resource: the outline that out-of-focus highlights take\n"
    "in quorvel-portrait --shape and in a host's LoadResource.\n"
    "\n"
    "  SHAPE        a 142 x 142 PNG or JPEG picture, read as gray (a colour\n"
    "               picture by its luma): pixels of 60 and above belong to the\n"
    "               shape, drawn as it should look on an upright photograph\n"
    "  OUT.res      the resource to write (20164 bytes), scrambled with the key\n"
    "               this library was built with\n"
    "  -h, --help   this text\n";

// Reduces the picture to one luma byte a pixel. The size is checked first, because the loop below
// takes its length from the resource and not from the picture: 142 x 142 is 20164 bytes.
std::vector<uint8_t> GrayPlane(const photo::RgbImage& picture) {
  if (picture.width != kShapeSide || picture.height != kShapeSide) {
    throw std::runtime_error("the shape must be 142 x 142 pixels, not " + std::to_string(picture.width) + " x " +
                             std::to_string(picture.height));
  }
  std::vector<uint8_t> plane(kShapeResourceBytes);
  for (size_t i = 0; i < plane.size(); ++i) {
    const uint8_t* p = &picture.rgb[i * 3];
    // The weights add up to 1000, and the 500 rounds to nearest, so white stays 255. Pure red
    // gives (76245 + 500) / 1000 = 76 and belongs to the shape, while pure blue gives 29 and falls
    // below the limit of 60 that the help text names.
    plane[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
  return plane;
}

// Written next to the target first, so that a failed write leaves no partial
// resource behind.
void WriteResource(const std::vector<uint8_t>& bytes, const std::string& path) {
  // In the target's own folder, so the rename stays within one file system and puts the finished
  // file in place in one step.
  const std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the stream is tested only afterwards. The one
    // test then covers opening, writing and closing.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      throw std::runtime_error(path + ": cannot write the resource");
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error(path + ": cannot write the resource");
  }
}

// Each step throws on failure, and the target is touched only by the last one, so a picture that
// is refused leaves an existing resource as it was.
int MakeResource(const std::string& shapePath, const std::string& outPath) {
  if (outPath == shapePath) throw std::runtime_error(outPath + ": the resource may not replace the picture");
  const std::vector<uint8_t> plane = GrayPlane(photo::LoadPhoto(shapePath));
  std::vector<uint8_t> resource(kShapeResourceBytes);
  if (!EncodeShapeResource(plane.data(), resource.data())) throw std::runtime_error("cannot scramble the shape");
  WriteResource(resource, outPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help is answered as soon as it is met, whatever stands before it, unless an unknown option
    // came first.
    if (arg == "-h" || arg == "--help") {
      std::printf("%s%s", kUsageLine, kHelp);
      return 0;
    }
    // A lone "-" passes as a file name.
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "quorvel-shape: unknown option %s\n%s", arg.c_str(), kUsageLine);
      return kUsageError;
    }
    positional.push_back(arg);
  }
  if (positional.size() != 2) {
    std::fprintf(stderr, "%s(quorvel-shape --help says more)\n", kUsageLine);
    return kUsageError;
  }
  try {
    return MakeResource(positional[0], positional[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-shape: %s\n", e.what());
    return kRunError;
  }
}
