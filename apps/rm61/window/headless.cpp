// rm61 --headless: the analyser's acquisition and display arithmetic without
// a window, for scripts: a power average of the spectrum over the run, and
// the broadband levels since the start of the measurement.
#include "apps/rm61/window/headless.h"

#include <getopt.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "apps/rm61/display_bands.h"
#include "apps/rm61/gain_ranging.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/spectrum_display.h"
#include "client/prompts.h"

#ifndef RM61_VERSION
// This is the version printed by -V when the build gives none.
#define RM61_VERSION "0"
#endif

namespace apps::rm61::window {

namespace {

// The exit codes are the ones listed in the help text and in headless.h.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoModule = 3;

const char kHelp[] =
    "Usage: rm61 --headless --seconds S [OPTIONS]\n"
    "\n"
    "Measures the live stream of the input module without a window for S seconds\n"
    "and prints the broadband levels since the start of the measurement and the\n"
    "band spectrum, power-averaged over it. Before it, 2 s for the gain to settle\n"
    "and the band smoothing's rise after the reset (1 s, 6 s or 25 s with decay\n"
    "1, 2 or 3).\n"
    "\n"
    "Options:\n"
    "  --seconds S            length of the measurement in whole seconds (1 or more)\n"
    "  --resolution R         1/1, 1/3 (default), 1/6 or 1/12 octave\n"
    "  --weighting W          A, C or Z (default): the display weighting added to\n"
    "                         the bands, and the broadband level printed first\n"
    "  --decay N              band smoothing 1 (default), 2 or 3\n"
    "  --input N              input type 1-6 microphones (default 1), 7-9 line\n"
    "  --gain G               input gain 0, 20 or 40 dB (default: from the scale\n"
    "                         0..90 dB, as the window starts)\n"
    "  --calibration DB       use this calibration constant for the run instead of\n"
    "                         the module's (the module's pages are left alone)\n"
    "  --csv                  print the spectrum as CSV (band,frequency_hz,label,\n"
    "                         level_db,max_db) instead of a table\n"
    "  --port N               queue manager port (default: RM61_PORT or 3830)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "A queue manager that restarts (or an input module that goes) during the run\n"
    "is reported on standard error; the settings are sent again and the blocks\n"
    "while it was gone are left out of the averages.\n"
    "\n"
    "Exit status: 0 done, 1 failure at run time, 2 usage error, 3 no queue manager\n"
    "or no input module.\n";

// The signal handler only sets this flag. WaitResults polls it, so any wait ends within about 10
// ms.
std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

int Usage(const std::string& message) {
  std::fprintf(stderr, "rm61: %s\n(rm61 --headless --help for the options)\n", message.c_str());
  return kExitUsage;
}

bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  // errno is cleared so that a range error seen below comes from this strtod call.
  errno = 0;
  value = std::strtod(text, &end);
  // The whole text must be a number: "12abc", an empty string, inf and nan are all rejected, as is
  // anything outside low..high.
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value) && value >= low &&
         value <= high;
}

bool ParseWhole(const char* text, double low, double high, int& out) {
  double value = 0;
  // A fraction such as "2.5" is refused. The range check comes first, so the cast to int always
  // fits.
  if (!ParseNumber(text, low, high, value) || value != std::floor(value)) return false;
  out = static_cast<int>(value);
  return true;
}

// Says on standard error when measuring stops (the queue manager or the
// module gone) and when it resumes, once each.
class PresenceReport {
 public:
  explicit PresenceReport(ModuleLink& link) : link_(link) {}
  // Returns whether the link measures.
  bool Check() {
    const bool measuring = link_.Measuring();
    // The first Check only records the state and prints nothing. It keeps doing so until a call
    // finds the link measuring.
    if (!seen_) {
      // Nothing to report before the first block measured.
      seen_ = measuring;
      measuring_ = measuring;
      return measuring;
    }
    // A line is printed only when the state flips, so each stop and each resume is reported once.
    if (measuring != measuring_) {
      measuring_ = measuring;
      std::fputs(measuring ? "rm61: measuring again; the blocks in between are left out\n"
                           : "rm61: not measuring: the queue manager or the input module is gone\n",
                 stderr);
    }
    return measuring;
  }

