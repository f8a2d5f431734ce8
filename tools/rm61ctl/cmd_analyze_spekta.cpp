// rm61ctl analyze spekta: Spekta's measuring loop over a 64000 Hz recording
// (tests, average, job-file record), and the job-file viewer's exports.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_wav.h"
#include "apps/spekta/job_file.h"
#include "apps/spekta/report.h"
#include "apps/spekta/test_sequence.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

namespace sp = apps::spekta;

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze spekta FILE.wav [OPTIONS]\n"
               "       rm61ctl analyze spekta FILE.sti [--csv OUT | --short OUT]\n"
               "\n"
               "With a recording (resampled to 64000 Hz when needed): runs Spekta's STI-PA\n"
               "tests one after the other over it, as the meter runs them on the module's\n"
               "stream, and prints each test, the average and the job-file record\n"
               "(appended with --job).\n"
               "With a job file: prints the area and location the next record takes, or\n"
               "exports it as comma-separated values or as text without band tables.\n"
               "\n"
               "Options for a recording:\n"
               "  -t, --tests N             tests to run and average (default 1)\n"
               "  -r, --run-time S          seconds per test, 10..20 (default 15)\n"
               "  -v, --voice male|female   band weighting (default male)\n"
               "  -k, --constant DB         the input's calibration constant (default 0):\n"
               "                            a full-scale 1 kHz sine reads about 38.3 + DB\n"
               "                            dBAS\n"
               "  -g, --gain DB             the module gain the recording was made at\n"
               "                            (-20, 0 or 20; default 0)\n"
               "  -n, --channel N           channel of the file (default 1)\n"
               "  -j, --job FILE.sti        append the record to this job file\n"
               "Options for a job file:\n"
               "  -c, --csv OUT             export as comma-separated values\n"
               "  -s, --short OUT           export without band tables\n"
               "  -h, --help                show this help\n"
               "\n"
               "Exit status: 0 done, 1 a file failed or a test was questionable, 2 usage.\n");
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool ParseNumber(const char* text, double lo, double hi, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= lo && value <= hi;
}

int JobFile(const std::string& path, const std::string& csv, const std::string& shortText) {
  std::string error;
  if (!csv.empty() || !shortText.empty()) {
    const bool ok = !csv.empty() ? sp::ExportCsv(path, csv, error) : sp::ExportWithoutReport(path, shortText, error);
    if (!ok) {
      std::fprintf(stderr, "rm61ctl analyze spekta: %s: %s\n", path.c_str(), error.c_str());
      return kExitFailure;
    }
    return kExitOk;
  }
  sp::JobPlace place;
  if (sp::ReadLastPlace(path, place, error) != sp::ReadPlaceResult::Ok) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s: %s\n", path.c_str(), error.c_str());
    return kExitFailure;
  }
  std::printf("Job       %s\nArea      %s\nLocation  %s\nNext      %03d\n", sp::JobNameOfPath(path).c_str(),
              place.area.c_str(), place.location.c_str(), place.number + 1);
  return kExitOk;
}

