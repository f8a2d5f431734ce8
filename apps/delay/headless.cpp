/*
 * Runs the delay finder without a window. It parses the options, starts acquisition, polls until
 * samples arrive or the wait runs out, then measures count times. Each measurement prints the
 * three result lines and the status, plus an onset line on request. The exit status is 0 when
 * every status is "Done", 1 on any other status or a failed wait, and 2 for a bad command line.
 * WantsHeadless only picks this path; RunHeadless does the parsing.
 */
#include "apps/delay/headless.h"

#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "apps/delay/delay_app.h"
#include "client/prompts.h"

namespace apps::delay {
namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: delay --measure [--count N] [--wait S]\n"
               "\n"
               "Measures the delay between the electrical pulse on channel 2 and its\n"
               "arrival at the microphone on channel 1, N times in a row (default 1),\n"
               "through the running queue manager service and the sound output that\n"
               "RM61_SOUND names. Each measurement prints the page's three result\n"
               "lines and its status. Exit status 0 when every measurement is \"Done\",\n"
               "1 otherwise.\n"
               "\n"
               "Options:\n"
               "  -m, --measure   run headless (required)\n"
               "  -n, --count N   measurements, 1 .. 100000 (default 1)\n"
               "  -w, --wait S    seconds to wait for the service and module (default 30)\n"
               "  -o, --onsets    after each status, a line with both channels' onsets and\n"
               "                  peaks (history samples) and their difference\n"
               "  -h, --help      show this help\n");
}

// This fails on empty text, trailing characters such as "12x", or a value outside low..high. An
// overflowing number comes back from strtol as LONG_MAX and is rejected by the range check.
bool ParseInt(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// Any argument matching "--measure" or "-m" exactly selects the headless path, wherever it stands.
bool WantsHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--measure") == 0 || std::strcmp(argv[i], "-m") == 0) return true;
  }
  return false;
}

int RunHeadless(int argc, char** argv) {
  static const option kOptions[] = {{"measure", no_argument, nullptr, 'm'},
                                    {"count", required_argument, nullptr, 'n'},
                                    {"wait", required_argument, nullptr, 'w'},
                                    {"onsets", no_argument, nullptr, 'o'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  long count = 1, waitSeconds = 30;
  bool onsets = false;
  // Resets getopt's scan so parsing starts at the first argument even if getopt has run before.
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "mn:w:oh", kOptions, nullptr)) != -1) {
    switch (c) {
      // Accepted with no effect, since reaching this code already means measuring.
      case 'm':
        break;
      case 'n':
        if (!ParseInt(optarg, 1, 100000, count)) {
          std::fprintf(stderr, "delay: --count needs a whole number from 1 to 100000\n");
          return 2;
        }
        break;
      case 'w':
        if (!ParseInt(optarg, 1, 86400, waitSeconds)) {
          std::fprintf(stderr, "delay: --wait needs whole seconds from 1 to 86400\n");
          return 2;
        }
        break;
      case 'o':
        onsets = true;
        break;
      case 'h':
        PrintUsage(stdout);
        return 0;
      // getopt_long returns '?' for an unknown option or a missing value.
      default:
        PrintUsage(stderr);
        return 2;
    }
  }
  // Leftover operands are a usage error, exit 2.
  if (optind < argc) {
    std::fprintf(stderr, "delay: unexpected argument '%s'\n", argv[optind]);
    return 2;
  }

  client::StderrPrompts prompts("delay");
  CDelayApp app(prompts);
  app.StartAcquisition();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // Polls every 20 ms on the steady clock, so wall-clock changes do not move the deadline.
  while (!app.Acquiring() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checked again after the loop, so acquisition that began right at the deadline still counts.
  if (!app.Acquiring()) {
    std::fprintf(stderr, "delay: no samples from the input module within %ld s\n", waitSeconds);
    return 1;
  }
  bool allDone = true;
  for (long i = 0; i < count; ++i) {
    // Each measurement runs to the end, and its outcome is then read from Current().
    app.Measure();
    const Shown shown = app.Current();
    const ResultLines lines = LinesFor(shown.delaySeconds);
    std::printf("%s\n%s\n%s\n%s\n", lines.milliseconds.c_str(), lines.feet.c_str(),
                lines.metres.c_str(), shown.status.c_str());
    if (onsets) {
      // The difference is in history samples; 64 of them make one millisecond.
      const Onset a = app.LastAcoustic(), e = app.LastElectrical();
      std::printf("Onsets: channel 1 %d (peak %d), channel 2 %d (peak %d), difference %d\n",
                  a.index, a.peak, e.index, e.peak, a.index - e.index);
    }
    // Flushed so each result shows at once when the output is piped.
    std::fflush(stdout);
    // Any status other than "Done", including the no-output causes, makes the exit status 1.
    if (shown.status != text::kDone) allDone = false;
  }
  return allDone ? 0 : 1;
}

}  // namespace apps::delay
