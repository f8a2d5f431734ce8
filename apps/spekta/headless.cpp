// spekta --headless.
#include "apps/spekta/headless.h"

#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "apps/spekta/job_file.h"
#include "apps/spekta/report.h"
#include "apps/spekta/settings.h"
#include "apps/spekta/test_sequence.h"
#include "client/jacket/jacket.h"

namespace apps::spekta {

namespace {

// Called with stdout for -h, which exits 0, and with stderr for an unknown option, which exits
// with kExitUsage.
void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: spekta --headless [OPTIONS]\n"
               "\n"
               "Runs STI-PA tests on the module through the running rm61qmgr, prints each\n"
               "test's result as the report gives it, then the average, and appends the\n"
               "record to a job file when one is given.\n"
               "\n"
               "Options:\n"
               "  --tests N            tests to run and average (default 1)\n"
               "  --voice male|female  band weighting (default male)\n"
               "  --job FILE.sti       append the record to this job file\n"
               "  --area A             area of the record (default: the file's last, or \"New Area\")\n"
               "  --location L         location of the record (default: the file's last, numbered on)\n"
               "  --input N            input 0..7 (default 0)\n"
               "  --run-time S         seconds per test, 10..20 (default 15)\n"
               "  --target DB          target SPL, sets the module gain (default 85.0)\n"
               "  --calibrate SPL      calibrate the input against a calibrator of SPL dB\n"
               "                       first and store the constant in the module\n"
               "  --port P             queue manager port (default RM61_PORT, else 3830)\n"
               "  -h, --help           show this help\n"
               "\n"
               "Exit status: 0 done, 1 a test was questionable, 2 usage error,\n"
               "3 no service or module, 4 the job file could not be written.\n");
}

// Rejects empty text, trailing characters ("12x" stops strtol at 'x') and values outside lo..hi.
// The range is checked on the long before narrowing, so a huge number cannot wrap into range.
bool ParseInt(const char* text, int lo, int hi, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  value = static_cast<int>(v);
  return true;
}

// Infinity and NaN are refused as well as trailing text. value is written even when the check
// fails; every caller then returns a usage error and never reads it.
bool ParseDouble(const char* text, double lo, double hi, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value >= lo && value <= hi;
}

// Flushing at once lets a reader on a pipe see each test's report as soon as it is finished, not
// when the buffer fills.
void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Polls every 50 ms until the module is present or ms have passed. With 15000 that is about 300
// polls before it gives up.
bool WaitForModule(client::jacket::CJacket& jacket, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!jacket.IsPresent()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// Only an exact "--headless" anywhere after the program name counts, so its position among the
// other options does not matter.
bool WantsHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return true;
  }
  return false;
}