 private:
  ModuleLink& link_;
  bool seen_ = false;
  bool measuring_ = false;
};

// Waits until count more results are published; false when stopped, when
// none came for 5 s while the link measured, or for 60 s while the service
// or the module was gone (a restarting service takes a few seconds).
bool WaitResults(Acquisition& acq, PresenceReport& presence, int64_t count) {
  // The target counts from the number already published on entry, so count means "this many more".
  const int64_t until = acq.Published() + count;
  int64_t last = acq.Published();
  auto lastChange = std::chrono::steady_clock::now();
  while (!gStop && acq.Published() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool measuring = presence.Check();
    // The stall time is taken before lastChange is updated. It is only acted on when nothing new
    // was published in this poll.
    const auto stalled = std::chrono::steady_clock::now() - lastChange;
    if (acq.Published() != last) {
      last = acq.Published();
      lastChange = std::chrono::steady_clock::now();
    } else if (stalled > (measuring ? std::chrono::seconds(5) : std::chrono::seconds(60))) {
      return false;
    }
  }
  // A stop returns false even if the target was reached in the same poll.
  return !gStop;
}

const char* ResolutionName(Resolution r) {
  switch (r) {
    case Resolution::Octave: return "1/1";
    case Resolution::Third: return "1/3";
    case Resolution::Sixth: return "1/6";
    // Any resolution other than the three above prints as 1/12.
    default: return "1/12";
  }
}

}  // namespace

bool WantsHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return true;
  }
  return false;
}

