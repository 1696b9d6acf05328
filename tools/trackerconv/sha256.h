// SHA-256 (FIPS 180-4), to check the tracker weights against their manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trackerconv {

// The digest of `size` bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);

}  // namespace trackerconv
