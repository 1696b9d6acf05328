/*
 * Decoding goes through libpng's simplified reader in two stages, header first and pixels second,
 * so that the claimed size can be checked before the output is allocated. Both writers share one
 * helper and differ in the pixel format they pass. A libpng failure becomes a std::runtime_error
 * that carries the message left in the png_image.
 */
#include "tools/photo/png_codec.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace photo {

RgbImage DecodePng(std::FILE* file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    throw std::runtime_error(std::string("truncated or corrupt PNG (") + png.message + ")");
  }
  // libpng's own size macro multiplies in 32 bits.
  const uint64_t pixels = static_cast<uint64_t>(png.width) * png.height;
  if (pixels > kMaxPhotoPixels) {
    // The header stage leaves libpng state attached to png, which has to be freed when the second
    // stage is not reached.
    png_image_free(&png);
    throw std::runtime_error("the PNG header claims " + std::to_string(pixels) + " pixels, more than the " +
                             std::to_string(kMaxPhotoPixels) + " read");
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  // resize fills with zeros, and that is the black behind transparent pixels: given no background
  // colour, libpng composes onto what the buffer already holds.
  out.rgb.resize(static_cast<size_t>(pixels) * 3);
  if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    throw std::runtime_error(std::string("truncated or corrupt PNG (") + png.message + ")");
  }
  return out;
}

namespace {

void Encode(int width, int height, png_uint_32 format, const uint8_t* pixels, std::FILE* file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = format;
  if (!png_image_write_to_stdio(&png, file, 0, pixels, 0, nullptr)) {
    throw std::runtime_error(std::string("cannot write the PNG (") + png.message + ")");
  }
}

}  // namespace

void EncodeGrayPng(const GrayImage& image, std::FILE* file) {
  Encode(image.width, image.height, PNG_FORMAT_GRAY, image.pixels.data(), file);
}

void EncodeRgbPng(const RgbImage& image, std::FILE* file) {
  Encode(image.width, image.height, PNG_FORMAT_RGB, image.rgb.data(), file);
}

}  // namespace photo
