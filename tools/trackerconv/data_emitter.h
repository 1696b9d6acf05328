// Writes a converted network as C++ source fragments that the face library
// compiles in: float arrays with every value as an exact hexadecimal literal.
#pragma once

#include <string>
#include <vector>

namespace trackerconv {

// The values as hexadecimal float literals, `perLine` to a line, each line
// ending in a comma; throws std::runtime_error for a value that is not finite.
std::string FloatArrayText(const std::vector<float>& values, int perLine);

// Writes `text` to path; throws std::runtime_error when it cannot.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace trackerconv
