// rm61ctl vsf: prints the analyser's spectrum file (.vsf) as CSV, one row
// per band in the file's order, so that stored spectra can be plotted and
// compared by other tools.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "apps/rm61/files/spectrum_file.h"
#include "apps/rm61/files/text_format.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl vsf";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl vsf FILE.vsf\n"
               "\n"
               "Checks a spectrum file of the analyser and prints it as CSV: a header row,\n"
               "then one row per band in the file's order (the 11 octave bands, the 33\n"
               "thirds, the 66 sixths and the 132 twelfths, each from low to high) with the\n"
               "resolution (1/1, 1/3, 1/6, 1/12), the frequency in Hz and the level in dB as\n"
               "the file gives them; -999.00 marks an empty band. A preferred curve's levels\n"
               "include its scale centre, as written. A file the analyser would refuse\n"
               "is refused with its message (exit 1).\n"
               "\n"
               "Options:\n"
               "  -h, --help  show this help\n");
}

const char* ResolutionText(apps::rm61::Resolution resolution) {
  switch (resolution) {
    case apps::rm61::Resolution::Octave: return "1/1";
    case apps::rm61::Resolution::Third: return "1/3";
    case apps::rm61::Resolution::Sixth: return "1/6";
    default: return "1/12";
  }
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    if (c == 'h') {
      PrintUsage(stdout);
      return kExitOk;
    }
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "%s: %s\n", kName, optind >= argc ? "a spectrum file is needed" : "only one file, please");
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string path = argv[optind];
  const apps::rm61::SpectrumRead read = apps::rm61::ReadSpectrumFile(path, false);
  if (!read.ok) {
    std::fprintf(stderr, "%s: %s (%s)\n", kName, read.message.c_str(), read.detail.c_str());
    return kExitFailure;
  }
  std::printf("Resolution,Frequency (Hz),Level (dB)\n");
  for (int i = 0; i < apps::rm61::kSpectrumValues; ++i) {
    std::printf("%s,%s,%s\n", ResolutionText(apps::rm61::FileOrderResolution(i)),
                apps::rm61::Fixed(read.frequencyHz[i], 2).c_str(), apps::rm61::Fixed(read.levelDb[i], 2).c_str());
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "%s: writing the rows failed\n", kName);
    return kExitFailure;
  }
  return kExitOk;
}

RegisterCommand reg({"vsf", "prints a spectrum file (.vsf) as CSV", &Run});

}  // namespace
}  // namespace tools
