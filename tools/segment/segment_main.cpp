// quorvel-segment IMAGE OUT.png [--model 3|4|5]: runs a built-in person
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

namespace {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;

struct Options {
  std::string image, output;
  int model = 5;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--model" && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value != "3" && value != "4" && value != "5") return false;
      options->model = value[0] - '0';
    } else if (arg.size() > 1 && arg[0] == '-') {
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
  std::vector<uint8_t> work(static_cast<size_t>(width) * 10);
  const int32_t err = ResizeBilinearGray(work.data(), static_cast<uint32_t>(work.size()), mask.data(), side, side, side,
                                         out.pixels.data(), width, height, width);
  if (err != 0)
    throw std::runtime_error("cannot resize the mask to " + std::to_string(width) + " x " + std::to_string(height) +
                             " (" + std::to_string(err) + ")");
  return out;
}

struct HandleGuard {
  SegHandle* handle = nullptr;
  ~HandleGuard() { SegHandleDestroy(&handle); }
};

int Segment(const Options& options) {
  const photo::RgbImage image = photo::LoadPhoto(options.image);
  HandleGuard guard;
  SegHandle*& handle = guard.handle;
  int32_t err = SegHandleCreate(nullptr, options.model, SetupOf(options.model), &handle);
  if (err != kSegOk) {
    std::fprintf(stderr, "quorvel-segment: model %d cannot be set up (0x%x)\n", options.model,
                 static_cast<unsigned>(err));
    return kRunError;
  }
  const int side = handle->width;
  const std::vector<uint8_t> bgr = photo::ToBgr(photo::ResizeArea(image, side, side));
  std::vector<uint8_t> mask(static_cast<size_t>(side) * static_cast<size_t>(side));
  err = SegHandleRun(handle, bgr.data(), 0, mask.data());
  if (err != kSegOk) {
    std::fprintf(stderr, "quorvel-segment: the segmentation run failed (0x%x)\n", static_cast<unsigned>(err));
    return kRunError;
  }
  photo::SaveGrayPng(ToPhotoSize(mask, side, image.width, image.height), options.output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: quorvel-segment IMAGE OUT.png [--model 3|4|5]\n");
    return kUsageError;
  }
  try {
    return Segment(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-segment: %s\n", e.what());
    return kRunError;
  }
}
