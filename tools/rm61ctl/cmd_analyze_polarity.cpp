// rm61ctl analyze polarity: the analyser's polarity test on a recording of
// the generator's ramp: a vote per pair of 50 ms blocks and the verdict of
// the last five, as the POLARITY screen shows them, as CSV.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/rm61/block_ring.h"
#include "apps/rm61/scope/scope.h"
#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl analyze polarity";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze polarity FILE.wav [--channel N]\n"
               "\n"
               "Reads a recording of the analyser's polarity ramp (one rising ramp with a\n"
               "single falling edge every 4096 samples at 44100 Hz, through the chain under\n"
               "test; resampled to 64000 Hz when needed) and votes as the POLARITY screen\n"
               "does on every two consecutive blocks of 3200 samples: +1 when the largest\n"
               "step falls as the ramp's edge does, -1 when it rises (the chain inverts),\n"
               "0 when it does not stand out. One CSV row per block after the first:\n"
               "time_s (end of the pair), vote, and the verdict of the last five votes\n"
               "(\"POSITIVE Polarity\", \"NEGATIVE Polarity\" or \"No Lock\").\n"
               "\n"
               "Options:\n"
               "  -c, --channel N     channel of a multi-channel file (default 1)\n"
               "  -h, --help          show this help\n");
}

// Reads the whole recording at once, takes one channel out of the interleaved frames and feeds
// overlapping two-block windows to the Polarity object in file order. The object keeps its recent
// votes between Add calls, so the order of the calls decides each printed verdict.
int Analyze(const std::string& path, int channel) {
  auto wav = rm61ctl::ReadWholeAnalysisWav(path);
  if (!wav) {
    std::fprintf(stderr, "%s: %s\n", kName, wav.Message().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = wav->info;
  const std::vector<float>& frames = wav->frames;
  // Channels count from 1. Asking for a channel the file does not have is a usage error
  // (kExitUsage), not a failure of the analysis.
  if (channel > info.channels) {
    std::fprintf(stderr, "%s: %s has %d channel(s), not %d\n", kName, path.c_str(), info.channels, channel);
    return kExitUsage;
  }
  const size_t stride = static_cast<size_t>(info.channels);
  const size_t count = frames.size() / stride;
  constexpr size_t kBlock = apps::rm61::BlockRing::kBlockFrames;
  // At least one whole pair is needed, or no row could be printed. With 3200-frame blocks that is
  // 6400 frames.
  if (count < 2 * kBlock) {
    std::fprintf(stderr, "%s: %s is shorter than two blocks (0.1 s at 64000 Hz)\n", kName, path.c_str());
    return kExitFailure;
  }
  std::vector<float> pair(2 * kBlock);
  apps::rm61::Polarity polarity;
  std::printf("time_s,vote,verdict\n");
  // The window moves on by one block, so consecutive pairs share a block. For 17000 frames the
  // starts are 0, 3200, 6400 and 9600: four rows, and the last 1000 frames are never read.
  for (size_t start = 0; start + 2 * kBlock <= count; start += kBlock) {
    // De-interleaves the window: frame (start + i) holds `stride` samples, and the chosen channel
    // sits at offset channel - 1 within it.
    for (size_t i = 0; i < pair.size(); ++i) pair[i] = frames[(start + i) * stride + static_cast<size_t>(channel - 1)];
    const int vote = polarity.Add(pair.data(), static_cast<int>(pair.size()));
    // time_s is the end of the pair at the analysis rate. The first row reads 6400 / 64000 = 0.100
    // s, and each later row reads 0.050 s more.
    std::printf("%.3f,%d,%s\n", static_cast<double>(start + 2 * kBlock) / rm61ctl::kAnalysisRateHz, vote,
                polarity.Verdict());
  }
  return rm61ctl::FinishOutput(kName, kExitOk);
}

// Parse and OneFile each return an exit code when they end the run, and an empty value to go on.
// channel stays 1 unless --channel is given.
int Run(const GlobalOptions&, int argc, char** argv) {
  int channel = 1;
  std::string path;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Channel(channel, 0, 'c', "--channel takes 1 or more, not %s");
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  return Analyze(path, channel);
}

// Registers the command at static initialisation under the words a user types after rm61ctl.
RegisterCommand reg({"analyze polarity", "polarity votes and verdict of a recorded test ramp, as CSV", &Run});

}  // namespace
}  // namespace tools
