// rm61ctl analyze slm: runs the sound level meter over a 64000 Hz WAV file
// and prints one CSV row per 100 ms result.
#include <getopt.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_wav.h"
#include "measure/slm.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

using measure::SLM;

constexpr const char* kName = "rm61ctl analyze slm";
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
  const std::string l = std::string("L") + w;
  return {l + "I",         l + "F",         l + "S",          l + "EQ",        l + "EQs",
          l + "pk",        l + "PKs",       l + "I Max",      l + "F Max",     l + "S Max",
          l + "EQs Max",   l + "I Min",     l + "F Min",      l + "S Min",     l + "EQs Min"};
}

void PrintHeader() {
  std::string header = "Time (s),Clip";
  for (char w : {'A', 'C', 'Z'}) {
    for (const auto& label : LevelSetLabels(w)) header += "," + label;
  }
  header += ",LAVG,Dose (%),Projected Dose (%),Exposure (Pa2h)";
  static const char* kBands[SLM::kStages] = {"8000", "4000", "2000", "1000", "500",
                                             "250",  "125",  "63",   "31.5"};
  for (const char* kind : {"F", "S", "EQ", "EQs"}) {
    for (const char* band : kBands) header += std::string(",Oct ") + band + " " + kind;
  }
  std::printf("%s\n", header.c_str());
}

// A minimum that has not started yet holds a value far above any level
// (300 dB over the offset); its cell is left empty rather than printed.
bool MinimumNotStarted(int word, float value, double offsetDb) {
  const int index = (word - SLM::kWordA) % SLM::kLevelSetSize;
  return index >= SLM::kImpulseMin && value > offsetDb + 250.0;
}

void PrintRow(double timeS, const SLM::Result& r, double offsetDb) {
  std::printf("%.2f,%d", timeS, SLM::ClipFlag(r.data()) ? 1 : 0);
  for (int w = SLM::kWordA; w < SLM::kWordLavg; ++w) {
    if (MinimumNotStarted(w, r[w], offsetDb)) {
      std::printf(",");
    } else {
      std::printf(",%.2f", r[w]);
    }
  }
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
  plot.totalDb = rows.back().leq;
  // Stored from 8 kHz down; drawn from low to high.
  for (int k = 0; k < SLM::kStages; ++k) {
    plot.octaves[static_cast<size_t>(k)] = octaveLeq[static_cast<size_t>(SLM::kStages - 1 - k)];
  }
  return rm61ctl::LevelFigure(plot);
}

bool ParseDouble(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {{"channel", required_argument, nullptr, 'c'},
                                    {"offset", required_argument, nullptr, 'o'},
                                    {"plot", required_argument, nullptr, 'p'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  int channel = 1;
  double offsetDb = 0.0;
  std::string plotPath;
  int c;
  while ((c = getopt_long(argc, argv, "c:o:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'c':
        if (std::strcmp(optarg, "1") != 0 && std::strcmp(optarg, "2") != 0) {
          std::fprintf(stderr, "%s: --channel must be 1 or 2, not '%s'\n", kName, optarg);
          return kExitUsage;
        }
        channel = optarg[0] - '0';
        break;
      case 'o':
        if (!ParseDouble(optarg, offsetDb) || std::fabs(offsetDb) > 1000.0) {
          std::fprintf(stderr, "%s: --offset must be a level in dB, not '%s'\n", kName, optarg);
          return kExitUsage;
        }
        break;
      case 'p':
        if (*optarg == '\0') {
          std::fprintf(stderr, "%s: --plot needs a file name\n", kName);
          return kExitUsage;
        }
        plotPath = optarg;
        break;
      case 'h':
        PrintUsage(stdout);
        return kExitOk;
      default:
        PrintUsage(stderr);
        return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "%s: %s\n", kName, optind >= argc ? "a WAV file is needed" : "only one file, please");
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string path = argv[optind];

  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "%s: cannot read %s\n", kName, reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = reader.Info();
  if (info.sampleRateHz != SLM::kSampleRateHz) {
    std::fprintf(stderr,
                 "%s: %s is sampled at %d Hz; the meter measures at %d Hz only "
                 "(resample the file first)\n",
                 kName, path.c_str(), info.sampleRateHz, SLM::kSampleRateHz);
    return kExitFailure;
  }
  if (channel > info.channels) {
    std::fprintf(stderr, "%s: %s has %d channel%s; there is no channel %d\n", kName, path.c_str(),
                 info.channels, info.channels == 1 ? "" : "s", channel);
    return kExitFailure;
  }

  SLM meter;
  meter.SetOffset(static_cast<float>(offsetDb));
  const int channels = info.channels;
  std::vector<float> frames(static_cast<size_t>(SLM::kBlockSamples) * channels);
  std::vector<float> block(SLM::kBlockSamples);
  SLM::Result result{};
  long blocks = 0;
  int pending = 0;  // blocks since the last result
  int64_t leftOver = 0;
  long notFinite = 0;  // NaN or infinite samples of a float file
  std::vector<PlotRow> plotRows;
  std::array<double, SLM::kStages> lastOctaveLeq{};
  auto keep = [&](double timeS) {
    if (plotPath.empty()) return;
    plotRows.push_back({timeS, result[SLM::kWordA + SLM::kFast], result[SLM::kWordA + SLM::kLeq]});
    for (int k = 0; k < SLM::kStages; ++k) lastOctaveLeq[static_cast<size_t>(k)] = result[SLM::kWordOctaveLeq + k];
  };
  PrintHeader();
  for (;;) {
    // Fill one whole block; the reader may return fewer frames per call.
    int64_t got = 0;
    while (got < SLM::kBlockSamples) {
      const int64_t n = reader.ReadFrames(frames.data() + got * channels, SLM::kBlockSamples - got);
      if (n < 0) {
        std::fprintf(stderr, "%s: reading %s failed after %.2f s: %s\n", kName, path.c_str(),
                     blocks * 0.01, reader.Error().c_str());
        return kExitFailure;
      }
      if (n == 0) break;
      got += n;
    }
    if (got < SLM::kBlockSamples) {
      leftOver = got;
      break;
    }
    for (int i = 0; i < SLM::kBlockSamples; ++i) {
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
  if (pending > 0) {
    meter.TakeResult(result);
    PrintRow(blocks * 0.01, result, offsetDb);
    keep(blocks * 0.01);
  }
  std::fflush(stdout);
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
  int status = kExitOk;
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "%s: writing the results failed\n", kName);
    status = kExitFailure;
  }
  if (plotPath.empty()) return status;
  return rm61ctl::FinishPlot(LevelFigure(path, channel, plotRows, lastOctaveLeq), plotPath, kName, status);
}

RegisterCommand reg({"analyze slm", "sound levels, dose and octave bands of a WAV file (CSV)", &Run});

}  // namespace
}  // namespace tools
