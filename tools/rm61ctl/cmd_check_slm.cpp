// rm61ctl check slm: characterises the sound level meter against the
// frequency- and time-weighting requirements of IEC 61672-1 and measures its
// octave bands; writes the Markdown report (docs/slm-accuracy.md).
#include <getopt.h>

#include <cstdio>
#include <string>

#include "measure/slmcheck.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl check slm";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl check slm [--output FILE]\n"
               "\n"
               "Drives the sound level meter with synthetic sines, decays and tonebursts at\n"
               "64000 Hz and writes a Markdown report of its A and C weightings, Fast/Slow\n"
               "decay rates and toneburst responses against the class 1 limits of\n"
               "IEC 61672-1, and of its octave bands. Takes a few seconds.\n"
               "\n"
               "Options:\n"
               "  -o, --output FILE   write the report to FILE (default: standard output)\n"
               "  -h, --help          show this help\n");
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {{"output", required_argument, nullptr, 'o'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  std::string output;
  int c;
  while ((c = getopt_long(argc, argv, "o:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o':
        output = optarg;
        break;
      case 'h':
        PrintUsage(stdout);
        return kExitOk;
      default:
        PrintUsage(stderr);
        return kExitUsage;
    }
  }
  if (optind != argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", kName, argv[optind]);
    return kExitUsage;
  }
  const std::string report = measure::slmcheck::Report("rm61ctl check slm --output docs/slm-accuracy.md");
  if (output.empty()) {
    std::fwrite(report.data(), 1, report.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  // Written beside the target first, so that a failed write leaves the old
  // report in place.
  const std::string temp = output + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "w");
  if (file == nullptr) {
    std::perror((std::string(kName) + ": " + temp).c_str());
    return kExitFailure;
  }
  const bool written = std::fwrite(report.data(), 1, report.size(), file) == report.size();
  if (std::fclose(file) != 0 || !written || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::perror((std::string(kName) + ": writing " + output).c_str());
    std::remove(temp.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

RegisterCommand reg({"check slm", "sound level meter against IEC 61672-1 (Markdown report)", &Run});

}  // namespace
}  // namespace tools
