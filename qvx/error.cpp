/*
 * Turns an error code, a line number and a printf detail into three error lines in the system log
 * and, in the report functions, throws the code afterwards. The variadic functions pass their
 * arguments through formatDetail to logLines, which asks errorText for the code's text. The other
 * report functions end in the variadic reportFailure, the one place that throws.
 */
#include "qvx/error.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/log.h"

namespace qvx {
namespace {

constexpr const char* kLogTag = "ZEP";

// Texts of 0 and -1000 .. -964; index = -code for 0, else code + 1001.
constexpr const char* kCodeTexts[] = {
    "Unspecified error",
    "Internal error",
    "Insufficient memory",
    "Bad argument",
    "Iterations do not converge",
    "Invalid structure header",
    "Image offset is wrong",
    "Incorrect size of input array",
    "Image step is wrong",
    "Input image depth is not supported by function",
    "Bad number of channels",
    "Bad data pointer",
    "Bad alignment",
    "Bad callback function",
    "Null pointer",
    "Division by zero occurred",
    "In-place operation is not supported",
    "Requested object was not found",
    "Formats of input arguments do not match",
    "Sizes of input arguments do not match",
    "One of arguments' values is out of range",
    "Bad flag (parameter or structure field)",
    "Bad type of mask argument",
    "Not supported",
    "Unsupported format or combination of formats",
    "The function/feature is not implemented",
    "Memory block has been corrupted",
    "Assertion failed",
    "Bad invoke logic",
    "Operation failed",
    "Not found",
    "Parsing error",
    "IO error",
    "OpenCL initialization error",
    "GPU API call error",
    "Selected device doesn't support double",
    "OpenGL API call error",
};
constexpr int kFirstCode = -1000;
constexpr int kLastCode = kFirstCode + static_cast<int>(sizeof(kCodeTexts) / sizeof(kCodeTexts[0])) - 1;
static_assert(kLastCode == -964, "one text per code from -1000 to -964");

// The next unlisted code overwrites this text, so a caller that wants to keep it must copy it.
char g_unknownText[256];

// A printf format of the callers' own, checked at their calls.
__attribute__((format(printf, 1, 0))) std::string formatDetail(const char* format, va_list args) {
  // The measuring pass uses up the list it is given, so it runs on a copy and leaves args intact
  // for the second pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  // One character more than the text, because vsnprintf also writes a terminating zero; the resize
  // below drops it again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

void logLines(int line, ErrorCode code, const std::string& detail) {
  const int value = static_cast<int>(code);
  QvLogPrint(QV_LOG_ERROR, kLogTag, "Error occurs at line %d:", line);
  QvLogPrint(QV_LOG_ERROR, kLogTag, "    Error code is %d (%s): ", value, errorText(value));
  // The detail goes in as an argument, so a percent sign in it is printed and not read as a
  // format.
  QvLogPrint(QV_LOG_ERROR, kLogTag, "%s", detail.c_str());
}

}  // namespace

const char* errorText(int code) {
  if (code == 0) return "No Error";
  // Code -973 gives index 27, "Assertion failed"; inserting a text in the middle would shift every
  // later code.
  if (code >= kFirstCode && code <= kLastCode) return kCodeTexts[code - kFirstCode];
  std::snprintf(g_unknownText, sizeof(g_unknownText), "Unknown %s code %d", code < 0 ? "error" : "status", code);
  return g_unknownText;
}

void logFailure(int line, ErrorCode code, const char* detailFormat, ...) {
  va_list args;
  va_start(args, detailFormat);
  logLines(line, code, formatDetail(detailFormat, args));
  va_end(args);
}

void reportFailure(int line, ErrorCode code, const char* detailFormat, ...) {
  va_list args;
  va_start(args, detailFormat);
  logLines(line, code, formatDetail(detailFormat, args));
  // The list has to be closed before the throw, since no statement after it runs.
  va_end(args);
  throw code;
}

void reportFailure(int line, ErrorCode code) { reportFailure(line, code, "    "); }

void reportAssertion(int line, const char* condition) {
  // Conditions can hold percent signs, as "radius % scale == 0" does, so the text must never
  // become the format itself.
  reportFailure(line, ErrorCode::AssertionFailed, "    Assert code: %s", condition);
}

}  // namespace qvx
