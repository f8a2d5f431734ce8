// rm61ctl analyze capto: a recorder WAV file's header, state and levels,
// read without changing it.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/capto/file_report.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze capto FILE.wav [OPTIONS]\n"
               "\n"
               "Shows a recorder file's input, channels and length, whether its recording\n"
               "was finalised, and the peak and RMS level of each channel in dBFS.\n"
               "\n"
               "Options:\n"
               "  -f, --highpass HZ   filter with the recorder's high-pass first: 0, 40, 80\n"
               "                      or 120 Hz (default 0)\n"
               "  -h, --help          show this help\n");
}

int Run(const GlobalOptions& /*global*/, int argc, char** argv) {
  static const option kOptions[] = {{"highpass", required_argument, nullptr, 'f'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  int corner = 0;
  int c;
  while ((c = getopt_long(argc, argv, "f:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'f': {
        char* end = nullptr;
        const long v = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || (v != 0 && v != 40 && v != 80 && v != 120)) {
          std::fprintf(stderr, "rm61ctl analyze capto: --highpass must be 0, 40, 80 or 120, not '%s'\n", optarg);
          return kExitUsage;
        }
        corner = static_cast<int>(v);
        break;
      }
      case 'h':
        PrintHelp(stdout);
        return kExitOk;
      default:
        PrintHelp(stderr);
        return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    PrintHelp(stderr);
    return kExitUsage;
  }
  capto::FileReport report;
  std::string error;
  if (!capto::ReportFile(argv[optind], corner, report, error)) {
    std::fprintf(stderr, "rm61ctl analyze capto: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("input %d %s\n", report.header.input, capto::InputName(report.header.input).c_str());
  std::printf("channels %d\n", report.header.channels);
  std::printf("frames %llu\n", static_cast<unsigned long long>(report.frames));
  std::printf("seconds %.3f\n", static_cast<double>(report.frames) / capto::kSampleRate);
  std::printf("state %s\n", report.finalised         ? "finalised"
                            : report.chunksAfterData ? "finalised, other chunks after the data"
                                                     : "not finalised (the recorder recovers it on open)");
  for (int ch = 0; ch < report.header.channels; ++ch)
    std::printf("channel %c peak %.2f dBFS rms %.2f dBFS\n", 'A' + ch, report.peakDb[ch], report.rmsDb[ch]);
  return kExitOk;
}

const RegisterCommand kRegister({"analyze capto", "a recorder WAV file's state and levels", Run});

}  // namespace
}  // namespace tools