int RunHeadless(int argc, char** argv) {
  // Long-only option codes start at 256 so they cannot collide with the short options 'h' and 'V'.
  enum { kOptHeadless = 256, kOptSeconds, kOptResolution, kOptWeighting, kOptDecay, kOptInput,
         kOptGain, kOptCalibration, kOptCsv, kOptPort };
  static const option kOptions[] = {{"headless", no_argument, nullptr, kOptHeadless},
                                    {"seconds", required_argument, nullptr, kOptSeconds},
                                    {"resolution", required_argument, nullptr, kOptResolution},
                                    {"weighting", required_argument, nullptr, kOptWeighting},
                                    {"decay", required_argument, nullptr, kOptDecay},
                                    {"input", required_argument, nullptr, kOptInput},
                                    {"gain", required_argument, nullptr, kOptGain},
                                    {"calibration", required_argument, nullptr, kOptCalibration},
                                    {"csv", no_argument, nullptr, kOptCsv},
                                    {"port", required_argument, nullptr, kOptPort},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  int seconds = 0;
  Resolution resolution = Resolution::Third;
  DisplayWeighting weighting = DisplayWeighting::Flat;
  int decay = 1;
  int inputType = 1;
  int gain = -1;
  double calibration = NAN;
  bool csv = false;
  int port = 0;
  // Parsing restarts at argv[1]. With opterr cleared, getopt prints nothing itself, and unknown
  // options fall to the default case below.
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "hV", kOptions, nullptr)) != -1) {
    switch (c) {
      // --headless only selects this path and is otherwise ignored.
      case kOptHeadless: break;
      case kOptSeconds:
        // The limit is a year of seconds. That keeps seconds in an int and seconds * 20 blocks
        // well within int64.
        if (!ParseWhole(optarg, 1, 365.0 * 86400.0, seconds)) {
          return Usage("--seconds takes a whole number of seconds, 1 or more");
        }
        break;
      case kOptResolution: {
        const std::string r = optarg;
        if (r == "1/1") resolution = Resolution::Octave;
        else if (r == "1/3") resolution = Resolution::Third;
        else if (r == "1/6") resolution = Resolution::Sixth;
        else if (r == "1/12") resolution = Resolution::Twelfth;
        else return Usage("--resolution takes 1/1, 1/3, 1/6 or 1/12");
        break;
      }
      case kOptWeighting: {
        const std::string w = optarg;
        if (w == "A" || w == "a") weighting = DisplayWeighting::A;
        else if (w == "C" || w == "c") weighting = DisplayWeighting::C;
        else if (w == "Z" || w == "z") weighting = DisplayWeighting::Flat;
        else return Usage("--weighting takes A, C or Z");
        break;
      }
      case kOptDecay:
        if (!ParseWhole(optarg, 1, 3, decay)) return Usage("--decay takes 1, 2 or 3");
        break;
      case kOptInput:
        if (!ParseWhole(optarg, 1, 9, inputType)) return Usage("--input takes an input type 1 to 9");
        break;
      case kOptGain:
        // The modulo check rejects whole values between the steps, such as 10 or 30.
        if (!ParseWhole(optarg, 0, 40, gain) || gain % 20 != 0) return Usage("--gain takes 0, 20 or 40");
        break;
      case kOptCalibration:
        // If --calibration is not given, calibration stays NaN, and the module's constant is used
        // below.
        if (!ParseNumber(optarg, -200, 200, calibration)) {
          return Usage("--calibration takes a constant in dB (-200 to 200)");
        }
        break;
      case kOptCsv: csv = true; break;
      case kOptPort:
        if (!ParseWhole(optarg, 1, 65535, port)) return Usage("--port takes a port number from 1 to 65535");
        break;
      case 'h': std::fputs(kHelp, stdout); return kExitOk;
      case 'V': std::printf("rm61 %s\n", RM61_VERSION); return kExitOk;
      default: return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  // Positional arguments are not accepted.
  if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
  // seconds defaults to 0, so a missing --seconds is caught here.
  if (seconds <= 0) return Usage("--seconds is needed");

  // SIGINT and SIGTERM only set gStop, so a run stopped midway still prints the blocks averaged so
  // far, with exit status 1.
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // Message boxes become lines on standard error; the wait for the module
  // is answered Yes.
  client::StderrPrompts prompts("rm61");
  AppOptions options;
  options.port = port;
  options.inputType = inputType;
  AnalyzerApp app(prompts, options);
  const StartStatus start = app.Connect();
  // Connect returning anything other than Ready exits with status 3 before any acquisition starts.
  if (start != StartStatus::Ready) return kExitNoModule;
  app.StartAcquisition();
  app.LoadCalibration();
  // The override is applied after LoadCalibration, so the command-line constant wins for this run.
  if (!std::isnan(calibration)) app.SetCalibrationDb(static_cast<float>(calibration));
  Acquisition& acq = app.Acq();
  PresenceReport presence(app.Link());
  acq.SetDecay(decay);
  acq.SetTwelfthOctave(resolution == Resolution::Twelfth);
  if (gain >= 0) {
    acq.SetGainDb(gain);
  } else {
    // With no --gain, the gain is chosen from a 0..90 dB scale, as at window start.
    acq.SetGainFromScale(0.0, 90.0);
  }

  // The gain's settle time (30 blocks) and a little more, then a fresh start
  // of the meter so that the Leq covers the measurement.
  int status = kExitOk;
  // 40 blocks at 20 blocks a second is the 2 s of settling described in the help.
  if (!WaitResults(acq, presence, 40)) {
    std::fprintf(stderr, "rm61: %s\n", gStop ? "stopped" : "no samples came from the queue manager");
    // A stop gives status 1. A timeout means the stream never came, giving status 3.
    return gStop ? kExitFailure : kExitNoModule;
  }
  acq.RequestReset();
  // The smoothed band powers start from the floor after the reset: let them
  // rise for seven time constants of the decay (0.15, 0.9 or 3.6 s) before
  // the average starts.
  const int riseBlocks = decay == 1 ? 21 : decay == 2 ? 125 : 500;
  if (!WaitResults(acq, presence, riseBlocks)) return kExitFailure;

  SpectrumDisplay display;
  display.Configure(resolution, weighting);
  display.StartAveraging(AverageKind::Power, false);
  ResultRecord record;
  DisplayFlags flags;
  // This is the network code passed to BroadbandLevelDb: 11 for A, 12 for C, 0 for Z.
  const int code = weighting == DisplayWeighting::A ? 11 : weighting == DisplayWeighting::C ? 12 : 0;
  // At 20 blocks a second, for example, 10 seconds means 200 blocks.
  const int64_t blocks = static_cast<int64_t>(seconds) * 20;
  // The damaged count is taken before the loop, so only blocks damaged during the measurement are
  // reported.
  const int64_t damagedBefore = acq.DamagedBlocks();
  bool overRange = false;
  for (int64_t i = 0; i < blocks; ++i) {
    if (!WaitResults(acq, presence, 1)) {
      std::fprintf(stderr, "rm61: %s\n", gStop ? "stopped early" : "the sample stream stopped");
      status = kExitFailure;
      break;
    }
    acq.CopyResult(record, flags);
    // Over-range is sticky: one flagged block marks the whole run.
    overRange = overRange || flags.overRange;
    display.Update(record, app.CalibrationDb(), acq.GainDb(),
                   BroadbandLevelDb(record, code, Response::Fast, false, app.CalibrationDb(), acq.GainDb()));
  }
  // If no block was averaged, the status is a failure: 1, or the failure already set.
  if (display.Count() == 0) return status == kExitOk ? kExitFailure : status;

  const double cal = app.CalibrationDb();
  const int g = acq.GainDb();
  const int64_t damaged = acq.DamagedBlocks() - damagedBefore;
  std::fprintf(stderr, "rm61: input type %d, calibration %.2f dB, gain %d dB, %lld blocks%s\n", inputType, cal, g,
               static_cast<long long>(display.Count()), overRange ? ", OVER RANGE" : "");
  if (damaged > 0) {
    std::fprintf(stderr, "rm61: %lld blocks came with frames missing or did not come; the levels may be off\n",
                 static_cast<long long>(damaged));
  }
  auto row = [&](const char* name, const NetworkLevels& n) {
    // Each level is shifted by calibration minus gain. For example, fastDb 50 with cal 40 and gain
    // 20 prints 70.0.
    std::printf("%-4s Fast %6.1f  Slow %6.1f  Leq %6.2f  Peak %6.1f dB\n", name, n.fastDb + cal - g,
                n.slowDb + cal - g, n.leqDb + cal - g, n.peakMaxDb + cal - g);
  };
  if (!csv) {
    const char* names[3] = {"Z", "A", "C"};
    const NetworkLevels* nets[3] = {&record.flat, &record.a, &record.c};
    // The chosen weighting prints first, then the others in Z, A, C order, wrapping around. A
    // gives A, C, Z. C gives C, Z, A.
    const int first = code == 11 ? 1 : code == 12 ? 2 : 0;
    for (int k = 0; k < 3; ++k) {
      const int i = (first + k) % 3;
      row(names[i], *nets[i]);
    }
    std::printf("%s octave, power average of %lld blocks%s\n", ResolutionName(resolution),
                static_cast<long long>(display.Count()),
                weighting == DisplayWeighting::A ? ", A-weighted" : weighting == DisplayWeighting::C ? ", C-weighted" : "");
  } else {
    std::printf("band,frequency_hz,label,level_db,max_db\n");
  }
  // Both output forms list every band in order, with its power average and maximum.
  for (int n = 0; n < display.BandCount(); ++n) {
    const double level = display.Average(n);
    const double maxDb = display.Maximum(n);
    const std::string label = NominalLabel(resolution, n);
    if (csv) {
      std::printf("%d,%.2f,%s,%.2f,%.2f\n", n, NominalFrequencyHz(resolution, n), label.c_str(), level, maxDb);
    } else {
      std::printf("  %3d %8s Hz %7.2f dB  (max %6.1f)\n", n, label.c_str(), level, maxDb);
    }
  }
  return status;
}

}  // namespace apps::rm61::window
