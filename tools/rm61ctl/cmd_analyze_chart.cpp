// rm61ctl analyze chart: plays a 64000 Hz 16-bit WAV file through the
// analyser's acquisition and band engine as its WAV input does, takes the
// displayed level of every 50 ms block as the readouts choose it, records
// the strip chart and prints one CSV row per stored point; with --output it
// writes the chart file the Save Chart button writes.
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
#include "tools/rm61ctl/analysis_options.h"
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
  // Time moves only when the acquisition sleeps, so the file plays as fast as it can be computed
  // while block times stay consistent.
  int64_t NowMs() override { return now_; }
  void SleepMs(int ms) override { now_ += ms; }

 private:
  int64_t now_ = 0;
};

// Matching ignores case, so "A", "a" and "1K" are all accepted. The code stored is the table's
// value and goes straight into context.weighting.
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
  // Very small values are flushed to zero instead of being kept as slow subnormal floats.
  measure::EnableFlushToZero();
  WavInputInfo info;
  NoWaitClock clock;
  WavFileSource source(clock);
  std::string error;
  // The file must pass the same checks the analyser's WAV input applies; the error says why it did
  // not.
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
  // Only whole blocks are played, and a partial block at the end of the file is dropped.
  const int64_t blocks = info.frames / kBlockFrames;
  double sum = 0.0;
  double maxDb = -1e9;
  double minDb = 1e9;
  // The gain parser admits only 0, 20 or 40, so truncating to int loses nothing.
  const int gain = static_cast<int>(context.gainDb);
  // The CSV header is printed before any block is read, even when the file later proves too short.
  std::printf("time_ms,level_db,leq_%s\n", UnitLabel(unit));
  int ticksInInterval = 0;
  // b starts at 1 so that b * 50 is the end time of block b: block 1 ticks at 50 ms.
  for (int64_t b = 1; b <= blocks; ++b) {
    if (!acquisition.RunOnce()) {
      std::fprintf(stderr, "%s: %s: reading block %lld failed\n", kName, path.c_str(), static_cast<long long>(b));
      return kExitFailure;
    }
    ResultRecord record;
    DisplayFlags flags;
    acquisition.CopyResult(record, flags);
    const double level = DisplayedLevel(record, context);
    // Levels are summed as powers so that the file's Leq below is an energy mean.
    sum += std::pow(10.0, level / 10.0);
    maxDb = std::max(maxDb, level);
    minDb = std::min(minDb, level);
    // The recorder's running level is read before the tick, while it still covers only the earlier
    // ticks of the open interval.
    const double pending = recorder.ChartLevelDb();  // Leq of the interval the tick may close
    const int64_t before = recorder.PointCount();
    recorder.Tick(level, b * 50);
    // A point was stored by this tick only if the point count went up.
    if (recorder.PointCount() > before) {
      const ChartPoint& p = recorder.Point(recorder.StoredPoints() - 1);
      // The earlier ticks are weighted by their count and this block adds one more. For example,
      // with 3 earlier ticks at an interval Leq of 60 dB and this block at 70 dB: (3*1e6 + 1e7)/4
      // = 3.25e6, about 65.12 dB.
      const double leqDb = 10.0 * std::log10((std::pow(10.0, pending / 10.0) * ticksInInterval + std::pow(10.0, level / 10.0)) /
                                             (ticksInInterval + 1));
      // The stored level is shown as a whole number, while the exact Leq is converted to the
      // chosen unit.
      std::printf("%lld,%d,%.3f\n", static_cast<long long>(p.timeMs), static_cast<int>(p.levelDb),
                  ReadoutValue(unit, leqDb, context.inputType, gain));
      // The count restarts because the next tick opens a new interval.
      ticksInInterval = 0;
    } else {
      ++ticksInInterval;
    }
  }
  // This check runs after the loop, which did nothing when there were no blocks; it prevents log10
  // of 0/0 below.
  if (blocks == 0) {
    std::fprintf(stderr, "%s: %s: shorter than one 50 ms block\n", kName, path.c_str());
    return kExitFailure;
  }
  // Energy mean over all blocks: levels of 60 and 70 dB give (1e6 + 1e7)/2 = 5.5e6, about 67.40
  // dB.
  const double leq = 10.0 * std::log10(sum / static_cast<double>(blocks));
  std::printf("Leq,,%.3f\nMax,,%.3f\nMin,,%.3f\n", ReadoutValue(unit, leq, context.inputType, gain),
              ReadoutValue(unit, maxDb, context.inputType, gain), ReadoutValue(unit, minDb, context.inputType, gain));
  if (!output.empty()) {
    // The chart's end time is its start plus 50 ms for each block played.
    if (!WriteChartFile(output, ChartDataFrom(recorder, context.weighting, startUnixMs + blocks * 50), error)) {
      std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
      return kExitFailure;
    }
  }
  return rm61ctl::FinishOutput(kName, kExitOk);
}

int Run(const GlobalOptions&, int argc, char** argv) {
  // These defaults match the help text: A weighting (code 11), 20 dB gain and input type 8.
  ReadoutContext context;
  context.weighting = 11;
  context.gainDb = 20.0F;
  context.inputType = 8;
  int minutes = 0;
  ReadoutUnit unit = ReadoutUnit::Db;
  std::string output, path;
  double calibrationDb = 0.0;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Whole("minutes", 'm', minutes, 0, 100000, "--minutes takes a whole number of minutes, 0 for continuous");
  // ParseWeighting writes context.weighting only on a match, so a refused value leaves the
  // default.
  options.Value(
      "weighting", 'w', [&](const char* text) { return ParseWeighting(text, context.weighting); },
      "--weighting takes flat, A, C, 125, 250, 500, 1k, 2k or 4k");
  using Response = ReadoutContext::Response;
  options.Choice("response", 'r', context.response,
                 {{"fast", Response::Fast}, {"slow", Response::Slow}, {"impulse", Response::Impulse},
                  {"peak", Response::Peak}},
                 "--response takes fast, slow, impulse or peak");
  options.Flag("max", 'x', context.displayMax);
  options.Number("calibration", 'c', calibrationDb, -200.0, 200.0, "--calibration takes a constant in dB");
  options.Value(
      "gain", 'g',
      [&](const char* text) {
        double v = 0.0;
        // The value is compared as a number, so "20.0" and "2e1" are accepted and "20.5" is
        // refused.
        if (!rm61ctl::ParseNumber(text, v) || (v != 0 && v != 20 && v != 40)) return false;
        context.gainDb = static_cast<float>(v);
        return true;
      },
      "--gain takes 0, 20 or 40");
  options.Whole("input", 'i', context.inputType, 1, 9, "--input takes an input type 1..9");
  options.Choice("unit", 'u', unit,
                 {{"dB", ReadoutUnit::Db}, {"V", ReadoutUnit::VoltsRms}, {"Vpp", ReadoutUnit::VoltsPp},
                  {"dBu", ReadoutUnit::Dbu}, {"dBV", ReadoutUnit::Dbv}},
                 "--unit takes dB, V, Vpp, dBu or dBV");
  options.Text("output", 'o', output);
  // Parse ends the command for --help or a usage error, and OneFile ends it unless exactly one
  // file was given.
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  // The calibration is parsed as a double within +-200 dB and only then stored as the context's
  // float.
  context.calibrationDb = static_cast<float>(calibrationDb);
  return Analyze(path, minutes, context, unit, output);
}

// The command name is the key under which Run is found.
RegisterCommand reg({"analyze chart", "the strip chart and broadband readout of a 64000 Hz WAV file (CSV, .cha)", &Run});

}  // namespace
}  // namespace tools
