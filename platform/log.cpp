/*
 * Formats each message in full, then hands it to the installed sink or, without one, to the
 * platform's log or standard error.
 */
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

QvLogSink& sinkSlot() {
  static QvLogSink sink;
  return sink;
}

}  // namespace

void QvLogPrint(int priority, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, on a copy, since vsnprintf uses up its argument list. A format
  // error gives a negative length and so an empty line.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);

  // The sink is copied under the lock but called outside it, so it may itself log or replace the
  // sink without deadlock.
  QvLogSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) {
    sink(priority, tag ? tag : "", text.data());
    return;
  }
#ifdef __ANDROID__
  __android_log_write(priority, tag, text.data());
#else
  std::fprintf(stderr, "%s: %s\n", tag ? tag : "", text.data());
#endif
}

QvLogSink QvLogSetSink(QvLogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  QvLogSink previous = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return previous;
}
