// rm61ctl analyze rt60: the analyser's reverberation-time evaluation of a
// recorded decay (an impulse response, or pink noise switched off) in
// octave or third-octave bands, with the least-squares room-acoustic
// figures beside it, as CSV.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60_offline.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

using namespace apps::rm61;

constexpr const char* kName = "rm61ctl analyze rt60";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze rt60 FILE.wav [--resolution 1/1|1/3] [--band F]\n"
               "                                     [--start auto|impulse|noise] [--channel N]\n"
               "\n"
               "Evaluates a recorded decay (resampled to 64000 Hz when needed) as the analyser's RT60 screen does:\n"
               "band filter, backward integration with noise compensation, and the times\n"
               "read at fixed drops from the level at the energy maximum: iso20_s =\n"
               "3 (t-25 - t-5), iso30_s = 2 (t-35 - t-5), early_s = 6 (t-10 - t0); 0 means\n"
               "not available (no trustworthy crossing, or -35 dB in the last fifth).\n"
               "Beside them, labelled iso3382_, the ISO 3382-1 figures of the same band\n"
               "decay: T20 and T30 from a least-squares line between -5 and -25 / -35 dB,\n"
               "EDT from 0 to -10 dB, the fits' correlation coefficients, and C50, C80 and\n"
               "D50 (meaningful for impulse responses only); empty when not available.\n"
               "range_db is the peak band energy above the noise of the last fifth.\n"
               "One CSV row per band after a header row.\n"
               "\n"
               "The decay starts (--start) 2 ms before an impulse or where the noise stops\n"
               "(auto: noise when the loud part lasts over 100 ms); at most 16 s from there\n"
               "are evaluated, and the last fifth of them must hold the background noise.\n"
               "\n"
               "Options:\n"
               "  -r, --resolution R  1/1 (octave bands 31 Hz - 16 kHz, the default) or 1/3\n"
               "                      (third-octave bands 20 Hz - 20 kHz)\n"
               "  -b, --band F        only the band of nominal frequency F Hz (1000 or 1k)\n"
               "  -s, --start M       auto (default), impulse or noise\n"
               "  -c, --channel N     channel of a multi-channel file (default 1)\n"
               "  -h, --help          show this help\n");
}

bool ParseFrequency(const std::string& text, double& hz) {
  char* end = nullptr;
  hz = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  std::string rest(end);
  if (rest == "k" || rest == "kHz" || rest == "khz") {
    hz *= 1000.0;
    rest.clear();
  } else if (rest == "Hz" || rest == "hz") {
    rest.clear();
  }
  return rest.empty() && hz > 0;
}

