// The command table of rm61ctl: each command lives in its own cmd_*.cpp file
// and registers itself with a static RegisterCommand object.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the service or a file failed at run time
constexpr int kExitUsage = 2;    // the command line was wrong

// Options that come before the command name.
struct GlobalOptions {
  int port = 0;  // 0: RM61_PORT or the default port
};

struct Command {
  const char* name;      // one or more words: "status", "analyze slm"
  const char* synopsis;  // one line for the command overview
  // argv[0] is the command name; returns the exit status.
  int (*run)(const GlobalOptions& global, int argc, char** argv);
};

class RegisterCommand {
 public:
  explicit RegisterCommand(const Command& command);
};

const std::vector<Command>& Commands();

}  // namespace tools
