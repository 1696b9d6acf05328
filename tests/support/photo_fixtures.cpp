/*
 * Builds JPEG and PNG files in memory and alters their header bytes for tests. Both JPEG encoders
 * go through Compress, which calls a configure function after its own defaults so that each
 * encoder can override them. The functions that edit or measure a finished JPEG find their place
 * by walking its header segments, while the PNG one relies on the fixed position of IHDR. Encoded
 * data is returned by value, after the C libraries' buffers have been freed.
 */
#include "support/photo_fixtures.h"

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace phototest {
namespace {

// An EXIF block ("Exif\0\0" onwards) that holds one orientation tag.
Bytes ExifBlock(int orientation, bool bigEndian) {
  ExifData* data = exif_data_new();
  const ExifByteOrder order = bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL;
  exif_data_set_byte_order(data, order);
  ExifEntry* entry = exif_entry_new();
  // The entry must join its directory before it is initialised, because libexif finds the byte
  // order through the entry's parents.
  exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, order, static_cast<ExifShort>(orientation));
  // The directory holds its own reference, so this gives up only the local one.
  exif_entry_unref(entry);
  unsigned char* block = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &block, &size);
  exif_data_unref(data);
  // The block is a separate allocation, so it can be checked and copied after the data object is
  // gone.
  if (block == nullptr) throw std::runtime_error("libexif wrote no EXIF block");
  Bytes out(block, block + size);
  std::free(block);
  return out;
}

// Compresses rows of `components` bytes per pixel into memory.
Bytes Compress(int width, int height, int components, const uint8_t* pixels,
               void (*configure)(jpeg_compress_struct*, const void*), const void* context, const Bytes& exif) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // Starting from null makes libjpeg allocate the buffer and enlarge it as needed. Pointer and
  // size are final only after jpeg_finish_compress, and destroying the compressor does not free
  // the buffer, so this function does.
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &memory, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, which therefore has to be set first.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // The defaults may subsample chroma; factors of 1 keep every component at full resolution.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  configure(&info, context);
  jpeg_start_compress(&info, TRUE);
  // An extra marker is accepted only between the start of compression and the first scanline.
  if (!exif.empty()) jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
  const size_t rowBytes = static_cast<size_t>(width) * components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(pixels) + info.next_scanline * rowBytes;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(memory, memory + size);
  std::free(memory);
  return out;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The offset of the first marker `code` among the JPEG's header segments.
size_t FindMarker(const Bytes& jpeg, uint8_t code) {
  size_t at = 2;  // past SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    if (jpeg[at + 1] == code) return at;
    // The stored length counts its own two bytes but not the marker's two. A segment at 2 with
    // length 16 is followed by one at 20.
    at += 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  throw std::runtime_error("no such marker in the JPEG");
}

}  // namespace

Bytes EncodeRgbJpeg(const photo::RgbImage& image, const JpegOptions& options) {
  const Bytes exif = options.orientation != 0 ? ExifBlock(options.orientation, options.bigEndian) : Bytes();
  // The lambda captures nothing, so that it converts to a plain function pointer; the options
  // reach it through the context argument.
  return Compress(
      image.width, image.height, 3, image.rgb.data(),
      [](jpeg_compress_struct* info, const void* context) {
        if (static_cast<const JpegOptions*>(context)->progressive) jpeg_simple_progression(info);
      },
      &options, exif);
}

Bytes EncodeInkJpeg(int width, int height, const Bytes& inks, InkSpace space, bool adobeMarker) {
  struct Choice {
    InkSpace space;
    bool adobeMarker;
  } choice{space, adobeMarker};
  return Compress(
      width, height, 4, inks.data(),
      [](jpeg_compress_struct* info, const void* context) {
        const auto* c = static_cast<const Choice*>(context);
        jpeg_set_colorspace(info, c->space == InkSpace::kYcck ? JCS_YCCK : JCS_CMYK);
        // jpeg_set_colorspace resets the sampling factors and the Adobe flag, so both are set
        // again after it. For YCCK it would otherwise leave chroma subsampled.
        for (int i = 0; i < info->num_components; ++i) {
          info->comp_info[i].h_samp_factor = 1;
          info->comp_info[i].v_samp_factor = 1;
        }
        info->write_Adobe_marker = c->adobeMarker ? TRUE : FALSE;
      },
      &choice, Bytes());
}

Bytes EncodeRgbPng(const photo::RgbImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes the file and
  // updates size to the bytes used. A row stride of 0 means packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  out.resize(size);
  return out;
}

void SetJpegFrameSize(Bytes& jpeg, uint16_t width, uint16_t height) {
  size_t at;
  // Looks for a baseline frame first, then a progressive one, the two kinds EncodeRgbJpeg makes.
  // With neither present, the second search's exception reaches the caller.
  try {
    at = FindMarker(jpeg, 0xC0);
  } catch (const std::runtime_error&) {
    at = FindMarker(jpeg, 0xC2);
  }
  // FF Cn, length (2), precision (1), height (2), width (2)
  jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[at + 6] = static_cast<uint8_t>(height);
  jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[at + 8] = static_cast<uint8_t>(width);
}

void SetPngHeaderSize(Bytes& png, uint32_t width, uint32_t height) {
  // Signature (8), IHDR length (4) and type (4), then width and height; the
  // CRC covers the type and the 13 data bytes.
  PutBigEndian32(&png[16], width);
  PutBigEndian32(&png[20], height);
  // Comes last because the checksum covers the new sides: 4 type bytes and 13 data bytes from
  // offset 12, which puts the CRC itself at 29.
  PutBigEndian32(&png[29], Crc32(&png[12], 17));
}

size_t JpegScanStart(const Bytes& jpeg) {
  const size_t sos = FindMarker(jpeg, 0xDA);
  // Skips the scan header by its stored length: with a length of 12, the data starts 14 bytes
  // after the marker.
  return sos + 2 + (static_cast<size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in an error state, so this one check covers opening and
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take the bytes raw, without skipping whitespace; an empty file gives
  // an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

photo::RgbImage BlockPicture(int columns, int rows, int block) {
  photo::RgbImage image;
  image.width = columns * block;
  image.height = rows * block;
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Blocks are numbered row by row, and the number's digits pick the channel levels. Block 10
      // gets 110, 40, 230. There are 3 * 3 * 2 = 18 colours, so block 18 looks like block 0 again.
      const int index = (y / block) * columns + x / block;
      uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      // Far apart in every channel, so that no two blocks are confused.
      p[0] = static_cast<uint8_t>(40 + 70 * (index % 3));
      p[1] = static_cast<uint8_t>(40 + 70 * ((index / 3) % 3));
      p[2] = static_cast<uint8_t>(30 + 200 * ((index / 9) % 2));
    }
  }
  return image;
}

}  // namespace phototest
