// The two options every program answers before it opens a window: --help
// (-h) prints what the window does and then the help of the program's
// headless mode; --version (-V) prints "name version". Both exit at once.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef RM61_VERSION
#define RM61_VERSION "0"
#endif

namespace apps {

// Returns -1 when argv asks for neither (the program goes on), else the
// exit status. headlessFlag is the option that selects the headless mode;
// runHeadless is that mode's entry, asked for its own help.
inline int AnswerHelpOrVersion(int argc, char** argv, const char* name, const char* about,
                               const char* headlessFlag, int (*runHeadless)(int, char**)) {
  if (argc != 2) return -1;
  const char* arg = argv[1];
  if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
    std::printf("%s %s\n", name, RM61_VERSION);
    return 0;
  }
  if (std::strcmp(arg, "--help") != 0 && std::strcmp(arg, "-h") != 0) return -1;
  std::printf(
      "Usage: %s [--help | --version]\n"
      "  or:  %s %s [OPTIONS]\n\n"
      "%s\n\n"
      "Started without options it opens its window (it needs a display and the\n"
      "rm61qmgr service). With %s it runs without a window for scripted use;\n"
      "that mode's own help follows.\n\n"
      "Options:\n"
      "  -h, --help     show this help\n"
      "  -V, --version  show the version\n\n",
      name, name, headlessFlag, about, headlessFlag);
  std::fflush(stdout);
  char program[64];
  std::snprintf(program, sizeof program, "%s", name);
  char flag[32];
  std::snprintf(flag, sizeof flag, "%s", headlessFlag);
  char help[] = "--help";
  char* headlessArgv[] = {program, flag, help, nullptr};
  return runHeadless(3, headlessArgv);
}

}  // namespace apps
