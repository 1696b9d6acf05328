/*
 * Reads a photograph into RGB, tests an output path ahead of the work, and saves gray or RGB
 * pictures. Loading picks the decoder from the file's first bytes, while saving goes by the
 * extension unless PNG is asked for outright. Each save compares the pixel buffer with the sides,
 * then hands its encoding step to WriteWith, which owns the file from opening to closing or
 * removal. Codec errors are caught here and thrown again with the path in front.
 */
#include "tools/photo/photo_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "tools/photo/jpeg_codec.h"
#include "tools/photo/photo_orientation.h"
#include "tools/photo/png_codec.h"

namespace photo {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::runtime_error Failure(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

std::string SystemError() { return std::strerror(errno); }

// The first bytes of each format's files.
bool StartsWith(const uint8_t* head, size_t size, const void* signature, size_t signatureSize) {
  // The size test comes first, so a file shorter than the signature is no match and the unread
  // part of the buffer is never compared.
  return size >= signatureSize && std::memcmp(head, signature, signatureSize) == 0;
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Taking each character as unsigned char keeps bytes above 127 from reaching tolower as negative
  // values, for which its behaviour is undefined.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Opens `path` for writing and has `encode` write the file; whatever fails,
// no partial file is left behind.
template <typename Encode>
void WriteWith(const std::string& path, Encode encode) {
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw Failure(path, "cannot be written (" + SystemError() + ")");
  try {
    encode(file.get());
    // Buffered bytes that cannot be written (a full disc) fail here.
    if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot finish the file (" + SystemError() + ")");
  } catch (const std::runtime_error& e) {
    // After a failed encode this closes the file before it is removed. After a failed fclose the
    // pointer was already released, so nothing is closed twice.
    file.reset();
    std::remove(path.c_str());
    throw Failure(path, e.what());
  }
}

}  // namespace

RgbImage LoadPhoto(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw Failure(path, "cannot open (" + SystemError() + ")");
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const uint8_t kJpegSignature[3] = {0xFF, 0xD8, 0xFF};
  uint8_t head[8];
  const size_t size = std::fread(head, 1, sizeof head, file.get());
  // The decoders read from the file's current position, so the bytes taken for the signature test
  // have to be given back first.
  std::rewind(file.get());
  try {
    if (StartsWith(head, size, kPngSignature, sizeof kPngSignature)) return DecodePng(file.get());
    if (StartsWith(head, size, kJpegSignature, sizeof kJpegSignature)) {
      const JpegPicture picture = DecodeJpeg(file.get());
      return ApplyOrientation(picture.image, ExifOrientation(picture.exif));
    }
  } catch (const std::runtime_error& e) {
    throw Failure(path, e.what());
  }
  throw Failure(path, "neither a PNG nor a JPEG file");
}

PhotoFormat OutputFormatOf(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".png") return PhotoFormat::kPng;
  if (ext == ".jpg" || ext == ".jpeg") return PhotoFormat::kJpeg;
  throw Failure(path, "the file name must end in .png, .jpg or .jpeg, which say the format to write");
}

void CheckOutputPath(const std::string& path, const std::string& input) {
  // Called only for its exception on an unknown extension; the format itself is not needed here.
  OutputFormatOf(path);
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    // This compares the files themselves rather than the spelling of the paths, so a link to the
    // input is caught too. With an error code passed in, a failed comparison returns false instead
    // of throwing.
    if (std::filesystem::equivalent(path, input, error)) {
      throw Failure(path, "is the input photograph; name another file for the output");
    }
    if (std::filesystem::is_directory(path, error)) throw Failure(path, "is a folder");
    // Opened for writing without truncating: the file stays as it is.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(path, "cannot be written (" + SystemError() + ")");
    close(fd);
    return;
  }
  // O_EXCL lets the open succeed only when it creates the file, so the unlink below does not
  // remove one that was there before.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure(path, "cannot be written (" + SystemError() + ")");
  close(fd);
  unlink(path.c_str());
}

void SaveGray(const GrayImage& image, const std::string& path) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    throw Failure(path, "no image to write");
  }
  // The format is settled before WriteWith opens the path, because opening truncates: a bad
  // extension must throw while an existing file is still whole.
  const PhotoFormat format = OutputFormatOf(path);
  WriteWith(path, [&](std::FILE* file) {
    if (format == PhotoFormat::kPng) {
      EncodeGrayPng(image, file);
    } else {
      EncodeGrayJpeg(image, 95, file);
    }
  });
}

void SaveRgbPng(const RgbImage& image, const std::string& path) {
  // Three bytes per pixel with no row padding: a 4 x 2 picture must hold exactly 24 bytes.
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    throw Failure(path, "no image to write");
  }
  WriteWith(path, [&](std::FILE* file) { EncodeRgbPng(image, file); });
}

void SaveRgb(const RgbImage& image, const std::string& path) {
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    throw Failure(path, "no image to write");
  }
  const PhotoFormat format = OutputFormatOf(path);
  WriteWith(path, [&](std::FILE* file) {
    if (format == PhotoFormat::kPng) {
      EncodeRgbPng(image, file);
    } else {
      EncodeRgbJpeg(image, 95, file);
    }
  });
}

}  // namespace photo
