// Checks of the image library's failure report: exactly three "ZEP" lines at
// error priority, then the thrown qvx::ErrorCode.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qvx/error.h"
#include "support/log_capture.h"

// Use as EXPECT_TRUE(qvxFails([&] { ... }, line, code, "    detail")).
template <typename Fn>
::testing::AssertionResult qvxFails(Fn&& fn, int line, qvx::ErrorCode code, const std::string& detail) {
  LogCapture log;
  try {
    fn();
    return ::testing::AssertionFailure() << "nothing was thrown";
  } catch (qvx::ErrorCode thrown) {
    if (thrown != code) {
      return ::testing::AssertionFailure()
             << "threw " << static_cast<int>(thrown) << ", expected " << static_cast<int>(code);
    }
  }
  const std::string expected[3] = {
      "Error occurs at line " + std::to_string(line) + ":",
      "    Error code is " + std::to_string(static_cast<int>(code)) + " (" + qvx::errorText(static_cast<int>(code)) +
          "): ",
      detail,
  };
  const auto lines = log.lines();
  if (lines.size() != 3) return ::testing::AssertionFailure() << lines.size() << " log lines, expected 3";
  for (int i = 0; i < 3; ++i) {
    if (lines[i].priority != 6 || lines[i].tag != "ZEP" || lines[i].text != expected[i]) {
      return ::testing::AssertionFailure() << "line " << i << ": [" << lines[i].priority << " " << lines[i].tag
                                           << "] \"" << lines[i].text << "\", expected \"" << expected[i] << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// A failed assertion with the condition text as logged.
template <typename Fn>
::testing::AssertionResult qvxAsserts(Fn&& fn, int line, const std::string& condition) {
  return qvxFails(std::forward<Fn>(fn), line, qvx::ErrorCode::AssertionFailed, "    Assert code: " + condition);
}