// The run goes in this order: options, then the record's place from the job file, then the module
// (up to 15 s), calibration page 101, input and gain, the test thread, optional calibration, the
// tests, the printed record and finally the append. Every early return after the jacket opens
// stops the thread and closes the jacket first, except the file error at the end, where both are
// already done.
int RunHeadless(int argc, char** argv) {
  // Long-option codes start at 1000 so they cannot collide with 'h', the one short option
  // getopt_long can return.
  enum { kHeadless = 1000, kTests, kVoice, kJob, kArea, kLocation, kInput, kRunTime, kTarget, kCalibrate, kPort };
  static const option kOptions[] = {{"headless", no_argument, nullptr, kHeadless},
                                    {"tests", required_argument, nullptr, kTests},
                                    {"voice", required_argument, nullptr, kVoice},
                                    {"job", required_argument, nullptr, kJob},
                                    {"area", required_argument, nullptr, kArea},
                                    {"location", required_argument, nullptr, kLocation},
                                    {"input", required_argument, nullptr, kInput},
                                    {"run-time", required_argument, nullptr, kRunTime},
                                    {"target", required_argument, nullptr, kTarget},
                                    {"calibrate", required_argument, nullptr, kCalibrate},
                                    {"port", required_argument, nullptr, kPort},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  int tests = 1;
  bool testsGiven = false;
  int voice = 0, input = 0, runTime = 15, port = 0;
  double targetDb = 85.0, calibratorDb = 0.0;
  bool calibrate = false;
  std::string job, area, location;
  bool areaGiven = false, locationGiven = false;
  // Resetting optind makes getopt_long start again from argv[1] even if argument parsing ran
  // earlier in the process.
  optind = 1;
  int c;
  // Prints the reason with the offending text and yields kExitUsage, so each bad option is a
  // single return.
  const auto usage = [](const char* what, const char* value) {
    std::fprintf(stderr, "spekta: %s, not '%s'\n", what, value);
    return kExitUsage;
  };
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    switch (c) {
      case kHeadless: break;
      case kTests:
        if (!ParseInt(optarg, 1, 1000, tests)) return usage("--tests takes 1 to 1000", optarg);
        testsGiven = true;
        break;
      case kVoice:
        if (std::strcmp(optarg, "male") == 0) voice = 0;
        else if (std::strcmp(optarg, "female") == 0) voice = 1;
        else return usage("--voice takes male or female", optarg);
        break;
      case kJob: job = optarg; break;
      case kArea: area = optarg; areaGiven = true; break;
      case kLocation: location = optarg; locationGiven = true; break;
      case kInput:
        if (!ParseInt(optarg, 0, kInputs - 1, input)) return usage("--input takes 0 to 7", optarg);
        break;
      case kRunTime:
        if (!ParseInt(optarg, 10, 20, runTime)) return usage("--run-time takes 10 to 20 seconds", optarg);
        break;
      case kTarget:
        if (!ParseDouble(optarg, 60.0, 110.0, targetDb)) return usage("--target takes 60 to 110 dB", optarg);
        break;
      case kCalibrate:
        if (!ParseDouble(optarg, 0.0, 120.0, calibratorDb)) return usage("--calibrate takes 0 to 120 dB", optarg);
        calibrate = true;
        break;
      case kPort:
        if (!ParseInt(optarg, 1, 65535, port)) return usage("--port takes 1 to 65535", optarg);
        break;
      case 'h': PrintHelp(stdout); return kExitOk;
      default: PrintHelp(stderr); return kExitUsage;
    }
  }
  // getopt_long moves non-options to the end, so argv[optind] is the first leftover argument
  // wherever it was typed.
  if (optind != argc) return usage("unexpected argument", argv[optind]);
  // An area or location only names a place inside a job file, so without --job they are refused.
  if ((areaGiven || locationGiven) && job.empty()) {
    std::fprintf(stderr, "spekta: --area and --location need --job\n");
    return kExitUsage;
  }
  // An explicitly empty --area or --location would write a blank header line, which is refused.
  if ((areaGiven && area.empty()) || (locationGiven && location.empty())) {
    std::fprintf(stderr, "spekta: --area and --location need a text\n");
    return kExitUsage;
  }

  // Where the record goes: the file's last place, then what was asked.
  JobPlace place;
  // A file that cannot be opened, for example one not yet created, is not an error here: the place
  // stays default and AppendRecord creates the file later. Only a file that opened but failed to
  // read ends with kExitFile.
  if (!job.empty()) {
    std::string error;
    if (ReadLastPlace(job, place, error) == ReadPlaceResult::ReadError) {
      std::fprintf(stderr, "spekta: cannot read %s: %s\n", job.c_str(), error.c_str());
      return kExitFile;
    }
    // A different area starts its places afresh at kDefaultLocation with number 0. Repeating the
    // file's last area keeps its location and number.
    if (areaGiven && area != place.area) {
      place.area = area;
      place.location = kDefaultLocation;
      place.number = 0;
    }
    // A new location restarts numbering at 0, which FormatRecord writes as 001.
    if (locationGiven && location != place.location) {
      place.location = location;
      place.number = 0;
    }
  }

  client::jacket::JacketOptions options;
  options.port = port;
  client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Spekta, options);
  // A failed open and a module still absent after 15 s give the same message and exit status.
  if (!jacket.Open() || !WaitForModule(jacket, 15000)) {
    std::fprintf(stderr, "spekta: %s\n", client::jacket::kInitFailedText);
    return kExitNoModule;
  }
  uint8_t page[32] = {};
  jacket.ReadPage(101, page);  // a failed read gives zeros: 0 dB constants
  std::array<double, kInputs> constants = ConstantsFromPage(page);
  // The target goes to GainForTarget in hundredths of a dB: 85.0 becomes 8500, and lround turns
  // 85.004 into 8500 as well.
  const int gainDb = GainForTarget(static_cast<int>(std::lround(targetDb * 100.0)));
  jacket.SetInput(InputType(input), 1);
  jacket.SetGain(gainDb);

  TestSequence seq;
  seq.SetRunTimeSeconds(runTime);
  seq.SetVoice(voice);
  // The sequence is given the chosen input's stored constant and the gain before its thread
  // starts, so the first block is already calibrated.
  seq.SetCalibration(constants[input], gainDb);
  if (!seq.StartThread(jacket)) {
    std::fprintf(stderr, "spekta: %s\n", client::jacket::kInitFailedText);
    return kExitNoModule;
  }
  int status = kExitOk;
  // Used when the module disappears or a test times out. No record is printed or appended,
  // whatever tests already finished.
  const auto gone = [&]() {
    std::fprintf(stderr, "spekta: the RM-61 went away; nothing is saved\n");
    seq.StopThread();
    jacket.Close();
    return kExitNoModule;
  };

  if (calibrate) {
    // The slow meter settles within a few seconds of steady input.
    const uint64_t start = seq.BlocksProcessed();
    while (seq.BlocksProcessed() < start + 40) {
      if (!jacket.IsPresent()) return gone();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double reading = seq.Dbas();
    const double before = constants[input];
    constants[input] = CalibratedConstant(before, calibratorDb, reading);
    ConstantsToPage(constants, page);
    if (!jacket.WritePage(101, page)) {
      std::fprintf(stderr, "spekta: the calibration could not be stored in the module\n");
      seq.StopThread();
      jacket.Close();
      return kExitNoModule;
    }
    // The new constant is written to page 101 first; only when that write succeeds does the
    // running sequence switch to it, so the tests that follow use the stored value.
    seq.SetCalibration(constants[input], gainDb);
    std::printf("Input %d: read %.1f dBAS against %.1f dB, constant %.1f -> %.1f dB\n", input, reading,
                calibratorDb, before, constants[input]);
    std::fflush(stdout);
    // --calibrate without --tests only calibrates. An explicit --tests, even 1, goes on to test.
    if (!testsGiven) {
      seq.StopThread();
      jacket.Close();
      return kExitOk;
    }
  }

  StiAverage average;
  TestResults last;
  for (int t = 1; t <= tests; ++t) {
    seq.StartTest();
    // The test takes runTime seconds of samples; the service may stream
    // slower on a loaded machine, so the wait is generous.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(runTime * 4 + 30);
    // The limit allows four times the run time plus 30 s, so 15 s tests may take up to 90 s each.
    // Running out stops the test and abandons the whole run.
    while (!seq.TestDone()) {
      if (!jacket.IsPresent() || std::chrono::steady_clock::now() > limit) {
        seq.StopTest(true);
        return gone();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    last = seq.Results();
    average.Add(last);
    // One questionable test makes the exit status 1 for the run, even though the record is still
    // printed and appended; a later file error replaces it with 4.
    if (last.questionable) status = kExitQuestionable;
    std::printf("Test %d of %d (%.1f dBAS at its end)\n", t, tests, seq.Dbas());
    Print(ResultText(RecordOfTest(last)));
  }
  seq.StopThread();
  jacket.Close();

  // With two or more tests the record carries the average and its spread; with one it is that
  // test's result.
  JobRecord record = tests >= 2 ? RecordOfAverage(average) : RecordOfTest(last);
  record.voice = voice;
  record.calibrationDb = constants[input];
  // The job name is the file name without directory and extension, or kDefaultJob when no file is
  // given.
  record.job = job.empty() ? kDefaultJob : JobNameOfPath(job);
  record.area = place.area;
  record.location = place.location;
  record.locationNumber = place.number;
  record.dateText = FormatRecordDate(std::time(nullptr));
  std::printf("Record\n");
  Print(TerminalText(FormatRecord(record)));
  // The jacket is closed before the file is touched, so a write failure only costs the record and
  // not the module.
  if (!job.empty()) {
    std::string error;
    if (!AppendRecord(job, record, error)) {
      std::fprintf(stderr, "spekta: Error writing to file! %s: %s\n", job.c_str(), error.c_str());
      return kExitFile;
    }
  }
  return status;
}

}  // namespace apps::spekta
