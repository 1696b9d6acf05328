// Writes the seed corpus of the photo reader's fuzz target: small PNG and
// JPEG files in the layouts the reader handles (colour, grey, palette with
// transparency, 16 bits with alpha, interlaced; baseline, progressive, grey,
// CMYK, with an EXIF orientation).
//   make_photo_seeds DIR
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// After the standard headers: jpeglib.h uses FILE and size_t without
// declaring them.
#include <jpeglib.h>
#include <png.h>

namespace {

constexpr int kSide = 8;

std::vector<uint8_t> Pattern(int components, int bytesPerSample = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(kSide) * kSide * components * bytesPerSample);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

bool WritePng(const std::string& path, int colorType, int bitDepth, int interlace) {
  int components = 1;
  if (colorType == PNG_COLOR_TYPE_RGB) components = 3;
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) components = 4;
  if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) components = 2;
  // Rows of a byte per sample at least; 2-bit palette rows use only their
  // first bytes, and every 2-bit index names one of the four colours.
  const int bytes = bitDepth == 16 ? 2 : 1;
  std::vector<uint8_t> pixels = Pattern(components, bytes);
  std::vector<png_bytep> rows(kSide);
  for (int y = 0; y < kSide; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * kSide * components * bytes;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Nothing with a destructor is made between here and the writes.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kSide, kSide, bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  png_byte alpha[2] = {0, 128};
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette, 4);
    png_set_tRNS(png, info, alpha, 2, nullptr);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// An APP1 block with a little-endian TIFF header and one orientation entry.
std::vector<uint8_t> ExifOrientation(uint16_t orientation) {
  return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,
          0,    8,    0,   0,   0,  // TIFF header, IFD at 8
          1,    0,                  // one entry
          0x12, 0x01, 3,   0,   1, 0, 0,   0,   static_cast<uint8_t>(orientation),
          0,    0,    0,        // orientation, SHORT
          0,    0,    0,   0};  // no next IFD
}

bool WriteJpeg(const std::string& path, J_COLOR_SPACE space, int components, bool progressive, int orientation) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  if (orientation != 0) {
    const std::vector<uint8_t> exif = ExifOrientation(static_cast<uint16_t>(orientation));
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  std::vector<uint8_t> pixels = Pattern(components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = pixels.data() + static_cast<size_t>(info.next_scanline) * kSide * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const bool ok = WritePng(dir + "rgb.png", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE) &&
                  WritePng(dir + "gray.png", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE) &&
                  WritePng(dir + "palette-alpha.png", PNG_COLOR_TYPE_PALETTE, 2, PNG_INTERLACE_NONE) &&
                  WritePng(dir + "rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE) &&
                  WritePng(dir + "gray-alpha-interlaced.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_ADAM7) &&
                  WriteJpeg(dir + "baseline.jpg", JCS_RGB, 3, false, 0) &&
                  WriteJpeg(dir + "progressive.jpg", JCS_RGB, 3, true, 0) &&
                  WriteJpeg(dir + "gray.jpg", JCS_GRAYSCALE, 1, false, 0) &&
                  WriteJpeg(dir + "cmyk.jpg", JCS_CMYK, 4, false, 0) &&
                  WriteJpeg(dir + "exif-rotated.jpg", JCS_RGB, 3, false, 6);
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
