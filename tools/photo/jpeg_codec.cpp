#include "tools/photo/jpeg_codec.h"

#include <jpeglib.h>
// jerror.h after jpeglib.h: it names libjpeg's message codes.
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string>

namespace photo {
namespace {

// libjpeg reports through callbacks that must not return on failure: they
// jump back to the setjmp of the call that started the work. Nothing with a
// destructor lives in the frames they jump over.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void FailWithMessage(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// The warnings after which the decoder goes on with data it made up (a fake
// end of image, zeroed coefficients, skipped rows): the picture would be
// silently wrong. Bytes skipped between segments (padding some writers add)
// and unknown header fields lose nothing.
bool MeansLostData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

void OnMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  if (MeansLostData(info->err->msg_code)) FailWithMessage(info);
  info->err->num_warnings++;
}

void InstallErrors(JpegErrors* errors, jpeg_common_struct* info) {
  info->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = FailWithMessage;
  errors->manager.emit_message = OnMessage;
}

bool IsExifBlock(const jpeg_marker_struct* marker) {
  static const char kExifHeader[6] = {'E', 'x', 'i', 'f', '\0', '\0'};
  return marker->marker == JPEG_APP0 + 1 && marker->data_length >= sizeof kExifHeader &&
         std::memcmp(marker->data, kExifHeader, sizeof kExifHeader) == 0;
}

// Inks to RGB. Adobe's files (the only writer that marks them, and the usual
// source of CMYK JPEGs) store every ink inverted: 255 is no ink.
void CmykRowToRgb(const JSAMPLE* cmyk, int width, bool adobeInverted, uint8_t* rgb) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = adobeInverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = adobeInverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<uint8_t>((ink * k + 127) / 255);
    }
  }
}

enum class Outcome { kDecoded, kTooLarge, kFailed };

// The whole decode under one setjmp; `out` belongs to the caller, so its
// destructor is not jumped over.
Outcome Decode(std::FILE* file, JpegPicture* out, uint64_t* pixels, char* message) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  InstallErrors(&errors, reinterpret_cast<jpeg_common_struct*>(&info));
  if (setjmp(errors.jump)) {
    std::memcpy(message, errors.message, sizeof errors.message);
    jpeg_destroy_decompress(&info);
    return Outcome::kFailed;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  *pixels = static_cast<uint64_t>(info.image_width) * info.image_height;
  if (*pixels > kMaxPhotoPixels) {
    jpeg_destroy_decompress(&info);
    return Outcome::kTooLarge;
  }
  for (const jpeg_marker_struct* m = info.marker_list; m != nullptr; m = m->next) {
    if (IsExifBlock(m)) {
      out->exif.assign(m->data, m->data + m->data_length);
      break;
    }
  }
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  RgbImage& image = out->image;
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  const size_t rowBytes = static_cast<size_t>(image.width) * 3;
  image.rgb.resize(rowBytes * static_cast<size_t>(image.height));
  // Freed with the decompressor, also when a jump leaves early.
  JSAMPARRAY inkRow =
      inks ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, info.output_width * 4, 1)
           : nullptr;
  while (info.output_scanline < info.output_height) {
    uint8_t* rgb = image.rgb.data() + static_cast<size_t>(info.output_scanline) * rowBytes;
    if (inks) {
      jpeg_read_scanlines(&info, inkRow, 1);
      CmykRowToRgb(inkRow[0], image.width, info.saw_Adobe_marker, rgb);
    } else {
      JSAMPROW row = rgb;
      jpeg_read_scanlines(&info, &row, 1);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return Outcome::kDecoded;
}

}  // namespace

JpegPicture DecodeJpeg(std::FILE* file) {
  JpegPicture out;
  uint64_t pixels = 0;
  char message[JMSG_LENGTH_MAX] = "";
  switch (Decode(file, &out, &pixels, message)) {
    case Outcome::kDecoded:
      return out;
    case Outcome::kTooLarge:
      throw std::runtime_error("the JPEG header claims " + std::to_string(pixels) + " pixels, more than the " +
                               std::to_string(kMaxPhotoPixels) + " read");
    case Outcome::kFailed:
      break;
  }
  throw std::runtime_error(std::string("truncated or corrupt JPEG (") + message + ")");
}

namespace {

// One compression of packed rows of `components` bytes a pixel.
void EncodeJpeg(const uint8_t* pixels, int width, int height, int components, J_COLOR_SPACE space, int quality,
                std::FILE* file) {
  jpeg_compress_struct info;
  JpegErrors errors;
  InstallErrors(&errors, reinterpret_cast<jpeg_common_struct*>(&info));
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    throw std::runtime_error(std::string("cannot write the JPEG (") + errors.message + ")");
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(components);
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is not const; it only reads the rows it is given.
    JSAMPROW row = const_cast<JSAMPLE*>(pixels) + static_cast<size_t>(info.next_scanline) * rowBytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
}

}  // namespace

void EncodeGrayJpeg(const GrayImage& image, int quality, std::FILE* file) {
  EncodeJpeg(image.pixels.data(), image.width, image.height, 1, JCS_GRAYSCALE, quality, file);
}

void EncodeRgbJpeg(const RgbImage& image, int quality, std::FILE* file) {
  EncodeJpeg(image.rgb.data(), image.width, image.height, 3, JCS_RGB, quality, file);
}

}  // namespace photo
