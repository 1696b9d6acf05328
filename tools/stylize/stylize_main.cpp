// quorvel-style IMAGE OUT [--mode 1|2|3] [--width W] [--mask MASK.png]
//   [--focus X,Y]: renders a style of the style renderer on a photograph, as
// the still-image object calls it, and writes it as PNG or JPEG as OUT's
// extension says. The person comes from a built-in segmentation model (or
// from MASK.png, 255 on the person); the focus point is the person's centre
// unless given. Mode 1 is the lens blur, 3 the lens blur with hexagonal
// bokeh, 2 the zoom burst.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "refocus/colour/colour_bgr_yuv.h"
#include "segnet/seg_handle.h"
#include "segnet/seg_models.h"
#include "style/image_alloc.h"
#include "style/style_render.h"
#include "taskpool/resize_bilinear.h"
#include "tools/photo/photo_files.h"
#include "tools/photo/photo_pixels.h"

namespace {

// main returns 2 for a malformed command line and 1 for an exception thrown while rendering, so a
// calling script can tell the two apart.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

struct Options {
  std::string image, output, mask;
  int mode = 1;
  int width = 0;  // 0: the photograph's own
  // A negative value means not given; Stylize then picks a fallback for that axis alone.
  int focusX = -1, focusY = -1;
};

// Options and the two paths may be mixed in any order, and a repeated option keeps its last value.
// An option that stands last has no value to take, so it misses its own branch and is refused by
// the leading-dash test. A lone "-" counts as a path.
bool ParseOptions(int argc, char** argv, Options* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--mode" && hasValue) {
      o->mode = std::atoi(argv[++i]);
      if (o->mode < 1 || o->mode > 3) return false;
    } else if (arg == "--width" && hasValue) {
      o->width = std::atoi(argv[++i]);
      if (o->width < 64) return false;
    } else if (arg == "--mask" && hasValue) {
      o->mask = argv[++i];
    } else if (arg == "--focus" && hasValue) {
      if (std::sscanf(argv[++i], "%d,%d", &o->focusX, &o->focusY) != 2) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return false;
  o->image = positional[0];
  o->output = positional[1];
  return true;
}

// Both planes are packed: the row steps handed over are w and dw themselves, so a plane with
// padded rows cannot be passed in. The scratch buffer is sized from the output width alone.
std::vector<uint8_t> Resized(const std::vector<uint8_t>& plane, int w, int h, int dw, int dh) {
  std::vector<uint8_t> out(static_cast<size_t>(dw) * static_cast<size_t>(dh));
  std::vector<uint8_t> work(static_cast<size_t>(dw) * 10);
  if (ResizeBilinearGray(work.data(), static_cast<uint32_t>(work.size()), plane.data(), w, h, w, out.data(), dw, dh,
                         dw) != 0) {
    throw std::runtime_error("cannot resize a mask to " + std::to_string(dw) + " x " + std::to_string(dh));
  }
  return out;
}

// The person (255) at width x height, from the file or the segmentation model.
std::vector<uint8_t> PersonMask(const Options& o, const photo::RgbImage& picture) {
  const int w = picture.width, h = picture.height;
  if (!o.mask.empty()) {
    // A mask file may have any size, because it is stretched to the picture's. One of its three
    // channels is read, which is enough for a grey image.
    const photo::RgbImage m = photo::ResizeArea(photo::LoadPhoto(o.mask), w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < out.size(); ++i) out[i] = m.rgb[3 * i];
    return out;
  }
  SegHandle* handle = nullptr;
  if (SegHandleCreate(nullptr, 5, GetSegNetSetup288(), &handle) != kSegOk) {
    throw std::runtime_error("the segmentation model cannot be set up");
  }
  // The model takes a square, so the picture is squeezed to side x side without keeping its
  // proportions. Resizing the resulting mask to w x h undoes the distortion and lines it up with
  // the picture again.
  const int side = handle->width;
  const std::vector<uint8_t> bgr = photo::ToBgr(photo::ResizeArea(picture, side, side));
  std::vector<uint8_t> mask(static_cast<size_t>(side) * static_cast<size_t>(side));
  const int32_t err = SegHandleRun(handle, bgr.data(), 0, mask.data());
  // The handle goes before the result is tested, so a failed run releases it too.
  SegHandleDestroy(&handle);
  if (err != kSegOk) throw std::runtime_error("the segmentation run failed");
  return Resized(mask, side, side, w, h);
}

// An image of the renderer's allocator, freed at the end.
struct Image {
  ImageDescriptor d{};
  Image(int w, int h, uint32_t format) {
    // A constructor that throws never gets its destructor run, so ImageFree sees only descriptors
    // whose allocation succeeded.
    if (ImageAlloc(nullptr, w, h, format, &d, 0) != 0) throw std::runtime_error("out of memory");
  }
  ~Image() { ImageFree(nullptr, &d); }
};

// Owns the renderer so that a failing Check below still destroys it. Stylize declares it after the
// images, and since locals are destroyed in reverse order the renderer goes before the images it
// was given.
struct Handle {
  StyleRenderHandle* h = nullptr;
  ~Handle() { StyleRenderDestroy(&h); }
};

void Check(int32_t err, const char* step) {
  if (err != 0) throw std::runtime_error(std::string(step) + " failed (" + std::to_string(err) + ")");
}

int Stylize(const Options& o) {
  // An output that cannot be written is refused before any work is spent.
  photo::CheckOutputPath(o.output, o.image);
  photo::RgbImage picture = photo::LoadPhoto(o.image);
  int w = o.width ? o.width : picture.width;
  // The height follows the photograph's proportions, multiplying before dividing to keep
  // precision: 4000 x 3000 at width 1080 gives 3000 * 1080 / 4000 = 810. Both sides are then
  // rounded down to even numbers, because NV21 keeps one chroma pair for each 2 x 2 block and the
  // mask is exactly half size.
  int h = o.width ? static_cast<int>(static_cast<long>(picture.height) * o.width / picture.width) : picture.height;
  w &= ~1;
  h &= ~1;
  picture = photo::ResizeArea(picture, w, h);
  const std::vector<uint8_t> person = PersonMask(o, picture);

  Image src(w, h, kPixelFormatNv21), dst(w, h, kPixelFormatNv21), mask(w / 2, h / 2, kPixelFormatGray);
  const std::vector<uint8_t> bgr = photo::ToBgr(picture);
  ConvertBgrToNv21(bgr.data(), w, h, w * 3, src.d.plane[0], src.d.pitch[0], src.d.plane[1], src.d.pitch[1]);
  // The renderer takes the background weight at half size: 255 blurred, 0 sharp.
  const std::vector<uint8_t> half = Resized(person, w, h, w / 2, h / 2);
  long sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      const uint8_t p = half[static_cast<size_t>(y) * (w / 2) + x];
      // The person mask is inverted into a background weight, so a person value of 200 becomes 55.
      // The row offset uses the allocated pitch, which need not equal the width, whereas `half` is
      // packed.
      mask.d.plane[0][static_cast<size_t>(y) * mask.d.pitch[0] + x] = static_cast<uint8_t>(255 - p);
      // Pixels above the midpoint count towards the person's centre. Doubling x and y turns
      // half-size positions into full-size ones, the scale of the focus point.
      if (p > 127) {
        sumX += 2 * x;
        sumY += 2 * y;
        ++count;
      }
    }
  }
  // The given focus wins, then the mean of the person's pixels, then the middle of the picture
  // when no pixel counted, which also avoids dividing by zero. Two pixels at half-size x 100 and
  // 102 give (200 + 204) / 2 = 202.
  const int focusX = o.focusX >= 0 ? o.focusX : count ? static_cast<int>(sumX / count) : w / 2;
  const int focusY = o.focusY >= 0 ? o.focusY : count ? static_cast<int>(sumY / count) : h / 2;

  Handle handle;
  Check(StyleRenderCreate(&handle.h), "StyleRenderCreate");
  Check(StyleRenderSetMode(handle.h, o.mode), "StyleRenderSetMode");
  const int32_t adjust[4] = {0, 0, 0, 0};
  StyleRenderSetAdjust(handle.h, adjust);
  StyleRenderSetCorrection(handle.h, -50);
  StyleRenderSetPercent(handle.h, 90);
  const int32_t params[7] = {focusX, focusY, o.mode == 2 ? 100 : 70, 30, o.mode == 2 ? 10 : 1, 20, 20};
  // The focus point travels in params alone, so in mode 3, where this call is skipped, it is not
  // handed over. The strength set below still comes from params[2]: 100 in mode 2 and 70 in the
  // others.
  if (o.mode != 3) Check(StyleRenderSetParams(handle.h, params), "StyleRenderSetParams");
  Check(StyleRenderSetMask(handle.h, &src.d, nullptr, &mask.d), "StyleRenderSetMask");
  Check(StyleRenderSetStrength(handle.h, params[2]), "StyleRenderSetStrength");
  Check(StyleRenderProcess(handle.h, &src.d, &dst.d), "StyleRenderProcess");

  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  ConvertNv21ToBgr(dst.d.plane[0], dst.d.pitch[0], dst.d.plane[1], dst.d.pitch[1], w, h, out.data(), w * 3);
  photo::RgbImage result;
  result.width = w;
  result.height = h;
  result.rgb.resize(out.size());
  // The converter writes blue, green, red and RgbImage holds red, green, blue, so the outer two
  // bytes of each pixel change places.
  for (size_t i = 0; i < out.size(); i += 3) {
    result.rgb[i] = out[i + 2];
    result.rgb[i + 1] = out[i + 1];
    result.rgb[i + 2] = out[i];
  }
  photo::SaveRgb(result, o.output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: quorvel-style IMAGE OUT [--mode 1|2|3] [--width W] [--mask MASK.png] [--focus X,Y]\n");
    return kUsageError;
  }
  try {
    return Stylize(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-style: %s\n", e.what());
    return kRunError;
  }
}
