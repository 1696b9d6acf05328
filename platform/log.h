// The system log. On Android this is the platform log; elsewhere lines go to
// standard error, or to a sink that a test installs.
#pragma once

#include <functional>
#include <string>

enum QvLogPriority { QV_LOG_DEBUG = 3, QV_LOG_INFO = 4, QV_LOG_WARN = 5, QV_LOG_ERROR = 6 };

// printf-style; one call is one log line (no trailing newline needed).
void QvLogPrint(int priority, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

using QvLogSink = std::function<void(int priority, const std::string& tag, const std::string& line)>;

// Replaces the destination of every line until reset with an empty sink.
// Returns the sink that was installed before.
QvLogSink QvLogSetSink(QvLogSink sink);
