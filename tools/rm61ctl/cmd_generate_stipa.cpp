// rm61ctl generate stipa: writes the STIPA test signal, optionally degraded
// by noise or reverberation, to a 64000 Hz WAV file.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measure/stipa.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl generate stipa FILE.wav --seconds S [OPTIONS]\n"
               "\n"
               "Writes the STIPA test signal (mono, 64000 Hz) and prints the true\n"
               "modulation index of every band.\n"
               "\n"
               "Options:\n"
               "  -s, --seconds S      length, seconds (required, up to 3600)\n"
               "  -n, --snr DB         add noise in every band at this signal-to-noise ratio\n"
               "  -r, --rt SECONDS     reverberation time (0 to 20)\n"
               "  -l, --level DB       RMS level re full scale, dB (default -20)\n"
               "      --seed N         seed of the noise carriers (default 1)\n"
               "      --lines          sine-line carriers instead of noise (no own fluctuation)\n"
               "  -f, --format F       16, 24 or float (default 24)\n"
               "  -h, --help           show this help\n");
}

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

int Usage(const char* what, const char* value) {
  std::fprintf(stderr, "rm61ctl generate stipa: invalid %s '%s'\n", what, value);
  return kExitUsage;
}

int Run(const GlobalOptions& /*global*/, int argc, char** argv) {
  enum { kSeed = 1000, kLines };
  static const option kOptions[] = {{"seconds", required_argument, nullptr, 's'},
                                    {"snr", required_argument, nullptr, 'n'},
                                    {"rt", required_argument, nullptr, 'r'},
                                    {"level", required_argument, nullptr, 'l'},
                                    {"seed", required_argument, nullptr, kSeed},
                                    {"lines", no_argument, nullptr, kLines},
                                    {"format", required_argument, nullptr, 'f'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  measure::StipaOptions options;
  double seconds = 0.0;
  measure::WavFormat format = measure::WavFormat::Pcm24;
  double value = 0.0;
  int c;
  while ((c = getopt_long(argc, argv, "s:n:r:l:f:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!ParseNumber(optarg, seconds) || seconds <= 0.0 || seconds > 3600.0) return Usage("seconds", optarg);
        break;
      case 'n':
        if (!ParseNumber(optarg, options.snrDb) || std::fabs(options.snrDb) > 100.0) return Usage("SNR", optarg);
        break;
      case 'r':
        if (!ParseNumber(optarg, options.reverbTimeS) || options.reverbTimeS < 0.0 ||
            options.reverbTimeS > 20.0) {
          return Usage("reverberation time", optarg);
        }
        break;
      case 'l':
        if (!ParseNumber(optarg, options.levelDb) || options.levelDb > 0.0 || options.levelDb < -120.0) {
          return Usage("level", optarg);
        }
        break;
      case kSeed:
        if (!ParseNumber(optarg, value) || value < 0 || value > 4294967295.0 || value != std::floor(value)) {
          return Usage("seed", optarg);
        }
        options.seed = static_cast<uint32_t>(value);
        break;
      case kLines:
        options.lineCarriers = true;
        break;
      case 'f':
        if (std::strcmp(optarg, "16") == 0) {
          format = measure::WavFormat::Pcm16;
        } else if (std::strcmp(optarg, "24") == 0) {
          format = measure::WavFormat::Pcm24;
        } else if (std::strcmp(optarg, "float") == 0) {
          format = measure::WavFormat::Float32;
        } else {
          return Usage("format", optarg);
        }
        break;
      case 'h':
        PrintHelp(stdout);
        return kExitOk;
      default:
        PrintHelp(stderr);
        return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "rm61ctl generate stipa: give exactly one output file\n");
    PrintHelp(stderr);
    return kExitUsage;
  }
  if (seconds <= 0.0) {
    std::fprintf(stderr, "rm61ctl generate stipa: --seconds is required\n");
    return kExitUsage;
  }
  const std::string path = argv[optind];

  measure::WavWriter writer;
  if (!writer.Open(path, measure::StipaGenerator::kSampleRateHz, 1, format)) {
    std::fprintf(stderr, "rm61ctl generate stipa: %s\n", writer.Error().c_str());
    return kExitFailure;
  }
  measure::StipaGenerator generator(options);
  const int64_t total = std::llround(seconds * measure::StipaGenerator::kSampleRateHz);
  std::vector<float> block(6400);
  for (int64_t done = 0; done < total;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), total - done);
    generator.Generate(block.data(), n);
    if (!writer.WriteFrames(block.data(), n)) {
      std::fprintf(stderr, "rm61ctl generate stipa: %s\n", writer.Error().c_str());
      return kExitFailure;
    }
    done += n;
  }
  if (!writer.Close()) {
    std::fprintf(stderr, "rm61ctl generate stipa: %s\n", writer.Error().c_str());
    return kExitFailure;
  }
  std::printf("Wrote %s: %.2f s at %d Hz\n", path.c_str(), seconds, measure::StipaGenerator::kSampleRateHz);
  std::printf("%-8s %6s %8s %6s %8s\n", "BAND", "F1 Hz", "true m1", "F2 Hz", "true m2");
  for (int b = measure::kStipaBands - 1; b >= 0; --b) {
    char band[16];
    std::snprintf(band, sizeof band, "%.0f Hz", measure::StipaBandCentreHz(b));
    std::printf("%-8s %6.2f %8.3f %6.2f %8.3f\n", band, measure::StipaModulationHz(b, 0),
                generator.TrueModulation(b, 0), measure::StipaModulationHz(b, 1),
                generator.TrueModulation(b, 1));
  }
  return kExitOk;
}

RegisterCommand reg({"generate stipa", "write the STIPA test signal to a WAV file", &Run});

}  // namespace
}  // namespace tools