int Run(const GlobalOptions& /*global*/, int argc, char** argv) {
  static const option kOptions[] = {{"tests", required_argument, nullptr, 't'},
                                    {"run-time", required_argument, nullptr, 'r'},
                                    {"voice", required_argument, nullptr, 'v'},
                                    {"constant", required_argument, nullptr, 'k'},
                                    {"gain", required_argument, nullptr, 'g'},
                                    {"channel", required_argument, nullptr, 'n'},
                                    {"job", required_argument, nullptr, 'j'},
                                    {"csv", required_argument, nullptr, 'c'},
                                    {"short", required_argument, nullptr, 's'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  double tests = 1, runTime = 15, constant = 0, gain = 0, channel = 1;
  int voice = 0;
  std::string job, csv, shortText;
  const auto usage = [](const char* what, const char* value) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s, not '%s'\n", what, value);
    return kExitUsage;
  };
  int c;
  while ((c = getopt_long(argc, argv, "t:r:v:k:g:n:j:c:s:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 't':
        if (!ParseNumber(optarg, 1, 1000, tests) || tests != std::floor(tests)) return usage("tests are 1 to 1000", optarg);
        break;
      case 'r':
        if (!ParseNumber(optarg, 10, 20, runTime) || runTime != std::floor(runTime)) return usage("run time is 10 to 20 s", optarg);
        break;
      case 'v':
        if (std::strcmp(optarg, "male") == 0) voice = 0;
        else if (std::strcmp(optarg, "female") == 0) voice = 1;
        else return usage("voice must be male or female", optarg);
        break;
      case 'k':
        if (!ParseNumber(optarg, -200, 200, constant)) return usage("invalid constant", optarg);
        break;
      case 'g':
        if (!ParseNumber(optarg, -20, 20, gain) || (gain != -20 && gain != 0 && gain != 20)) return usage("gain is -20, 0 or 20", optarg);
        break;
      case 'n':
        if (!ParseNumber(optarg, 1, 64, channel) || channel != std::floor(channel)) return usage("invalid channel", optarg);
        break;
      case 'j': job = optarg; break;
      case 'c': csv = optarg; break;
      case 's': shortText = optarg; break;
      case 'h': PrintHelp(stdout); return kExitOk;
      default: PrintHelp(stderr); return kExitUsage;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "rm61ctl analyze spekta: give exactly one WAV or job file\n");
    PrintHelp(stderr);
    return kExitUsage;
  }
  const std::string path = argv[optind];
  if (!csv.empty() && !shortText.empty()) {
    std::fprintf(stderr, "rm61ctl analyze spekta: give --csv or --short, not both\n");
    return kExitUsage;
  }
  if (EndsWith(path, ".sti")) return JobFile(path, csv, shortText);
  if (!csv.empty() || !shortText.empty()) {
    std::fprintf(stderr, "rm61ctl analyze spekta: --csv and --short take a job file (.sti)\n");
    return kExitUsage;
  }

  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s\n", reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = reader.Info();
  if (info.sampleRateHz != sp::kStiSampleRateHz) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s has %d samples per second; the meter needs %d\n",
                 path.c_str(), info.sampleRateHz, sp::kStiSampleRateHz);
    return kExitFailure;
  }
  if (channel > info.channels) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s has %d channel(s), not %d\n", path.c_str(), info.channels,
                 static_cast<int>(channel));
    return kExitFailure;
  }
  const int column = static_cast<int>(channel) - 1;

  sp::TestSequence seq;
  seq.SetRunTimeSeconds(static_cast<int>(runTime));
  seq.SetVoice(voice);
  seq.SetCalibration(constant, static_cast<int>(gain));
  std::vector<float> frames(static_cast<size_t>(sp::kBlockSamples) * info.channels);
  std::vector<int16_t> block(sp::kBlockSamples);
  sp::StiAverage average;
  sp::TestResults last;
  int status = kExitOk;
  bool ended = false;
  for (int t = 1; t <= static_cast<int>(tests) && !ended; ++t) {
    seq.StartTest();
    while (seq.Running()) {
      const int64_t n = reader.ReadFrames(frames.data(), sp::kBlockSamples);
      if (n < 0) {
        std::fprintf(stderr, "rm61ctl analyze spekta: %s\n", reader.Error().c_str());
        return kExitFailure;
      }
      if (n < sp::kBlockSamples) {
        ended = true;
        break;
      }
      for (int i = 0; i < sp::kBlockSamples; ++i) {
        const double v = std::nearbyint(frames[static_cast<size_t>(i) * info.channels + column] * 32768.0);
        block[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
      seq.ProcessBlock(block.data(), sp::kBlockSamples);
    }
    if (ended) {
      std::fprintf(stderr, "rm61ctl analyze spekta: note: %s ends within test %d, which is dropped\n",
                   path.c_str(), t);
      break;
    }
    last = seq.Results();
    average.Add(last);
    if (last.questionable) status = kExitFailure;
    std::printf("Test %d of %d\n%s\n", t, static_cast<int>(tests), sp::ResultText(sp::RecordOfTest(last)).c_str());
  }
  if (average.Empty()) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s holds less than one test of %d s\n", path.c_str(),
                 static_cast<int>(runTime));
    return kExitFailure;
  }
  sp::JobRecord record = average.Count() >= 2 ? sp::RecordOfAverage(average) : sp::RecordOfTest(last);
  record.voice = voice;
  record.calibrationDb = constant;
  record.job = job.empty() ? sp::kDefaultJob : sp::JobNameOfPath(job);
  sp::JobPlace place;
  std::string error;
  if (!job.empty() && sp::ReadLastPlace(job, place, error) == sp::ReadPlaceResult::ReadError) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s: %s\n", job.c_str(), error.c_str());
    return kExitFailure;
  }
  record.area = place.area;
  record.location = place.location;
  record.locationNumber = place.number;
  record.dateText = sp::FormatRecordDate(std::time(nullptr));
  std::printf("Record\n%s", sp::TerminalText(sp::FormatRecord(record)).c_str());
  if (!job.empty() && !sp::AppendRecord(job, record, error)) {
    std::fprintf(stderr, "rm61ctl analyze spekta: Error writing to file! %s: %s\n", job.c_str(), error.c_str());
    return kExitFailure;
  }
  return status;
}

RegisterCommand reg({"analyze spekta", "Spekta's STI-PA tests over a recording; job-file exports", &Run});

}  // namespace
}  // namespace tools
