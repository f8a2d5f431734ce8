// rm61ctl analyze capto: a recorder WAV file's header, state and levels,
// read without changing it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/capto/file_report.h"
#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

// Prefix of every message the command prints, through AnalysisOptions and FinishOutput.
constexpr const char* kName = "rm61ctl analyze capto";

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
  // 0 means no high-pass, which is the default when -f is not given.
  int corner = 0;
  std::string path;
  rm61ctl::AnalysisOptions options(kName, PrintHelp);
  options.Value(
      "highpass", 'f',
      [&](const char* text) {
        long v = 0;
        // ParseWhole first bounds the value to 0..120, then only the four corners pass; "40.0" is
        // accepted as 40.
        if (!rm61ctl::ParseWhole(text, 0, 120, v) || (v != 0 && v != 40 && v != 80 && v != 120)) return false;
        corner = static_cast<int>(v);
        return true;
      },
      "--highpass must be 0, 40, 80 or 120, not '%s'");
  // With no file or several files, only the usage is printed on standard error.
  options.SetFileMessages(nullptr, nullptr);
  // Options are parsed before the file is checked, so --help works without a file.
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  capto::FileReport report;
  std::string error;
  if (!capto::ReportFile(path, corner, report, error)) {
    return options.Failure(error);
  }
  std::printf("input %d %s\n", report.header.input, capto::InputName(report.header.input).c_str());
  std::printf("channels %d\n", report.header.channels);
  std::printf("frames %llu\n", static_cast<unsigned long long>(report.frames));
  // Length in seconds is the frame count divided by the recorder's sample rate.
  std::printf("seconds %.3f\n", static_cast<double>(report.frames) / capto::kSampleRate);
  // The cases are tested in order: finalised, then chunks after the data, then not finalised.
  std::printf("state %s\n", report.finalised         ? "finalised"
                            : report.chunksAfterData ? "finalised, other chunks after the data"
                                                     : "not finalised (the recorder recovers it on open)");
  // Channels are labelled with letters from 'A', one line each.
  for (int ch = 0; ch < report.header.channels; ++ch)
    std::printf("channel %c peak %.2f dBFS rms %.2f dBFS\n", 'A' + ch, report.peakDb[ch], report.rmsDb[ch]);
  return rm61ctl::FinishOutput(kName, kExitOk);
}

const RegisterCommand kRegister({"analyze capto", "a recorder WAV file's state and levels", Run});

}  // namespace
}  // namespace tools
