/*
 * Reads and writes Y4M streams with C stdio: a text header line, then for each frame a short
 * header line and the raw planes. The reader's constructor refuses sizes and colour spaces its
 * plane arithmetic cannot handle, so later frames are sized from width and height alone. The
 * writer puts out its header on construction and reports failed writes only in Close, which
 * therefore has to be the last call after the frames.
 */
#include "tools/video/y4m_stream.h"

#include <cstdlib>
#include <stdexcept>

namespace y4m {

namespace {

constexpr char kMagic[] = "YUV4MPEG2";
// Bounds what is read into memory from a file that has no newline.
constexpr size_t kMaxLine = 1024;
// The largest frame taken, as for photographs.
constexpr long long kMaxPixels = 200'000'000;

std::runtime_error Failure(const std::string& path, const std::string& what) {
  return std::runtime_error(path + ": " + what);
}

// A header line without its newline; false at the end of the file before any byte.
bool ReadLine(std::FILE* file, const std::string& path, std::string* line) {
  line->clear();
  // c is an int so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') return true;
    if (line->size() >= kMaxLine) throw Failure(path, "a Y4M header line is too long");
    line->push_back(static_cast<char>(c));
  }
  if (line->empty()) return false;
  throw Failure(path, "the Y4M stream is cut short in a header");
}

bool ParseSide(const std::string& text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol clamps numbers too large for a long, so those also fail the range test.
  if (text.empty() || *end != '\0' || v < 2 || v > 65536) return false;
  *out = static_cast<int>(v);
  return true;
}

bool Is420(const std::string& colour) {
  return colour == "420" || colour == "420jpeg" || colour == "420mpeg2" || colour == "420paldv";
}

void ReadPlane(std::FILE* file, const std::string& path, std::vector<uint8_t>* plane, size_t bytes) {
  plane->resize(bytes);
  if (std::fread(plane->data(), 1, bytes, file) != bytes) throw Failure(path, "a frame is cut short");
}

}  // namespace

Reader::Reader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) throw Failure(path, "cannot be read");
  std::string header;
  if (!ReadLine(file_, path, &header) || header.rfind(kMagic, 0) != 0) {
    // A destructor does not run for an object whose constructor throws, so the file is closed by
    // hand here and again below.
    std::fclose(file_);
    throw Failure(path, "not a Y4M stream (no YUV4MPEG2 header)");
  }
  // sizeof counts the terminating zero, hence the 1 taken off.
  size_t at = sizeof(kMagic) - 1;
  std::string colour = "420jpeg";
  while (at < header.size()) {
    if (header[at] == ' ') {
      ++at;
      continue;
    }
    // For the last word find returns npos, which the minimum turns into the header's end.
    const size_t end = std::min(header.find(' ', at), header.size());
    const std::string word = header.substr(at, end - at);
    at = end;
    const char tag = word[0];
    const std::string value = word.substr(1);
    if (tag == 'W') {
      // A refused side leaves the field at its initial 0, and the size test after the loop reports
      // it.
      if (!ParseSide(value, &info_.width)) break;
    } else if (tag == 'H') {
      if (!ParseSide(value, &info_.height)) break;
    } else if (tag == 'F') {
      info_.rate = value;
    } else if (tag == 'C') {
      colour = value;
    } else {
      // The leading space lets the writer append these words straight after the rate.
      info_.params += " " + word;
    }
  }
  std::string problem;
  if (info_.width < 2 || info_.height < 2) {
    problem = "the Y4M header gives no usable frame size";
  } else if (!Is420(colour)) {
    problem = "frames of colour space C" + colour + " are not taken: only 4:2:0 (C420, C420jpeg, C420mpeg2, C420paldv)";
  } else if (info_.width % 2 != 0 || info_.height % 2 != 0) {
    problem = "4:2:0 frames need even sides, not " + std::to_string(info_.width) + " x " + std::to_string(info_.height);
  } else if (static_cast<long long>(info_.width) * info_.height > kMaxPixels) {
    // The product is taken in long long: 65536 x 65536 would overflow a 32-bit int.
    problem = "the frames are larger than 200 million pixels";
  }
  if (!problem.empty()) {
    std::fclose(file_);
    file_ = nullptr;
    throw Failure(path, problem);
  }
}

Reader::~Reader() {
  if (file_) std::fclose(file_);
}

bool Reader::Next(Frame* frame) {
  std::string line;
  if (!ReadLine(file_, path_, &line)) return false;
  // Only the start is compared, so parameters after FRAME are accepted and ignored.
  if (line.rfind("FRAME", 0) != 0) throw Failure(path_, "a frame header is damaged");
  // 640 x 480 gives 307200 luma bytes and 76800 for each chroma plane; even sides make the quarter
  // exact.
  const size_t luma = static_cast<size_t>(info_.width) * info_.height;
  ReadPlane(file_, path_, &frame->y, luma);
  ReadPlane(file_, path_, &frame->u, luma / 4);
  ReadPlane(file_, path_, &frame->v, luma / 4);
  return true;
}

Writer::Writer(const std::string& path, const StreamInfo& info) : path_(path), info_(info) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw Failure(path, "cannot be written");
  std::fprintf(file_, "%s W%d H%d F%s%s C420jpeg\n", kMagic, info.width, info.height, info.rate.c_str(),
               info.params.c_str());
}

Writer::~Writer() {
  if (file_) std::fclose(file_);
}

// Results are not checked here because stdio's error flag stays set until Close reads it.
void Writer::Write(const Frame& frame) {
  std::fputs("FRAME\n", file_);
  std::fwrite(frame.y.data(), 1, frame.y.size(), file_);
  std::fwrite(frame.u.data(), 1, frame.u.size(), file_);
  std::fwrite(frame.v.data(), 1, frame.v.size(), file_);
}

void Writer::Close() {
  // The flag must be read before fclose ends the stream. fclose can fail too, as it flushes the
  // last buffered bytes. Clearing file_ keeps the destructor from closing it twice.
  const bool failed = std::ferror(file_) != 0;
  const bool closeFailed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (failed || closeFailed) throw Failure(path_, "cannot be written out whole");
}

}  // namespace y4m
