// rm61ctl analyze chart: plays a 64000 Hz 16-bit WAV file through the
// analyser's acquisition and band engine as its WAV input does, takes the
// displayed level of every 50 ms block as the readouts choose it, records
// the strip chart and prints one CSV row per stored point; with --output it
// writes the chart file the Save Chart button writes.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/broadband_meter.h"
#include "apps/rm61/readouts/calibration.h"
#include "apps/rm61/readouts/chart_file.h"
#include "apps/rm61/readouts/chart_recorder.h"
#include "apps/rm61/readouts/readouts.h"
#include "measure/denormals.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

using namespace apps::rm61;

constexpr const char* kName = "rm61ctl analyze chart";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze chart FILE.wav [--minutes T] [--weighting W] [--response R]\n"
               "                             [--max] [--calibration DB] [--gain DB] [--input N]\n"
               "                             [--unit U] [--output CHART.cha]\n"
               "\n"
               "Plays a 64000 Hz 16-bit WAV file once through the analyser's acquisition and\n"
               "band engine (as its WAV input, without waiting for real time), takes the\n"
               "displayed level of every 50 ms block and records the strip chart: a point\n"
               "every 200 ms (2000 ms for charts of 61 minutes and more), each the Leq of its\n"
               "interval. Prints CSV: time in ms, the point's level in whole dB as the chart\n"
               "stores it, and its exact Leq in the unit; then rows Leq, Max and Min of the\n"
               "file. The file must pass the WAV input's checks.\n"
               "\n"
               "Options:\n"
               "  -m, --minutes T      chart time, 0 = continuous (default 0)\n"
               "  -w, --weighting W    flat, A, C, 125, 250, 500, 1k, 2k, 4k (default A)\n"
               "  -r, --response R     fast, slow, impulse, peak (default fast)\n"
               "  -x, --max            maxima since the start instead of running values\n"
               "  -c, --calibration DB calibration constant (default 0)\n"
               "  -g, --gain DB        input gain the levels are taken at: 0, 20, 40 (default 20)\n"
               "  -i, --input N        input type 1..9 for the volt units (default 8, a line input)\n"
               "  -u, --unit U         dB, V, Vpp, dBu, dBV (default dB)\n"
               "  -o, --output FILE    write the chart file\n"
               "  -h, --help           show this help\n");
}

// Plays the file from a clock that never waits.
class NoWaitClock : public Clock {
 public:
  int64_t NowMs() override { return now_; }
  void SleepMs(int ms) override { now_ += ms; }

 private:
  int64_t now_ = 0;
};

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

bool ParseWeighting(const char* text, int& code) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {{"flat", 0}, {"a", 11}, {"c", 12}, {"125", 3}, {"250", 4},
                {"500", 5},  {"1k", 6}, {"2k", 7}, {"4k", 8}};
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& n : kNames) {
    if (lower == n.name) {
      code = n.code;
      return true;
    }
  }
  return false;
}

