// quorvel-segment [--model 3|4|5] PHOTO MASK: runs a built-in person
// segmentation model on a photograph through the segmentation front end and
// writes the mask (0 background .. 255 person) at the photograph's size.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "segnet/seg_handle.h"
#include "segnet/seg_models.h"
#include "taskpool/resize_bilinear.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"
#include "tools/segment/kernel_build_notice.h"
#include "tools/segment/opencl_failure.h"

namespace {

// Exit statuses: 2 for a command line that was not understood, 1 for a run that failed.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

constexpr char kUsageLine[] = "usage: quorvel-segment [--model 3|4|5] PHOTO MASK\n";
constexpr char kHelp[] =
    "\n"
    "Finds the person in a photograph and writes a mask of the photograph's size:\n"
    "0 on the background, 255 on the person.\n"
    "\n"
    "  PHOTO        a PNG or JPEG photograph (told apart by their content); a\n"
    "               JPEG's EXIF orientation is applied, so the mask comes upright\n"
    "  MASK         the mask to write, PNG or JPEG as its extension says (.png,\n"
    "               .jpg, .jpeg); it may not be the photograph itself\n"
    "  --model N    the built-in network (also --model=N):\n"
    "                 3  fast preview: 112 x 112, the video model\n"
    "                 4  balanced: 192 x 192\n"
    "                 5  best quality: 288 x 288 (the default)\n"
    "  -h, --help   this text\n"
    "\n"
    "The first run on a machine builds the OpenCL kernels, once; the OpenCL\n"
    "driver keeps them in its kernel cache (PoCL: POCL_CACHE_DIR, by default\n"
    "~/.cache/pocl/kcache).\n";

// What the command line asks for; the file names stay empty when help is set.
struct Options {
  std::string image, output;
  int model = 5;
  bool help = false;
};

bool ParseModel(const std::string& value, Options* options) {
  if (value != "3" && value != "4" && value != "5") return false;
  // The text is one of three single digits here, so subtracting '0' gives the number: '5' - '0' is
  // 5.
  options->model = value[0] - '0';
  return true;
}

// Returns false for any mistake without saying which, and main answers with the usage line. Help
// returns true at once, before the file names are checked.
bool ParseOptions(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options->help = true;
      return true;
    }
    if (arg == "--model") {
      // The bounds test comes first, so ++i steps onto the value only if there is one, and the
      // loop then goes on behind it.
      if (i + 1 >= argc || !ParseModel(argv[++i], options)) return false;
    } else if (arg.rfind("--model=", 0) == 0) {
      if (!ParseModel(arg.substr(8), options)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here; it counts as a file name.
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return false;
  options->image = positional[0];
  options->output = positional[1];
  return true;
}

// ParseModel admits only 3, 4 and 5, so the last line serves model 5.
SegSetupFn SetupOf(int model) {
  if (model == 3) return GetSegNetSetupMaskGuided();
  if (model == 4) return GetSegNetSetup192();
  return GetSegNetSetup288();
}

// The model's mask resized back to the photograph (bilinear, pixel centres).
photo::GrayImage ToPhotoSize(const std::vector<uint8_t>& mask, int side, int width, int height) {
  photo::GrayImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Scratch memory for the resize, ten bytes for each output column. Its size is passed along with
  // it.
  std::vector<uint8_t> work(static_cast<size_t>(width) * 10);
  // Both images have packed rows, so side serves as the mask's dimensions and row step alike, and
  // width is passed again as the row step of the output.
  const int32_t err = ResizeBilinearGray(work.data(), static_cast<uint32_t>(work.size()), mask.data(), side, side, side,
                                         out.pixels.data(), width, height, width);
  if (err != 0)
    throw std::runtime_error("cannot resize the mask to " + std::to_string(width) + " x " + std::to_string(height) +
                             " (" + std::to_string(err) + ")");
  return out;
}

// Destroys the handle on each way out of Segment, including an exception from the resize or from
// saving the mask.
struct HandleGuard {
  SegHandle* handle = nullptr;
  ~HandleGuard() { SegHandleDestroy(&handle); }
};

// Failures of the network are printed here and returned as kRunError, while those of reading,
// resizing and writing leave as exceptions that main prints.
int Segment(const Options& options) {
  // Everything that can be refused is refused before the network runs.
  photo::CheckOutputPath(options.output, options.image);
  const photo::RgbImage image = photo::LoadPhoto(options.image);
  HandleGuard guard;
  // A reference to the guard's own pointer, so whatever SegHandleCreate stores is under the guard
  // at once.
  SegHandle*& handle = guard.handle;
  int32_t err;
  {
    // The block ends the watch when the setup is over, before an error message is printed.
    const KernelBuildNotice notice("quorvel-segment");
    err = SegHandleCreate(nullptr, options.model, SetupOf(options.model), &handle);
  }
  if (err != kSegOk) {
    std::fprintf(stderr, "quorvel-segment: model %d cannot be set up: %s\n", options.model,
                 DescribeOpenClFailure(err).c_str());
    return kRunError;
  }
  // The side of the network's square input is known only from a handle that was set up, so the
  // photograph is scaled after that.
  const int side = handle->width;
  // The photograph is squeezed into the square without keeping its proportions: with model 5, 4000
  // x 3000 becomes 288 x 288. ToPhotoSize stretches the mask back by the same factors, so it lines
  // up with the photograph again.
  const std::vector<uint8_t> bgr = photo::ToBgr(photo::ResizeArea(image, side, side));
  std::vector<uint8_t> mask(static_cast<size_t>(side) * static_cast<size_t>(side));
  err = SegHandleRun(handle, bgr.data(), 0, mask.data());
  if (err != kSegOk) {
    std::fprintf(stderr, "quorvel-segment: the segmentation run failed: %s\n", DescribeOpenClFailure(err).c_str());
    return kRunError;
  }
  photo::SaveGray(ToPhotoSize(mask, side, image.width, image.height), options.output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "%s(quorvel-segment --help says more)\n", kUsageLine);
    return kUsageError;
  }
  // Help was asked for, so the text goes to standard output and the status is 0; the short usage
  // line after a mistake goes to standard error.
  if (options.help) {
    std::printf("%s%s", kUsageLine, kHelp);
    return 0;
  }
  try {
    return Segment(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-segment: %s\n", e.what());
    return kRunError;
  }
}
