// Failure reporting of the image library: every failed check writes three
// lines to the system log under the tag "ZEP" and throws its ErrorCode.
#pragma once

#include <cstdint>

namespace qvx {

// Thrown by value (the enum itself) from every failed check of the library.
enum class ErrorCode : int32_t {
  NoError = 0,
  UnspecifiedError = -1000,
  InternalError = -999,
  InsufficientMemory = -998,
  BadArgument = -997,
  NoConvergence = -996,
  BadHeader = -995,
  BadOffset = -994,
  BadSize = -993,
  BadStep = -992,
  BadDepth = -991,
  BadChannelCount = -990,
  BadDataPointer = -989,
  BadAlignment = -988,
  BadCallback = -987,
  NullPointer = -986,
  DivisionByZero = -985,
  InPlaceNotSupported = -984,
  ObjectNotFound = -983,
  FormatMismatch = -982,
  SizeMismatch = -981,
  OutOfRange = -980,
  BadFlag = -979,
  BadMaskType = -978,
  NotSupported = -977,
  UnsupportedFormat = -976,
  NotImplemented = -975,
  MemoryCorrupted = -974,
  AssertionFailed = -973,
  BadInvokeLogic = -972,
  OperationFailed = -971,
  NotFound = -970,
  ParseError = -969,
  IoError = -968,
  OpenClInitError = -967,
  GpuApiError = -966,
  NoDoubleSupport = -965,
  OpenGlApiError = -964,
};

// The fixed text of a code; any other value is formatted as "Unknown error code
// N" (negative) or "Unknown status code N" into one static buffer, so such texts
// are not safe to produce from two threads at once.
const char* errorText(int code);

// Writes the three lines of a failed check (line, code with its text, detail)
// without throwing. The detail is a printf format that starts with four blanks.
void logFailure(int line, ErrorCode code, const char* detailFormat, ...) __attribute__((format(printf, 3, 4)));

// Logs a failed check as above, then throws `code`.
[[noreturn]] void reportFailure(int line, ErrorCode code, const char* detailFormat, ...)
    __attribute__((format(printf, 3, 4)));

// A failed check without detail: the third line is the four blanks alone.
[[noreturn]] void reportFailure(int line, ErrorCode code);

// A failed assertion: "    Assert code: <condition>" and AssertionFailed.
[[noreturn]] void reportAssertion(int line, const char* condition);

}  // namespace qvx

#define QVX_STRINGIFY_EXPANDED_(...) #__VA_ARGS__
#define QVX_STRINGIFY_EXPANDED(...) QVX_STRINGIFY_EXPANDED_(__VA_ARGS__)

// Checks a condition; on failure reports it as an assertion at `line` (the
// check's fixed number), spelling the condition as written with macros expanded,
// so that a type constant such as QVX_8UC1 reads "((0) | (((1) - 1) << 3))".
// Where the logged text must differ from the code, call reportAssertion.
#define QVX_ASSERT(line, ...)                                                                \
  do {                                                                                       \
    if (!(__VA_ARGS__)) ::qvx::reportAssertion((line), QVX_STRINGIFY_EXPANDED(__VA_ARGS__)); \
  } while (0)
