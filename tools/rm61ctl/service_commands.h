// Helpers shared by the rm61ctl commands that talk to the queue manager:
// opening the connection, parsing numbers and channel choices, and the
// messages every such command prints.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/mertle.h"
#include "tools/rm61ctl/command.h"

namespace tools {

// The connection options of rm61ctl: polling waits (a command never hangs
// on a silent service), every input value allowed.
inline client::MertleOptions ServiceOptions(const GlobalOptions& global) {
  client::MertleOptions options = client::OptionsFor(client::Program::Levmon);
  options.port = global.port;
  return options;
}

// Connects; on failure prints the reason and returns false.
inline bool ConnectToService(client::CMertle& mertle) {
  if (mertle.Connect()) return true;
  std::fprintf(stderr, "rm61ctl: Unable to connect to the Queue Manager (127.0.0.1 port %d)\n",
               mertle.Port());
  return false;
}

// Prints the one-line reason of an exchange that failed; returns kExitFailure.
inline int ExchangeFailed(const char* request) {
  std::fprintf(stderr, "rm61ctl: %s: no complete reply from the Queue Manager\n", request);
  return kExitFailure;
}

// A request without a reply is followed by Get Status, so that the command
// ends only after the service has taken it (a script's next command, on a
// new connection, then sees its effect).
inline bool Confirmed(client::CMertle& mertle) {
  int32_t present = 0;
  return mertle.GetStatus(present);
}

inline int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "rm61ctl %s: %s (see rm61ctl %s --help)\n", command, message.c_str(),
               command);
  return kExitUsage;
}

// Parses a whole integer (decimal, or hex with 0x) within min..max.
inline bool ParseInteger(const char* text, long min, long max, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 0);
  return errno == 0 && *end == '\0' && value >= min && value <= max;
}

// Parses a positive decimal number of seconds.
inline bool ParseSeconds(const char* text, double& seconds) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text, &end);
  return errno == 0 && *end == '\0' && seconds > 0.0 && seconds <= 86400.0;
}

// --channels 1|2|both as the two Set Channels flags.
inline bool ParseChannels(const char* text, int& channel1, int& channel2) {
  if (std::strcmp(text, "1") == 0) {
    channel1 = 1, channel2 = 0;
  } else if (std::strcmp(text, "2") == 0) {
    channel1 = 0, channel2 = 1;
  } else if (std::strcmp(text, "both") == 0) {
    channel1 = 1, channel2 = 1;
  } else {
    return false;
  }
  return true;
}

// Parses the options of a command that takes only -h/--help; returns -1 to
// go on, or the exit status (help shown, or a usage error).
inline int ParseHelpOnly(int argc, char** argv, const char* command, const char* help) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    if (c == 'h') {
      std::fputs(help, stdout);
      return kExitOk;
    }
    std::fprintf(stderr, "(see rm61ctl %s --help)\n", command);
    return kExitUsage;
  }
  return -1;
}

// Frames asked for per Get Samples: 100 ms of signal, which arrives well
// within the half second that a polling request waits for its reply.
constexpr int kFramesPerRequest = 6400;

}  // namespace tools
