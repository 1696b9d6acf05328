/*
 * Turns weights into hexadecimal float literals, which carry the exact bits through the compiler,
 * and stores finished text in a file.
 */
#include "tools/trackerconv/data_emitter.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace trackerconv {

std::string FloatArrayText(const std::vector<float>& values, int perLine) {
  std::string out;
  char literal[64];
  for (size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) throw std::runtime_error("a weight that is not finite");
    std::snprintf(literal, sizeof(literal), "%af,", static_cast<double>(values[i]));
    out += literal;
    out += (i + 1) % static_cast<size_t>(perLine) == 0 || i + 1 == values.size() ? "\n" : " ";
  }
  return out;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Flushing first brings out errors still hidden in the buffer; a failed open is caught here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace trackerconv
