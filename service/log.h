// The service's one log function: lines go to standard error, each preceded
// by a carriage return and line feed, only when the service runs in the
// terminal; otherwise they are formatted and dropped.
#pragma once

#include <functional>
#include <string>

namespace service {

// printf-style; safe to call from any thread.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Terminal mode on: lines are written to standard error.
void SetConsoleLogging(bool on);
bool ConsoleLogging();

// Tests capture the lines (without the leading CR LF) instead of printing
// them; an empty function restores standard error. Lines reach the sink
// whether or not terminal mode is on.
using LogSink = std::function<void(const std::string& line)>;
void SetLogSink(LogSink sink);

}  // namespace service
