// A small JSON reader for the tracker weights' manifest and golden outputs:
// objects, arrays, strings (with the common escapes), numbers, true, false
// and null. Malformed text throws std::runtime_error with its offset.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trackerconv {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  static JsonValue Parse(const std::string& text);

  Kind kind() const { return kind_; }
  bool isObject() const { return kind_ == Kind::kObject; }

  // Typed access; each throws std::runtime_error on a value of another kind
  // or a missing member.
  double number() const;
  const std::string& string() const;
  const std::vector<JsonValue>& array() const;
  const JsonValue& at(const std::string& key) const;
  bool has(const std::string& key) const;
  const std::map<std::string, JsonValue>& members() const;

  // An array of numbers as floats, or of integers as ints.
  std::vector<float> floats() const;
  std::vector<long long> integers() const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0.0;
  std::string string_;
  std::vector<JsonValue> array_;
  std::map<std::string, JsonValue> object_;
};

// The whole file as text; throws std::runtime_error when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace trackerconv
