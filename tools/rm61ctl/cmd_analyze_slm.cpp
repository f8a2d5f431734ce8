// rm61ctl analyze slm: runs the sound level meter over a 64000 Hz WAV file
// and prints one CSV row per 100 ms result.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "measure/slm.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

using measure::SLM;

constexpr const char* kName = "rm61ctl analyze slm";
// Ten 10 ms blocks make one 100 ms result, so after n blocks the time column reads n * 0.01 s; for
// example, 30 blocks print 0.30.
constexpr int kBlocksPerResult = 10;  // 100 ms

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze slm FILE.wav [--channel 1|2] [--offset DB] [--plot FILE.png]\n"
               "\n"
               "Runs the sound level meter over a WAV file (any rate and format libsndfile\n"
               "reads, resampled to 64000 Hz when needed; mono or stereo) in 10 ms blocks\n"
               "and prints CSV, one row per 100 ms: A, C and Z level sets, LAVG, dose,\n"
               "projected dose, exposure and the nine octave bands (Fast, Slow, Leq,\n"
               "short Leq). A file that ends inside a\n"
               "100 ms result gives a last, shorter row; samples after the last whole\n"
               "10 ms block are left out. The time weightings rise from rest at the\n"
               "start of the file; a minimum is printed once its weighting has settled\n"
               "(1 s for Impulse and Fast, 7 s for Slow) and left empty before.\n"
               "\n"
               "Options:\n"
               "  -c, --channel N   channel to measure, 1 or 2 (default 1)\n"
               "  -o, --offset DB   level offset in dB (default 0: a full-scale sine of\n"
               "                    amplitude 1 reads -3.01 dB in Z)\n"
               "      --plot FILE   draw LAF and LAeq against time and the octave Leqs\n"
               "                    into FILE.png\n"
               "  -h, --help        show this help\n");
}

// Column names of a level set, in result-block order, for weighting letter w.
std::vector<std::string> LevelSetLabels(char w) {
  // The labels must follow the order of the result words from the first word of the set, since
  // PrintRow prints those words in sequence without naming them.
  const std::string l = std::string("L") + w;
  return {l + "I",         l + "F",         l + "S",          l + "EQ",        l + "EQs",
          l + "pk",        l + "PKs",       l + "I Max",      l + "F Max",     l + "S Max",
          l + "EQs Max",   l + "I Min",     l + "F Min",      l + "S Min",     l + "EQs Min"};
}

void PrintHeader() {
  std::string header = "Time (s),Clip";
  // The A, C and Z sets are labelled in the same order that PrintRow walks from kWordA up to
  // kWordLavg, so header and cells line up.
  for (char w : {'A', 'C', 'Z'}) {
    for (const auto& label : LevelSetLabels(w)) header += "," + label;
  }
  header += ",LAVG,Dose (%),Projected Dose (%),Exposure (Pa2h)";
  // The bands are listed from 8000 Hz down because the octave words are stored in that order.
  static const char* kBands[SLM::kStages] = {"8000", "4000", "2000", "1000", "500",
                                             "250",  "125",  "63",   "31.5"};
  // This gives four groups of nine bands in the order Fast, Slow, Leq and short Leq, which matches
  // PrintRow's single run from kWordOctaveFast to the end of the short-Leq group.
  for (const char* kind : {"F", "S", "EQ", "EQs"}) {
    for (const char* band : kBands) header += std::string(",Oct ") + band + " " + kind;
  }
  std::printf("%s\n", header.c_str());
}

// A minimum that has not started yet holds a value far above any level
// (300 dB over the offset); its cell is left empty rather than printed.
bool MinimumNotStarted(int word, float value, double offsetDb) {
  // The position within a level set comes from the word's distance from kWordA, so the same test
  // covers the A, C and Z sets; only positions from kImpulseMin on are minimums.
  const int index = (word - SLM::kWordA) % SLM::kLevelSetSize;
  // With offset 0, a minimum that has not started holds about 300 and exceeds 250, so its cell is
  // left empty; a real 120 dB minimum stays below 250 and is printed.
  return index >= SLM::kImpulseMin && value > offsetDb + 250.0;
}

void PrintRow(double timeS, const SLM::Result& r, double offsetDb) {
  // The clip flag is taken from the whole result array, not from a single level word.
  std::printf("%.2f,%d", timeS, SLM::ClipFlag(r.data()) ? 1 : 0);
  for (int w = SLM::kWordA; w < SLM::kWordLavg; ++w) {
    if (MinimumNotStarted(w, r[w], offsetDb)) {
      std::printf(",");
    } else {
      std::printf(",%.2f", r[w]);
    }
  }
  // Dose and projected dose get four decimals, and exposure is printed in exponent form because
  // its value in Pa2h can be very small.
  std::printf(",%.2f,%.4f,%.4f,%.6e", r[SLM::kWordLavg], r[SLM::kWordDose], r[SLM::kWordProjectedDose],
              r[SLM::kWordExposure]);
  for (int w = SLM::kWordOctaveFast; w < SLM::kWordOctaveLeqInterval + SLM::kStages; ++w) {
    std::printf(",%.2f", r[w]);
  }
  std::printf("\n");
}

// What the plot shows of each printed row; the octave Leqs (since the
// start) of the last row only.
struct PlotRow {
  double timeS;
  double fast, leq;
};

