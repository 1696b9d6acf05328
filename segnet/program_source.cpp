/*
 * Cuts unwanted kernels out of program text in one forward pass. The scanner steps over each
 * comment as a whole, so a keyword or brace inside one is not taken for code. When a kernel is to
 * go, the text since the last cut is appended to the result and the copy mark jumps past the
 * kernel's closing brace. A kept kernel needs no action, because the next append carries it along.
 */
#include "segnet/program_source.h"

#include <cctype>

namespace {

// Walks a kernel source, skipping comments.
class Scanner {
 public:
  Scanner(const char* text, size_t size) : text_(text), size_(size) {}

  size_t at() const { return at_; }
  bool done() const { return at_ >= size_; }

  // Moves past a comment that starts here; false when none does.
  bool SkipComment() {
    if (at_ + 1 >= size_ || text_[at_] != '/') return false;
    if (text_[at_ + 1] == '/') {
      while (at_ < size_ && text_[at_] != '\n') ++at_;
      return true;
    }
    if (text_[at_ + 1] == '*') {
      at_ += 2;
      while (at_ + 1 < size_ && !(text_[at_] == '*' && text_[at_ + 1] == '/')) ++at_;
      // A block comment that is never closed runs to the end of the text; the clamp keeps the
      // position from passing size_.
      at_ = at_ + 2 < size_ ? at_ + 2 : size_;
      return true;
    }
    return false;
  }

  // Whether `word` starts here as a whole identifier.
  bool AtWord(const char* word) const {
    size_t n = 0;
    while (word[n] != '\0') ++n;
    // The character before is tested as well as the one after, so neither `my__kernel` nor
    // `__kernels` matches `__kernel`.
    if (at_ + n > size_ || (at_ > 0 && IsIdentifier(text_[at_ - 1]))) return false;
    for (size_t i = 0; i < n; ++i) {
      if (text_[at_ + i] != word[i]) return false;
    }
    return at_ + n == size_ || !IsIdentifier(text_[at_ + n]);
  }

  void Skip(size_t n) { at_ += n; }
  void Step() {
    if (!SkipComment()) ++at_;
  }
  void SkipSpace() {
    while (!done() && (std::isspace(static_cast<unsigned char>(text_[at_])) != 0 || SkipComment())) {
      if (std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
    }
  }
  std::string Identifier() {
    const size_t start = at_;
    while (!done() && IsIdentifier(text_[at_])) ++at_;
    return std::string(text_ + start, at_ - start);
  }
  // Moves past the body that starts at the next '{'; false when the braces
  // do not close.
  bool SkipBody() {
    while (!done() && text_[at_] != '{') Step();
    int depth = 0;
    while (!done()) {
      if (SkipComment()) continue;
      const char c = text_[at_++];
      if (c == '{') ++depth;
      // For `{ a { b } c }` the depth goes 1, 2, 1, 0, and the position ends just past the last
      // brace.
      if (c == '}' && --depth == 0) return true;
    }
    return false;
  }

 private:
  static bool IsIdentifier(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

  const char* text_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

std::string GpuKernelsOnly(const char* text, size_t size, const std::function<bool(const std::string&)>& keep) {
  std::string out;
  Scanner s(text, size);
  size_t copied = 0;  // text before this is in `out` or dropped
  while (!s.done()) {
    if (s.SkipComment()) continue;
    if (!s.AtWord("__kernel")) {
      s.Skip(1);
      continue;
    }
    const size_t start = s.at();
    s.Skip(8);
    s.SkipSpace();
    if (!s.AtWord("void")) continue;
    s.Skip(4);
    s.SkipSpace();
    const std::string name = s.Identifier();
    // With unclosed braces the copy mark has not moved, so this kernel and all that follows stay
    // in the output.
    if (!s.SkipBody()) break;
    if (!keep(name)) {
      // Dropping a kernel at 100..179 with copied at 0 appends bytes 0..99 and sets copied to 180.
      out.append(text + copied, start - copied);
      copied = s.at();
    }
  }
  out.append(text + copied, size - copied);
  return out;
}
