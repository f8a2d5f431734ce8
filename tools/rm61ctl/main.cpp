// rm61ctl: the command-line client of the queue manager and the offline
// analyser of recordings.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/rm61ctl/command.h"

namespace tools {

namespace {
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}
}  // namespace

RegisterCommand::RegisterCommand(const Command& command) {
  auto& table = Table();
  table.push_back(command);
  std::sort(table.begin(), table.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
}

const std::vector<Command>& Commands() { return Table(); }

}  // namespace tools

namespace {

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl [--port N] COMMAND [ARGS...]\n"
               "\n"
               "Options:\n"
               "  -p, --port N     service port (default: RM61_PORT or 3830)\n"
               "  -h, --help       show this help\n"
               "  -V, --version    show the version\n"
               "\n"
               "Commands (rm61ctl COMMAND --help for each):\n");
  for (const auto& command : tools::Commands()) {
    std::fprintf(out, "  %-18s %s\n", command.name, command.synopsis);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::GlobalOptions global;
  static const option kOptions[] = {{"port", required_argument, nullptr, 'p'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  // "+" stops at the first non-option: the rest belongs to the command.
  int c;
  while ((c = getopt_long(argc, argv, "+p:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'p': {
        char* end = nullptr;
        long port = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || port < 1 || port > 65535) {
          std::fprintf(stderr, "rm61ctl: invalid port '%s'\n", optarg);
          return tools::kExitUsage;
        }
        global.port = static_cast<int>(port);
        break;
      }
      case 'h':
        PrintHelp(stdout);
        return tools::kExitOk;
      case 'V':
        std::printf("rm61ctl %s\n", RM61_VERSION);
        return tools::kExitOk;
      default:
        PrintHelp(stderr);
        return tools::kExitUsage;
    }
  }
  if (optind >= argc) {
    PrintHelp(stderr);
    return tools::kExitUsage;
  }
  // A command name may have several words ("analyze slm"); the longest
  // matching name wins and its last word becomes the command's argv[0].
  const tools::Command* found = nullptr;
  int foundWords = 0;
  for (const auto& command : tools::Commands()) {
    int words = 0;
    bool match = true;
    std::string rest = command.name;
    while (match && !rest.empty()) {
      size_t space = rest.find(' ');
      std::string word = rest.substr(0, space);
      rest = space == std::string::npos ? "" : rest.substr(space + 1);
      match = optind + words < argc && word == argv[optind + words];
      ++words;
    }
    if (match && words > foundWords) {
      found = &command;
      foundWords = words;
    }
  }
  if (found != nullptr) {
    int first = optind + foundWords - 1;
    int commandArgc = argc - first;
    char** commandArgv = argv + first;
    optind = 0;  // commands parse their own options from scratch
    return found->run(global, commandArgc, commandArgv);
  }
  const std::string name = argv[optind];
  std::fprintf(stderr, "rm61ctl: unknown command '%s'\n", name.c_str());
  PrintHelp(stderr);
  return tools::kExitUsage;
}
