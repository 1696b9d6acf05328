// The one failure type of the converter: a model it cannot read or rewrite.
// The converter is a host tool, so the error travels as an exception up to the
// program's main (or the test), which reports its message.
#pragma once

#include <stdexcept>
#include <string>

namespace netconv {

class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace netconv
