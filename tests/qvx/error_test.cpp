/*
 * Checks how the library turns error codes into text and how it reports a failure. Failing calls
 * run while a log capture is alive or inside the qvxFails and qvxAsserts helpers, which are given
 * the expected line, code and detail. A report is three log lines (place, code with its text,
 * detail), followed by a thrown ErrorCode unless only logging was asked for. Two small functions
 * with QVX_ASSERT in them show what text the macro logs for a condition.
 */
#include "qvx/error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qvx/types.h"
#include "support/log_capture.h"
#include "support/qvx_failure.h"

namespace {

using qvx::ErrorCode;
using qvx::errorText;

TEST(QvxErrorText, EveryCodeHasItsFixedText) {
  const std::vector<std::pair<int, std::string>> table = {
      {0, "No Error"},
      {-1000, "Unspecified error"},
      {-999, "Internal error"},
      {-998, "Insufficient memory"},
      {-997, "Bad argument"},
      {-996, "Iterations do not converge"},
      {-995, "Invalid structure header"},
      {-994, "Image offset is wrong"},
      {-993, "Incorrect size of input array"},
      {-992, "Image step is wrong"},
      {-991, "Input image depth is not supported by function"},
      {-990, "Bad number of channels"},
      {-989, "Bad data pointer"},
      {-988, "Bad alignment"},
      {-987, "Bad callback function"},
      {-986, "Null pointer"},
      {-985, "Division by zero occurred"},
      {-984, "In-place operation is not supported"},
      {-983, "Requested object was not found"},
      {-982, "Formats of input arguments do not match"},
      {-981, "Sizes of input arguments do not match"},
      {-980, "One of arguments' values is out of range"},
      {-979, "Bad flag (parameter or structure field)"},
      {-978, "Bad type of mask argument"},
      {-977, "Not supported"},
      {-976, "Unsupported format or combination of formats"},
      {-975, "The function/feature is not implemented"},
      {-974, "Memory block has been corrupted"},
      {-973, "Assertion failed"},
      {-972, "Bad invoke logic"},
      {-971, "Operation failed"},
      {-970, "Not found"},
      {-969, "Parsing error"},
      {-968, "IO error"},
      {-967, "OpenCL initialization error"},
      {-966, "GPU API call error"},
      {-965, "Selected device doesn't support double"},
      {-964, "OpenGL API call error"},
  };
  // The codes run without a gap from -1000 to -964, which is 37, and 0 makes 38, so a row lost
  // from the table is noticed here.
  ASSERT_EQ(table.size(), 38u);
  for (const auto& [code, text] : table) EXPECT_EQ(errorText(code), text) << code;
  // The table uses plain numbers; these two lines tie enumerators to them, InsufficientMemory to
  // the text of -998 and BadInvokeLogic to that of -972.
  EXPECT_EQ(errorText(static_cast<int>(ErrorCode::InsufficientMemory)), std::string("Insufficient memory"));
  EXPECT_EQ(errorText(static_cast<int>(ErrorCode::BadInvokeLogic)), std::string("Bad invoke logic"));
}

TEST(QvxErrorText, CodesOutsideTheTableAreFormattedAsUnknown) {
  // -1001 and -963 lie one step beyond either end of the table, and -1 falls in the gap before 0.
  // Negative codes read "error" and positive ones "status". INT32_MIN has no positive counterpart,
  // so it must be printed without being negated.
  const std::vector<std::pair<int, std::string>> table = {
      {-1001, "Unknown error code -1001"}, {-963, "Unknown error code -963"},
      {5, "Unknown status code 5"},        {1, "Unknown status code 1"},
      {-1, "Unknown error code -1"},       {INT32_MIN, "Unknown error code -2147483648"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(errorText(code), text) << code;
}

TEST(QvxFailureReport, WritesThreeZepLinesThenThrowsTheCode) {
  LogCapture log;
  try {
    qvx::reportFailure(82, ErrorCode::BadInvokeLogic, "    Try to re-create fixed Mat: %dx%d => %dx%d", 2, 3, 4, 5);
    // FAIL returns from the test, so the log checks below run only after something was thrown.
    FAIL() << "nothing thrown";
  } catch (ErrorCode code) {
    EXPECT_EQ(code, ErrorCode::BadInvokeLogic);
  }
  const auto lines = log.lines();
  // The loop below indexes three lines, so a shorter log has to stop the test here.
  ASSERT_EQ(lines.size(), 3u);
  const char* expected[] = {"Error occurs at line 82:", "    Error code is -972 (Bad invoke logic): ",
                            "    Try to re-create fixed Mat: 2x3 => 4x5"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].priority, 6);
    EXPECT_EQ(lines[i].tag, "ZEP");
    EXPECT_EQ(lines[i].text, expected[i]);
  }
}

TEST(QvxFailureReport, TheThrownObjectIsTheFourByteEnum) {
  static_assert(sizeof(ErrorCode) == 4, "the thrown value is a 32-bit enum");
  // EXPECT_THROW wants this exact type: an int holding the same number would not match.
  EXPECT_THROW(qvx::reportFailure(240, ErrorCode::NotSupported), ErrorCode);
}

TEST(QvxFailureReport, DetailKinds) {
  // With no detail given, the third line is still expected, holding just its four-space indent.
  EXPECT_TRUE(qvxFails([] { qvx::reportFailure(240, ErrorCode::NotSupported); }, 240, ErrorCode::NotSupported, "    "));
  EXPECT_TRUE(qvxAsserts([] { qvx::reportAssertion(84, "scn == 1"); }, 84, "scn == 1"));
}

TEST(QvxFailureReport, LogFailureWritesTheLinesWithoutThrowing) {
  LogCapture log;
  // There is no try block here: an exception escaping this call would fail the test.
  qvx::logFailure(267, ErrorCode::BadInvokeLogic, "    Please call qvx::init() and qvx::shutdown() in pair.");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "    Error code is -972 (Bad invoke logic): ");
  EXPECT_EQ(lines[2].text, "    Please call qvx::init() and qvx::shutdown() in pair.");
}

int checkKernelSize(int ksize) {
  // The macro takes the line number to report as an argument, so the expected numbers stay the
  // same when this file is edited. For 4 the first half fails, as 4 % 2 is 0.
  QVX_ASSERT(376, (ksize % 2 == 1) && (ksize > 0));
  return ksize;
}

int checkType(int type) {
  QVX_ASSERT(12, type == QVX_8UC1 || type == QVX_8UC3);
  return type;
}

TEST(QvxAssert, AFailedConditionIsLoggedAsWrittenAndThrowsAssertionFailed) {
  EXPECT_EQ(checkKernelSize(7), 7);
  EXPECT_TRUE(qvxAsserts([] { checkKernelSize(4); }, 376, "(ksize % 2 == 1) && (ksize > 0)"));
}

TEST(QvxAssert, TypeConstantsAreSpelledExpanded) {
  // Three channels at depth 0 give 0 | ((3 - 1) << 3) = 16, the value behind the expanded text
  // below.
  EXPECT_EQ(checkType(QVX_8UC3), 16);
  EXPECT_TRUE(qvxAsserts([] { checkType(QVX_16UC1); }, 12,
                         "type == ((0) | (((1) - 1) << 3)) || type == ((0) | (((3) - 1) << 3))"));
}

}  // namespace