std::string Optional(double value, const char* format) {
  if (value == 0.0) return "";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

int Analyze(const std::string& path, Rt60Resolution resolution, double bandHz, Rt60StartMode start,
            int channel) {
  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  if (!rm61ctl::ReadWholeAnalysisWav(path, info, frames, error)) {
    std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
    return kExitFailure;
  }
  if (info.sampleRateHz != kRt60RateHz) {
    std::fprintf(stderr, "%s: %s is recorded at %d Hz; the input module's %d Hz is needed\n", kName,
                 path.c_str(), info.sampleRateHz, kRt60RateHz);
    return kExitFailure;
  }
  if (channel > info.channels) {
    std::fprintf(stderr, "%s: %s has %d channel(s), not %d\n", kName, path.c_str(), info.channels,
                 channel);
    return kExitUsage;
  }
  std::vector<float> x(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < x.size(); ++i) x[i] = frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(channel - 1)];

  int band = -1;
  if (bandHz > 0) {
    const auto& bands = Rt60Bands(resolution);
    for (size_t b = 0; b < bands.size(); ++b) {
      if (std::fabs(bands[b].frequencyHz - bandHz) < 0.5) band = static_cast<int>(b);
    }
    if (band < 0) {
      std::fprintf(stderr, "%s: no %s band at %g Hz\n", kName,
                   resolution == Rt60Resolution::Octave ? "octave" : "third-octave", bandHz);
      return kExitUsage;
    }
  }
  Rt60OfflineResult result;
  if (!AnalyzeRecordedDecay(x.data(), x.size(), start, resolution, band, result, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, path.c_str(), error.c_str());
    return kExitFailure;
  }
  std::printf(
      "band,frequency_hz,iso20_s,iso30_s,early_s,iso3382_t20_s,iso3382_t30_s,iso3382_edt_s,"
      "iso3382_r_t20,iso3382_r_t30,iso3382_c50_db,iso3382_c80_db,iso3382_d50,range_db\n");
  for (const Rt60OfflineBand& b : result.bands) {
    const Iso3382Figures& f = b.iso;
    char clarity[64] = ",,";
    if (f.d50 > 0.0) std::snprintf(clarity, sizeof clarity, "%.2f,%.2f,%.3f", f.c50Db, f.c80Db, f.d50);
    std::printf("%s,%g,%.3f,%.3f,%.3f,%s,%s,%s,%s,%s,%s,%.1f\n", b.band.label,
                b.band.frequencyHz, b.program.iso20S, b.program.iso30S, b.program.earlyS,
                Optional(f.t20S, "%.3f").c_str(), Optional(f.t30S, "%.3f").c_str(),
                Optional(f.edtS, "%.3f").c_str(), Optional(f.t20S != 0 ? f.r20 : 0, "%.4f").c_str(),
                Optional(f.t30S != 0 ? f.r30 : 0, "%.4f").c_str(), clarity, f.rangeDb);
  }
  std::fprintf(stderr, "%s: %s: %s decay from %.4f s, %zu samples evaluated\n", kName, path.c_str(),
               result.excitation == Rt60Excitation::Impulse ? "impulse" : "interrupted-noise",
               static_cast<double>(result.start) / kRt60RateHz, result.samples);
  return kExitOk;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  static const option kOptions[] = {{"resolution", required_argument, nullptr, 'r'},
                                    {"band", required_argument, nullptr, 'b'},
                                    {"start", required_argument, nullptr, 's'},
                                    {"channel", required_argument, nullptr, 'c'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  Rt60Resolution resolution = Rt60Resolution::Octave;
  Rt60StartMode start = Rt60StartMode::Auto;
  double bandHz = 0.0;
  int channel = 1;
  int c;
  while ((c = getopt_long(argc, argv, "r:b:s:c:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'r': {
        const std::string r = optarg;
        if (r == "1/1") resolution = Rt60Resolution::Octave;
        else if (r == "1/3") resolution = Rt60Resolution::Third;
        else {
          std::fprintf(stderr, "%s: --resolution is 1/1 or 1/3, not '%s'\n", kName, optarg);
          return kExitUsage;
        }
        break;
      }
      case 'b':
        if (!ParseFrequency(optarg, bandHz)) {
          std::fprintf(stderr, "%s: --band takes a frequency in Hz (1000 or 1k), not '%s'\n", kName,
                       optarg);
          return kExitUsage;
        }
        break;
      case 's': {
        const std::string s = optarg;
        if (s == "auto") start = Rt60StartMode::Auto;
        else if (s == "impulse") start = Rt60StartMode::Impulse;
        else if (s == "noise") start = Rt60StartMode::Noise;
        else {
          std::fprintf(stderr, "%s: --start is auto, impulse or noise, not '%s'\n", kName, optarg);
          return kExitUsage;
        }
        break;
      }
      case 'c':
        channel = std::atoi(optarg);
        if (channel < 1) {
          std::fprintf(stderr, "%s: --channel counts from 1, not '%s'\n", kName, optarg);
          return kExitUsage;
        }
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
  return Analyze(argv[optind], resolution, bandHz, start, channel);
}

RegisterCommand reg({"analyze rt60",
                     "reverberation times of a recorded decay per band, as CSV", &Run});

}  // namespace
}  // namespace tools
