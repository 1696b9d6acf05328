/*
 * Decodes PNG and JPEG files into packed 8-bit RGB, resizes such images by area averaging and
 * reorders them to BGR. The file name's suffix picks the decoder, and a file that cannot be opened
 * or decoded ends in a std::runtime_error naming the path. Resizing works out the pixel weights of
 * each axis once, then combines a row and a column entry for every output pixel.
 */
#include "support/photo.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

RgbImage LoadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(path + ": " + image.message);
  // Set between the two read calls: the first fills in the file's own format, the second converts
  // to the one requested here.
  image.format = PNG_FORMAT_RGB;
  RgbImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    // The message is an array inside the struct, so it outlives the free.
    throw std::runtime_error(path + ": " + image.message);
  }
  return out;
}

// The manager must stay the first member: libjpeg hands back a pointer to it, which JpegFail casts
// to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg does not allow error_exit to return, hence the jump back into DecodeJpeg.
void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Decodes with libjpeg's setjmp error path; nothing with a destructor lives
// between the setjmp and a possible longjmp.
bool DecodeJpeg(std::FILE* file, RgbImage* out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // The header read picks a default output space, so this must come after it and before the start.
  // Greyscale files are expanded to three channels; CMYK ones cannot be converted and take the
  // error path.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  // jpeg_read_scanlines advances output_scanline, which serves as both loop counter and row
  // offset.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->rgb.data() + static_cast<size_t>(info.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

RgbImage LoadJpeg(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  RgbImage out;
  if (!DecodeJpeg(file.get(), &out)) throw std::runtime_error(path + ": not a readable JPEG file");
  return out;
}

// The comparison is case-sensitive, so LoadPhoto rejects a name ending in ".JPG".
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Source interval [start, end) of output cell i, and how much of each source
// pixel it covers.
struct Cover {
  int first;
  std::vector<double> weights;
};

// The weights of a cell add up to 1. For 5 pixels into 2 cells the scale is 2.5: cell 0 spans [0,
// 2.5) with weights 0.4, 0.4, 0.2, and cell 1 starts at pixel 2 with 0.2, 0.4, 0.4.
std::vector<Cover> Coverage(int inSize, int outSize) {
  std::vector<Cover> covers(static_cast<size_t>(outSize));
  const double scale = static_cast<double>(inSize) / outSize;
  for (int i = 0; i < outSize; ++i) {
    const double start = i * scale, end = (i + 1) * scale;
    Cover& c = covers[static_cast<size_t>(i)];
    c.first = static_cast<int>(start);
    // The bound on inSize keeps a last end that rounds slightly upwards from reaching past the
    // source.
    for (int s = c.first; s < inSize && s < end; ++s) {
      c.weights.push_back((std::min<double>(s + 1, end) - std::max<double>(s, start)) / scale);
    }
  }
  return covers;
}

}  // namespace

std::string FixturePath(const std::string& file) { return std::string(QV_TEST_DATA_DIR) + "/" + file; }

RgbImage LoadPhoto(const std::string& path) {
  if (EndsWith(path, ".png")) return LoadPng(path);
  if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return LoadJpeg(path);
  throw std::runtime_error(path + ": neither PNG nor JPEG");
}

RgbImage ResizeArea(const RgbImage& image, int width, int height) {
  const std::vector<Cover> rows = Coverage(image.height, height);
  const std::vector<Cover> cols = Coverage(image.width, width);
  RgbImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const Cover& r = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const Cover& c = cols[static_cast<size_t>(x)];
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (size_t i = 0; i < r.weights.size(); ++i) {
          for (size_t j = 0; j < c.weights.size(); ++j) {
            const size_t at = (static_cast<size_t>(r.first + static_cast<int>(i)) * image.width + c.first + static_cast<int>(j)) * 3 + ch;
            sum += r.weights[i] * c.weights[j] * image.rgb[at];
          }
        }
        // Rounds to the nearest level rather than truncating, which would darken the result.
        out.rgb[(static_cast<size_t>(y) * width + x) * 3 + ch] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

std::vector<uint8_t> ToBgr(const RgbImage& image) {
  std::vector<uint8_t> bgr(image.rgb.size());
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    bgr[i] = image.rgb[i + 2];
    bgr[i + 1] = image.rgb[i + 1];
    bgr[i + 2] = image.rgb[i];
  }
  return bgr;
}

}  // namespace testsupport
