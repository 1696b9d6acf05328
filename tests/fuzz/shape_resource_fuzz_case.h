// One input of the shape resource fuzz target (its layout is in
// shape_resource_fuzz_input.h): the resource through the still object's
// LoadResource (made by the exported factory), the shape decoder and a turn
// followed by the rest of the full turn, and both descramblers on the same
// bytes. Every resource of 1 to 20,164 bytes must load (0) and every other be
// refused (-1); each descrambler's Encode must give back exactly what its
// Decode was handed, in place or not, and write nothing past the size; the
// full turn must give the shape back; the object must leave nothing behind
// (the sanitizers tell).
#pragma once

#include <cstddef>
#include <cstdint>

// Longer inputs are refused as the first one past the limit is; the target
// skips them.
constexpr size_t kShapeResourceFuzzMaxBytes = 142 * 142 + 64;

// Null when the input went as it must, else the condition that failed.
const char* ShapeResourceFuzzCase(const uint8_t* data, size_t size);
