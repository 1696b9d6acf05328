// Captures the lines of the system log while in scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

struct CapturedLogLine {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    // The sink holds this object's address, so the object must stay in place while installed.
    previous_ = QvLogSetSink([this](int priority, const std::string& tag, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({priority, tag, text});
    });
  }
  // Puts back the sink found at construction, so nested captures must end in reverse order.
  ~LogCapture() { QvLogSetSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLogLine> lines() const {
    // Copied under the lock, so callers can walk the result while other threads log.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLogLine> lines_;
  QvLogSink previous_;
};
