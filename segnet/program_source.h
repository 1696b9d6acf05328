// The source of one program: a kernel family's text with the kernels that are
// not wanted left out, so that a driver compiling from source compiles only
// what a network launches.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// `text` without every `__kernel void NAME(...) { ... }` for which keep(NAME)
// is false; everything else (helpers, macros, comments) stays.
std::string GpuKernelsOnly(const char* text, size_t size, const std::function<bool(const std::string&)>& keep);
