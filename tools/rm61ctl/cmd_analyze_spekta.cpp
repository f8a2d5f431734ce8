// rm61ctl analyze spekta: Spekta's measuring loop over a 64000 Hz recording
// (tests, average, job-file record), and the job-file viewer's exports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "apps/spekta/job_file.h"
#include "apps/spekta/report.h"
#include "apps/spekta/test_sequence.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"

namespace tools {
namespace {

namespace sp = apps::spekta;

constexpr const char* kName = "rm61ctl analyze spekta";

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
  int tests = 1, runTime = 15, gain = 0, channel = 1;
  double constant = 0;
  int voice = 0;
  std::string job, csv, shortText, path;
  rm61ctl::AnalysisOptions options(kName, PrintHelp);
  options.Whole("tests", 't', tests, 1, 1000, "tests are 1 to 1000, not '%s'");
  options.Whole("run-time", 'r', runTime, 10, 20, "run time is 10 to 20 s, not '%s'");
  options.Choice("voice", 'v', voice, {{"male", 0}, {"female", 1}}, "voice must be male or female, not '%s'");
  options.Number("constant", 'k', constant, -200, 200, "invalid constant, not '%s'");
  options.Value(
      "gain", 'g',
      [&](const char* text) {
        long v = 0;
        if (!rm61ctl::ParseWhole(text, -20, 20, v) || (v != -20 && v != 0 && v != 20)) return false;
        gain = static_cast<int>(v);
        return true;
      },
      "gain is -20, 0 or 20, not '%s'");
  options.Channel(channel, 64, 'n', "invalid channel, not '%s'");
  options.Text("job", 'j', job);
  options.Text("csv", 'c', csv);
  options.Text("short", 's', shortText);
  options.SetFileMessages("give exactly one WAV or job file", "give exactly one WAV or job file");
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  if (!csv.empty() && !shortText.empty()) return options.UsageError("give --csv or --short, not both");
  if (EndsWith(path, ".sti")) return JobFile(path, csv, shortText);
  if (!csv.empty() || !shortText.empty()) return options.UsageError("--csv and --short take a job file (.sti)");

  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s\n", reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = reader.Info();
  if (channel > info.channels) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s has %d channel(s), not %d\n", path.c_str(), info.channels,
                 channel);
    return kExitFailure;
  }
  const int column = channel - 1;

  sp::TestSequence seq;
  seq.SetRunTimeSeconds(runTime);
  seq.SetVoice(voice);
  seq.SetCalibration(constant, gain);
  std::vector<float> frames(static_cast<size_t>(sp::kBlockSamples) * info.channels);
  std::vector<int16_t> block(sp::kBlockSamples);
  sp::StiAverage average;
  sp::TestResults last;
  int status = kExitOk;
  bool ended = false;
  for (int t = 1; t <= tests && !ended; ++t) {
    seq.StartTest();
    while (seq.Running()) {
      const int64_t n = reader.ReadFull(frames.data(), sp::kBlockSamples);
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
    std::printf("Test %d of %d\n%s\n", t, tests, sp::ResultText(sp::RecordOfTest(last)).c_str());
  }
  if (average.Empty()) {
    std::fprintf(stderr, "rm61ctl analyze spekta: %s holds less than one test of %d s\n", path.c_str(),
                 runTime);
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
