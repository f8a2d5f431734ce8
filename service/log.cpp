// The service's log function.
#include "service/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace service {

namespace {
std::atomic<bool> consoleLogging{false};
std::mutex sinkMutex;
LogSink& Sink() {
  static LogSink sink;
  return sink;
}
}  // namespace

void SetConsoleLogging(bool on) { consoleLogging.store(on); }
bool ConsoleLogging() { return consoleLogging.load(); }

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  Sink() = std::move(sink);
}

void Log(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (Sink()) {
    Sink()(text);
  } else if (consoleLogging.load()) {
    std::fprintf(stderr, "\r\n%s", text);
    std::fflush(stderr);
  }
}

}  // namespace service
