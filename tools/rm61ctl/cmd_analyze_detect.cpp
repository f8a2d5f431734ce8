// rm61ctl analyze detect: the analyser's frequency detection over a WAV file,
// tick by tick as the RTA screen runs it: every 50 ms the newest two blocks
// (6400 samples) of the analysed channel, of which the first 4096 go to the
// detector; a tick that finds nothing keeps the previous reading.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/rm61/ratings/frequency_detect.h"
#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl analyze detect";
constexpr int kBlockFrames = 3200;  // 50 ms at 64000 Hz: one display tick

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze detect FILE.wav [--channel 1|2]\n"
               "\n"
               "Runs the analyser's frequency detection over a recording (any rate and\n"
               "format libsndfile reads; resampled to 64000 Hz) as its RTA screen does:\n"
               "every 50 ms the first 4096 of the newest 6400 samples, Hann window,\n"
               "4096-point FFT, the highest bin between 93.75 Hz and 28.9 kHz whose power\n"
               "exceeds 750 times the mean, refined to the centroid of its five bins. A\n"
               "tick that finds nothing keeps the last reading. Prints CSV, one row per\n"
               "tick: time_s (end of the tick), frequency_hz (0: nothing detected yet) and\n"
               "found (1 when this tick found a tone), then the share of ticks that found\n"
               "one on standard error.\n"
               "\n"
               "  -c, --channel N   1 or 2: the channel analysed (default 1)\n"
               "  -h, --help        this text\n");
}

int Analyze(const std::string& path, int channel) {
  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "%s: %s\n", kName, reader.Error().c_str());
    return kExitFailure;
  }
  const int channels = reader.Info().channels;
  if (!rm61ctl::HasChannel(kName, path, channels, channel)) return kExitFailure;
  apps::rm61::FrequencyDetector detector;
  std::vector<float> interleaved(static_cast<size_t>(kBlockFrames) * channels);
  // The two newest blocks of the analysed channel, older first.
  std::vector<float> recent(2 * kBlockFrames, 0.0F);
  int64_t blocks = 0;
  int64_t found = 0;
  std::printf("time_s,frequency_hz,found\n");
  for (;;) {
    const int64_t got = reader.ReadFull(interleaved.data(), kBlockFrames);
    if (got < 0) {
      std::fprintf(stderr, "%s: %s: %s\n", kName, path.c_str(), reader.Error().c_str());
      return kExitFailure;
    }
    if (got < kBlockFrames) break;  // a part block is not a tick
    std::memmove(recent.data(), recent.data() + kBlockFrames, kBlockFrames * sizeof(float));
    for (int i = 0; i < kBlockFrames; ++i) {
      recent[kBlockFrames + i] = interleaved[static_cast<size_t>(i) * channels + (channel - 1)];
    }
    ++blocks;
    if (blocks < 2) continue;  // the screen waits for two blocks
    const bool hit = detector.Process(recent.data(), recent.size());
    if (hit) ++found;
    std::printf("%.2f,%.3f,%d\n", static_cast<double>(blocks * kBlockFrames) / rm61ctl::kAnalysisRateHz,
                detector.FrequencyHz(), hit ? 1 : 0);
  }
  if (blocks < 2) {
    std::fprintf(stderr, "%s: %s is shorter than two 50 ms blocks (6400 frames at 64000 Hz)\n", kName, path.c_str());
    return kExitFailure;
  }
  std::fprintf(stderr, "%s: a tone was found in %lld of %lld ticks\n", kName, static_cast<long long>(found),
               static_cast<long long>(blocks - 1));
  return rm61ctl::FinishOutput(kName, kExitOk);
}

int Run(const GlobalOptions&, int argc, char** argv) {
  int channel = 1;
  std::string path;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Channel(channel);
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  return Analyze(path, channel);
}

RegisterCommand reg({"analyze detect", "the RTA screen's frequency detection over a WAV file (CSV)", &Run});

}  // namespace
}  // namespace tools