ui::plot::Figure LevelFigure(const std::string& path, int channel, const std::vector<PlotRow>& rows,
                             const std::array<double, SLM::kStages>& octaveLeq) {
  rm61ctl::LevelPlot plot;
  plot.title = rm61ctl::PlotTitle(path, QStringLiteral("sound level against time, channel %1").arg(channel));
  plot.leqLabel = QStringLiteral("LAeq since start");
  for (const PlotRow& r : rows) {
    plot.timeS.push_back(r.timeS);
    plot.fast.push_back(r.fast);
    plot.leq.push_back(r.leq);
  }
  // The plot's total is the LAeq since start of the last row, so rows must not be empty; Run only
  // builds the figure after at least one row was kept.
  plot.totalDb = rows.back().leq;
  // Stored from 8 kHz down; drawn from low to high.
  for (int k = 0; k < SLM::kStages; ++k) {
    // The octaves are mirrored, so k = 0 takes the stored index 8 (31.5 Hz) and k = 8 takes index
    // 0 (8000 Hz).
    plot.octaves[static_cast<size_t>(k)] = octaveLeq[static_cast<size_t>(SLM::kStages - 1 - k)];
  }
  return rm61ctl::LevelFigure(plot);
}

int Run(const GlobalOptions&, int argc, char** argv) {
  int channel = 1;
  double offsetDb = 0.0;
  std::string plotPath, path;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Channel(channel);
  options.Offset(offsetDb);
  options.Plot(plotPath);
  // Parse and OneFile return an exit code only when the command should end now, for example after
  // help or a usage error.
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;

  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) return options.Failure("cannot read " + reader.Error());
  const measure::WavInfo& info = reader.Info();
  if (!rm61ctl::HasChannel(kName, path, info.channels, channel)) return kExitFailure;

  SLM meter;
  meter.SetOffset(static_cast<float>(offsetDb));
  const int channels = info.channels;
  // The buffer holds one block of interleaved frames across all channels, and one channel is
  // copied out of it into block.
  std::vector<float> frames(static_cast<size_t>(SLM::kBlockSamples) * channels);
  std::vector<float> block(SLM::kBlockSamples);
  SLM::Result result{};
  long blocks = 0;
  int pending = 0;  // blocks since the last result
  int64_t leftOver = 0;
  long notFinite = 0;  // NaN or infinite samples of a float file
  std::vector<PlotRow> plotRows;
  std::array<double, SLM::kStages> lastOctaveLeq{};
  // Each kept row stores A-weighted Fast and Leq, and the octave Leqs are overwritten every time,
  // so after the loop they hold those of the last row.
  auto keep = [&](double timeS) {
    if (plotPath.empty()) return;
    plotRows.push_back({timeS, result[SLM::kWordA + SLM::kFast], result[SLM::kWordA + SLM::kLeq]});
    for (int k = 0; k < SLM::kStages; ++k) lastOctaveLeq[static_cast<size_t>(k)] = result[SLM::kWordOctaveLeq + k];
  };
  PrintHeader();
  for (;;) {
    // A negative count means a read error, and a count below a full block means the file has
    // ended.
    const int64_t got = reader.ReadFull(frames.data(), SLM::kBlockSamples);
    if (got < 0) {
      std::fprintf(stderr, "%s: reading %s failed after %.2f s: %s\n", kName, path.c_str(), blocks * 0.01,
                   reader.Error().c_str());
      return kExitFailure;
    }
    if (got < SLM::kBlockSamples) {
      // The partial block is not fed to the meter; its frame count is kept only for the warning
      // printed after the CSV.
      leftOver = got;
      break;
    }
    for (int i = 0; i < SLM::kBlockSamples; ++i) {
      // Interleaved indexing: in a stereo file with channel 2, sample i = 3 is read from index 3 *
      // 2 + 1 = 7.
      const float x = frames[static_cast<size_t>(i) * channels + channel - 1];
      // One NaN would stay in the meter's filters for good: measure it as 0.
      if (!std::isfinite(x)) ++notFinite;
      block[i] = std::isfinite(x) ? x : 0.0f;
    }
    meter.ProcessBlock(block.data());
    ++blocks;
    if (++pending == kBlocksPerResult) {
      meter.TakeResult(result);
      PrintRow(blocks * 0.01, result, offsetDb);
      keep(blocks * 0.01);
      pending = 0;
    }
  }
  // Blocks left over since the last full result give one shorter final row, for example 0.43 s
  // after four extra blocks.
  if (pending > 0) {
    meter.TakeResult(result);
    PrintRow(blocks * 0.01, result, offsetDb);
    keep(blocks * 0.01);
  }
  std::fflush(stdout);
  // The check comes after the header has already been printed and flushed, so stdout holds a
  // header with no rows.
  if (blocks == 0) {
    std::fprintf(stderr, "%s: %s holds less than one 10 ms block (%d samples); nothing measured\n", kName,
                 path.c_str(), SLM::kBlockSamples);
    return kExitFailure;
  }
  if (notFinite > 0) {
    std::fprintf(stderr, "%s: %ld samples were not finite numbers and were measured as 0\n", kName, notFinite);
  }
  if (leftOver > 0) {
    std::fprintf(stderr, "%s: the last %lld samples (less than one 10 ms block) were left out\n", kName,
                 static_cast<long long>(leftOver));
  }
  // The figure is passed as a lambda, so FinishResults builds it from the collected rows and the
  // last octave Leqs.
  return rm61ctl::FinishResults(kName, kExitOk, plotPath,
                                [&] { return LevelFigure(path, channel, plotRows, lastOctaveLeq); });
}

// This namespace-scope object is constructed during static initialization, which adds the command
// to the command table before main runs.
RegisterCommand reg({"analyze slm", "sound levels, dose and octave bands of a WAV file (CSV)", &Run});

}  // namespace
}  // namespace tools
