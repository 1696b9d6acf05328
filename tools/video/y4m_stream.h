// YUV4MPEG2 (Y4M) streams of 4:2:0 frames: read frame by frame, written
// frame by frame. Only the planar 4:2:0 colour spaces (C420, C420jpeg,
// C420mpeg2, C420paldv, or none given) are taken, with even sides.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace y4m {

struct StreamInfo {
  int width = 0, height = 0;
  std::string rate = "30:1";  // frames per second as the header says it, F<rate>
  std::string params;         // the other header words, kept for the output (with a leading space each)
};

// Y, then U and V of half width and height, rows packed.
struct Frame {
  std::vector<uint8_t> y, u, v;
};

class Reader {
 public:
  // Throws std::runtime_error (the message starts with the path) when the
  // file cannot be read, is no Y4M stream, or holds another kind of frame.
  explicit Reader(const std::string& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const StreamInfo& info() const { return info_; }
  // The next frame: false at the stream's end; throws for a frame cut short
  // or a damaged frame header.
  bool Next(Frame* frame);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  StreamInfo info_;
};

class Writer {
 public:
  // Throws std::runtime_error when the file cannot be made.
  Writer(const std::string& path, const StreamInfo& info);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Write(const Frame& frame);
  // Throws when the stream could not be written out whole.
  void Close();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  StreamInfo info_;
};

}  // namespace y4m
