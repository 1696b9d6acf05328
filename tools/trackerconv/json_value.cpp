/*
 * Parses JSON text by recursive descent into a tree of JsonValue nodes, then gives checked access
 * to that tree. One read position moves forward through the text, and each parsing step leaves it
 * just after what it consumed. Any error throws, so a caller never receives a partly parsed tree.
 * The accessors test a node's kind before touching its storage, and the array conversions are
 * built on them.
 */
#include "tools/trackerconv/json_value.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trackerconv {

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  JsonValue Document() {
    // The outermost value has depth 0. White space may follow it, but anything else means the text
    // holds more than one value.
    JsonValue v = Value(0);
    Space();
    if (pos_ != text_.size()) Fail("text after the value");
    return v;
  }

 private:
  // Deep nesting would only come from a hostile file.
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
  }
  void Space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // Skips white space even when the character does not match, so a failed Take may still move the
  // position, though never past anything significant.
  bool Take(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }
  // Near the end of the text compare looks at the characters that remain, so a cut-off word such
  // as "tru" simply fails to match. The position moves only on a match, which lets Value try one
  // word after another.
  bool Word(const char* w) {
    const std::string word(w);
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  JsonValue Value(int depth) {
    // Value calls itself for each nested element, so this limit bounds the stack use; a value at
    // depth 65 is refused.
    if (depth > kMaxDepth) Fail("nesting too deep");
    Space();
    if (pos_ >= text_.size()) Fail("unexpected end");
    JsonValue v;
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind_ = JsonValue::Kind::kObject;
      // The empty object has to be taken here, because the loop below expects a member first. For
      // the same reason a comma before the closing brace fails: String finds no quote. Arrays work
      // alike.
      if (Take('}')) return v;
      do {
        Space();
        std::string key = String();
        Expect(':');
        // A repeated key overwrites the earlier value, so the last one wins.
        v.object_[key] = Value(depth + 1);
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++pos_;
      v.kind_ = JsonValue::Kind::kArray;
      if (Take(']')) return v;
      do {
        v.array_.push_back(Value(depth + 1));
      } while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind_ = JsonValue::Kind::kString;
      v.string_ = String();
    } else if (Word("true")) {
      v.kind_ = JsonValue::Kind::kBool;
      v.bool_ = true;
    } else if (Word("false")) {
      // bool_ already starts as false, so setting the kind is enough.
      v.kind_ = JsonValue::Kind::kBool;
    } else if (Word("null")) {
      v.kind_ = JsonValue::Kind::kNull;
    } else {
      // Whatever matched nothing above is tried as a number, so a stray character is reported by
      // Number.
      v.kind_ = JsonValue::Kind::kNumber;
      v.number_ = Number();
    }
    return v;
  }

  std::string String() {
    if (pos_ >= text_.size() || text_[pos_] != '"') Fail("expected a string");
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        // Bytes other than quotes and backslashes are copied unchanged, so UTF-8 text passes
        // through as it is.
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        default:
          Fail("unsupported escape");
      }
    }
  }

  double Number() {
    const size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
    // This gathers any run of number-like characters without checking their order; strtod does
    // that below. For "1-2" it stops after the 1, short of the end, and the text is refused.
    // "1e999" is read whole but overflows to infinity, which is refused too.
    while (pos_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' || text_[pos_] == 'e' ||
            text_[pos_] == 'E' || text_[pos_] == '-' || text_[pos_] == '+')) {
      ++pos_;
    }
    const std::string digits = text_.substr(start, pos_ - start);
    if (digits.empty()) Fail("unexpected character");
    char* end = nullptr;
    const double v = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size() || !std::isfinite(v)) Fail("bad number '" + digits + "'");
    return v;
  }

  // A reference, not a copy: the text must outlive the parser, which holds in Parse because the
  // parser lives for one expression.
  const std::string& text_;
  size_t pos_ = 0;
};

JsonValue JsonValue::Parse(const std::string& text) { return JsonParser(text).Document(); }

namespace {

[[noreturn]] void WrongKind(const char* wanted) { throw std::runtime_error(std::string("JSON: not ") + wanted); }

}  // namespace

double JsonValue::number() const {
  if (kind_ != Kind::kNumber) WrongKind("a number");
  return number_;
}

const std::string& JsonValue::string() const {
  if (kind_ != Kind::kString) WrongKind("a string");
  return string_;
}

const std::vector<JsonValue>& JsonValue::array() const {
  if (kind_ != Kind::kArray) WrongKind("an array");
  return array_;
}

const std::map<std::string, JsonValue>& JsonValue::members() const {
  if (kind_ != Kind::kObject) WrongKind("an object");
  return object_;
}

// Asking a value that is not an object throws instead of answering false.
bool JsonValue::has(const std::string& key) const { return members().count(key) != 0; }

const JsonValue& JsonValue::at(const std::string& key) const {
  // members() has checked the kind and returns object_ itself, so comparing with object_.end() is
  // valid. The returned reference lasts as long as this value does.
  const auto it = members().find(key);
  if (it == object_.end()) throw std::runtime_error("JSON: no member \"" + key + "\"");
  return it->second;
}

std::vector<float> JsonValue::floats() const {
  std::vector<float> out;
  for (const JsonValue& v : array()) out.push_back(static_cast<float>(v.number()));
  return out;
}

std::vector<long long> JsonValue::integers() const {
  std::vector<long long> out;
  for (const JsonValue& v : array()) {
    const double d = v.number();
    // The limit lies just under 2^53, about 9.007e15, up to which a double holds every integer
    // exactly; it also keeps the cast to long long in range.
    if (d != std::floor(d) || std::fabs(d) > 9.0e15) throw std::runtime_error("JSON: not an integer");
    out.push_back(static_cast<long long>(d));
  }
  return out;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace trackerconv
