// rm61ctl analyze delay: the delay finder's measurement on a two-channel
// 64000 Hz recording: the half-peak onsets of the pulse on the electrical
// and acoustic channels, or (--method xcorr) the peak of their
// cross-correlation.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_wav.h"
#include "apps/delay/delay_math.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

using namespace apps::delay;

constexpr const char* kName = "rm61ctl analyze delay";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze delay FILE.wav [--channels] [--method onset|xcorr]\n"
               "\n"
               "Measures the delay of a pulse between the two channels of a recording\n"
               "(resampled to 64000 Hz when needed): channel 2 the electrical signal,\n"
               "channel 1 the microphone, as the input module records them for the delay\n"
               "finder. Prints the delay finder's three result lines and its status\n"
               "(\"Done\" or \"Error - Increase Volume\"); exit status 0 for Done, 1\n"
               "otherwise.\n"
               "\n"
               "Methods:\n"
               "  onset  the delay finder's own: the first sample above half the peak of\n"
               "         each rectified channel within the first 44100 samples (0.69 s);\n"
               "         resolution one sample (15.6 us). The default.\n"
               "  xcorr  a second method: the lag of the cross-correlation's peak over the\n"
               "         whole file (lags up to 1 s), refined between samples by a parabola.\n"
               "         It holds in noise and reverberation where the half-peak onset\n"
               "         fails, and works on any signal played, not only a pulse. Prints\n"
               "         the method and the delay in samples as two more lines.\n"
               "\n"
               "Options:\n"
               "  -s, --channels      channel 1 is electrical, channel 2 the microphone\n"
               "  -m, --method M      onset (default) or xcorr\n"
               "  -h, --help          show this help\n");
}

int Analyze(const std::string& path, bool swap, bool xcorr) {
  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  if (!rm61ctl::ReadWholeAnalysisWav(path, info, frames, error)) {
    std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
    return kExitFailure;
  }
  if (info.channels != 2) {
    std::fprintf(stderr,
                 "%s: %s has %d channel(s); two are needed (electrical and microphone)\n", kName,
                 path.c_str(), info.channels);
    return kExitFailure;
  }
  if (info.sampleRateHz != kInputRateHz) {
    std::fprintf(stderr, "%s: %s is recorded at %d Hz; the input module's %d Hz is needed\n",
                 kName, path.c_str(), info.sampleRateHz, kInputRateHz);
    return kExitFailure;
  }
  if (info.frames < kSearchLast + 1) {
    std::fprintf(stderr,
                 "%s: %s is %lld frames long; at least %d (0.69 s) are needed\n", kName,
                 path.c_str(), static_cast<long long>(info.frames), kSearchLast + 1);
    return kExitFailure;
  }
  std::vector<float> channel1(static_cast<size_t>(info.frames)),
      channel2(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < channel1.size(); ++i) {
    channel1[i] = frames[2 * i];
    channel2[i] = frames[2 * i + 1];
  }
  const std::vector<float>& acoustic = swap ? channel2 : channel1;
  const std::vector<float>& electrical = swap ? channel1 : channel2;
  DelayResult result;
  if (xcorr) {
    // Lags up to one second (344.96 m).
    result = XcorrDelay(acoustic, electrical, kInputRateHz);
  } else {
    result = OnsetDelay(acoustic, electrical);
  }
  const ResultLines lines = LinesFor(result.seconds);
  if (xcorr) std::printf("Method: cross-correlation\n");
  std::printf("%s\n%s\n%s\n", lines.milliseconds.c_str(), lines.feet.c_str(), lines.metres.c_str());
  if (xcorr) std::printf("Samples: %.3f\n", result.seconds * kInputRateHz);
  std::printf("%s\n", result.Status());
  return result.done ? kExitOk : kExitFailure;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {{"channels", no_argument, nullptr, 's'},
                                    {"method", required_argument, nullptr, 'm'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  bool swap = false, xcorr = false;
  int c;
  while ((c = getopt_long(argc, argv, "sm:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 's':
        swap = true;
        break;
      case 'm': {
        const std::string method = optarg;
        if (method == "xcorr") xcorr = true;
        else if (method == "onset") xcorr = false;
        else {
          std::fprintf(stderr, "%s: --method is onset or xcorr, not '%s'\n", kName, optarg);
          return kExitUsage;
        }
        break;
      }
      case 'h':
        PrintUsage(stdout);
        return kExitOk;
      default:
        PrintUsage(stderr);
        return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "%s: %s\n", kName,
                 optind >= argc ? "a WAV file is needed" : "only one file, please");
    PrintUsage(stderr);
    return kExitUsage;
  }
  return Analyze(argv[optind], swap, xcorr);
}

RegisterCommand reg({"analyze delay",
                     "delay of a pulse between the channels of a recording", &Run});

}  // namespace
}  // namespace tools