int Analyze(const std::string& path, int minutes, const ReadoutContext& context, ReadoutUnit unit,
            const std::string& output) {
  measure::EnableFlushToZero();
  WavInputInfo info;
  NoWaitClock clock;
  WavFileSource source(clock);
  std::string error;
  if (!OpenWavInput(path, source, info, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, path.c_str(), error.c_str());
    return kExitFailure;
  }
  Acquisition acquisition(MakeBroadbandMeter(), clock, nullptr);
  acquisition.SetInputType(0);
  acquisition.SetSource(&source);
  ChartRecorder recorder;
  recorder.Configure(minutes, 621);
  // The chart starts now, as if the file were being played.
  const int64_t startUnixMs = SystemChartClock().UnixMs();
  recorder.Start(0, startUnixMs);
  const int64_t blocks = info.frames / kBlockFrames;
  double sum = 0.0;
  double maxDb = -1e9;
  double minDb = 1e9;
  const int gain = static_cast<int>(context.gainDb);
  std::printf("time_ms,level_db,leq_%s\n", UnitLabel(unit));
  int ticksInInterval = 0;
  for (int64_t b = 1; b <= blocks; ++b) {
    if (!acquisition.RunOnce()) {
      std::fprintf(stderr, "%s: %s: reading block %lld failed\n", kName, path.c_str(), static_cast<long long>(b));
      return kExitFailure;
    }
    ResultRecord record;
    DisplayFlags flags;
    acquisition.CopyResult(record, flags);
    const double level = DisplayedLevel(record, context);
    sum += std::pow(10.0, level / 10.0);
    maxDb = std::max(maxDb, level);
    minDb = std::min(minDb, level);
    const double pending = recorder.ChartLevelDb();  // Leq of the interval the tick may close
    const int64_t before = recorder.PointCount();
    recorder.Tick(level, b * 50);
    if (recorder.PointCount() > before) {
      const ChartPoint& p = recorder.Point(recorder.StoredPoints() - 1);
      const double leqDb = 10.0 * std::log10((std::pow(10.0, pending / 10.0) * ticksInInterval + std::pow(10.0, level / 10.0)) /
                                             (ticksInInterval + 1));
      std::printf("%lld,%d,%.3f\n", static_cast<long long>(p.timeMs), static_cast<int>(p.levelDb),
                  ReadoutValue(unit, leqDb, context.inputType, gain));
      ticksInInterval = 0;
    } else {
      ++ticksInInterval;
    }
  }
  if (blocks == 0) {
    std::fprintf(stderr, "%s: %s: shorter than one 50 ms block\n", kName, path.c_str());
    return kExitFailure;
  }
  const double leq = 10.0 * std::log10(sum / static_cast<double>(blocks));
  std::printf("Leq,,%.3f\nMax,,%.3f\nMin,,%.3f\n", ReadoutValue(unit, leq, context.inputType, gain),
              ReadoutValue(unit, maxDb, context.inputType, gain), ReadoutValue(unit, minDb, context.inputType, gain));
  if (!output.empty()) {
    if (!WriteChartFile(output, ChartDataFrom(recorder, context.weighting, startUnixMs + blocks * 50), error)) {
      std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
      return kExitFailure;
    }
  }
  return kExitOk;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {
      {"minutes", required_argument, nullptr, 'm'}, {"weighting", required_argument, nullptr, 'w'},
      {"response", required_argument, nullptr, 'r'}, {"max", no_argument, nullptr, 'x'},
      {"calibration", required_argument, nullptr, 'c'}, {"gain", required_argument, nullptr, 'g'},
      {"input", required_argument, nullptr, 'i'}, {"unit", required_argument, nullptr, 'u'},
      {"output", required_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  ReadoutContext context;
  context.weighting = 11;
  context.gainDb = 20.0F;
  context.inputType = 8;
  int minutes = 0;
  ReadoutUnit unit = ReadoutUnit::Db;
  std::string output;
  int c = 0;
  double v = 0.0;
  while ((c = getopt_long(argc, argv, "m:w:r:xc:g:i:u:o:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'm':
        if (!ParseNumber(optarg, v) || v < 0 || v > 100000 || v != std::floor(v)) {
          std::fprintf(stderr, "%s: --minutes takes a whole number of minutes, 0 for continuous\n", kName);
          return kExitUsage;
        }
        minutes = static_cast<int>(v);
        break;
      case 'w':
        if (!ParseWeighting(optarg, context.weighting)) {
          std::fprintf(stderr, "%s: --weighting takes flat, A, C, 125, 250, 500, 1k, 2k or 4k\n", kName);
          return kExitUsage;
        }
        break;
      case 'r':
        if (std::strcmp(optarg, "fast") == 0) context.response = ReadoutContext::Response::Fast;
        else if (std::strcmp(optarg, "slow") == 0) context.response = ReadoutContext::Response::Slow;
        else if (std::strcmp(optarg, "impulse") == 0) context.response = ReadoutContext::Response::Impulse;
        else if (std::strcmp(optarg, "peak") == 0) context.response = ReadoutContext::Response::Peak;
        else {
          std::fprintf(stderr, "%s: --response takes fast, slow, impulse or peak\n", kName);
          return kExitUsage;
        }
        break;
      case 'x': context.displayMax = true; break;
      case 'c':
        if (!ParseNumber(optarg, v) || std::fabs(v) > 200) {
          std::fprintf(stderr, "%s: --calibration takes a constant in dB\n", kName);
          return kExitUsage;
        }
        context.calibrationDb = static_cast<float>(v);
        break;
      case 'g':
        if (!ParseNumber(optarg, v) || (v != 0 && v != 20 && v != 40)) {
          std::fprintf(stderr, "%s: --gain takes 0, 20 or 40\n", kName);
          return kExitUsage;
        }
        context.gainDb = static_cast<float>(v);
        break;
      case 'i':
        if (!ParseNumber(optarg, v) || v < 1 || v > 9 || v != std::floor(v)) {
          std::fprintf(stderr, "%s: --input takes an input type 1..9\n", kName);
          return kExitUsage;
        }
        context.inputType = static_cast<int>(v);
        break;
      case 'u':
        if (std::strcmp(optarg, "dB") == 0) unit = ReadoutUnit::Db;
        else if (std::strcmp(optarg, "V") == 0) unit = ReadoutUnit::VoltsRms;
        else if (std::strcmp(optarg, "Vpp") == 0) unit = ReadoutUnit::VoltsPp;
        else if (std::strcmp(optarg, "dBu") == 0) unit = ReadoutUnit::Dbu;
        else if (std::strcmp(optarg, "dBV") == 0) unit = ReadoutUnit::Dbv;
        else {
          std::fprintf(stderr, "%s: --unit takes dB, V, Vpp, dBu or dBV\n", kName);
          return kExitUsage;
        }
        break;
      case 'o': output = optarg; break;
      case 'h': PrintUsage(stdout); return kExitOk;
      default: PrintUsage(stderr); return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "%s: %s\n", kName, optind >= argc ? "a WAV file is needed" : "only one file, please");
    PrintUsage(stderr);
    return kExitUsage;
  }
  return Analyze(argv[optind], minutes, context, unit, output);
}

RegisterCommand reg({"analyze chart", "the strip chart and broadband readout of a 64000 Hz WAV file (CSV, .cha)", &Run});

}  // namespace
}  // namespace tools
