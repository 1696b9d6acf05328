/*
 * Checks that QvLogPrint formats its arguments and hands priority, tag and text to the sink
 * installed by QvLogSetSink, even a text of 3000 characters.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(QvLog, FormatsOneLineIntoTheInstalledSink) {
  struct Line {
    int priority;
    std::string tag, text;
  };
  std::vector<Line> lines;
  QvLogSink previous = QvLogSetSink([&](int p, const std::string& tag, const std::string& text) {
    lines.push_back({p, tag, text});
  });
  QvLogPrint(QV_LOG_ERROR, "ZEP", "Error occurs at line %d:", 47);
  QvLogPrint(QV_LOG_INFO, "T", "%s", std::string(3000, 'x').c_str());
  // Restored before the assertions, because the sink refers to the local lines and a failed ASSERT
  // returns early.
  QvLogSetSink(previous);

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, QV_LOG_ERROR);
  EXPECT_EQ(lines[0].tag, "ZEP");
  EXPECT_EQ(lines[0].text, "Error occurs at line 47:");
  EXPECT_EQ(lines[1].text.size(), 3000u);
}
