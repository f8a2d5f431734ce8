// levmon --headless: one test logged without a window, ended by its time
// or by SIGTERM / SIGINT, saved to a job file.
#include "apps/levmon/headless.h"

#include <getopt.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <memory>

#include "apps/levmon/fleet_setup.h"
#include "apps/levmon/levmon_app.h"

#ifndef RM61_VERSION
#define RM61_VERSION "0"
#endif

namespace apps::levmon {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// At the end, what waits in the fleet queue may take this long to send.
constexpr int kFleetDrainMs = 5000;

const char kHelp[] =
    "Usage: levmon --headless [OPTIONS]\n"
    "\n"
    "Logs one test without a window: A, C and Z levels, Leq, peaks, octave bands\n"
    "and dose every 100 ms into the working file, with the settings of the window\n"
    "(settings.dat). The test ends after --seconds, or on SIGTERM or SIGINT; then\n"
    "the working file gets its end tag and, with --job, is copied to the job file.\n"
    "\n"
    "Options:\n"
    "  --seconds S        length of the test in whole seconds (default: until\n"
    "                     stopped)\n"
    "  --job FILE.leq     copy the test to this job file at the end\n"
    "  --range N          measuring range 0 (5-95 dB), 1 (20-110 dB, default),\n"
    "                     2 (35-125 dB)\n"
    "  --input N          input 0 to 7 (stored in the settings)\n"
    "  --calibrate SPL    calibrate the input against a 1 kHz calibrator of SPL dB,\n"
    "                     store the constant in the module and the settings, and\n"
    "                     exit without logging\n"
    "  --port N           queue manager port (default: RM61_PORT or 3830)\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "\n"
    "Fleet publishing (fleet.conf beside settings.dat keeps the same settings under\n"
    "the keys in brackets; an option wins for its run):\n"
    "  --mqtt URL         broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (url)\n"
    "  --node-id ID       this node's name, default the host name (node_id)\n"
    "  --mqtt-topic P     topic prefix, default rm61/levmon (topic_prefix)\n"
    "  --mqtt-user NAME   user name (user)\n"
    "  --mqtt-password-file FILE\n"
    "                     file whose first line is the password (password_file)\n"
    "  --mqtt-ca FILE     CA of the broker's certificate, default the system's (ca_file)\n"
    "  --mqtt-cert FILE   client certificate (cert_file)\n"
    "  --mqtt-key FILE    its key (key_file)\n"
    "  --mqtt-interval S  0.1 (every record), 1 (default), 10 or 60 (interval_s)\n"
    "  --mqtt-queue DIR   queue folder, default fleet-queue in the application-data\n"
    "                     folder (queue_folder)\n"
    "  --mqtt-queue-mb N  queue size, default 64; past it the oldest go (queue_max_mb)\n"
    "  fleet.conf only: retry_max_s (longest wait between connection attempts,\n"
    "  default 30), drain_per_s (backlog messages sent per second, default 100)\n"
    "\n"
    "Files: settings $XDG_DATA_HOME/Vorn Technologies/settings.dat, working file\n"
    "as the settings say (default $XDG_DATA_HOME/Vorn Technologies/Levmon/tempdata.leq),\n"
    "fleet settings $XDG_DATA_HOME/Vorn Technologies/fleet.conf.\n"
    "A password is never taken on the command line; at the end Levmon sends what\n"
    "waits for up to 5 s, and the rest at its next start.\n"
    "Exit status: 0 done, 1 failure at run time, 2 usage error.\n";

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value) && value >= low &&
         value <= high;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "levmon: %s\n(levmon --headless --help for the options)\n", message.c_str());
  return kExitUsage;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until the engine measures; false when stopped first.
bool WaitForMeasuring(CLevmonApp& app) {
  while (!gStop) {
    if (app.State() == AcquisitionState::Measuring) return true;
    Sleep(50);
  }
  return false;
}

// Waits for count more records of the run meter; false when stopped first.
bool WaitForRecords(CLevmonApp& app, uint64_t count) {
  const uint64_t until = app.RecordsProduced() + count;
  while (!gStop) {
    if (app.RecordsProduced() >= until) return true;
    Sleep(20);
  }
  return false;
}

int Calibrate(CLevmonApp& app, double calibratorDb) {
  if (!app.BeginCalibrate()) return kExitFailure;
  const int input = app.CalibrateInput();
  // 3 s: the fast level has long settled on a steady tone.
  bool ok = WaitForRecords(app, 30);
  const double before = app.CalibrateConstant(input);
  const float reading = app.CalibrateCurrentSpl();
  if (ok) app.CalibrateAgainst(calibratorDb);
  ok = ok && WaitForRecords(app, 20);
  const float after = app.CalibrateCurrentSpl();
  if (!ok || !std::isfinite(after) || std::fabs(after - calibratorDb) > 1.0) {
    app.EndCalibrate(false);
    if (gStop) {
      std::fprintf(stderr, "levmon: calibration stopped; the constant stays %.2f dB\n", before);
    } else {
      std::fprintf(stderr,
                   "levmon: calibration failed: the input reads %.1f dB after the change (is the "
                   "calibrator on and steady?); the constant stays %.2f dB\n",
                   after, before);
    }
    return kExitFailure;
  }
  app.EndCalibrate(true);
  std::fprintf(stderr, "levmon: %s: read %.1f dB, calibrator %.1f dB: constant %.2f -> %.2f dB\n",
               kInputNames[input], reading, calibratorDb, before, app.CalibrationDb(input));
  return kExitOk;
}

}  // namespace

bool WantsHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) return true;
  }
  return false;
}

int RunHeadless(int argc, char** argv) {
  enum {
    kOptHeadless = 256, kOptSeconds, kOptJob, kOptRange, kOptInput, kOptCalibrate, kOptPort,
    kOptMqtt, kOptNodeId, kOptTopic, kOptUser, kOptPasswordFile, kOptCa, kOptCert, kOptKey,
    kOptInterval, kOptQueue, kOptQueueMb
  };
  static const option kOptions[] = {{"headless", no_argument, nullptr, kOptHeadless},
                                    {"seconds", required_argument, nullptr, kOptSeconds},
                                    {"job", required_argument, nullptr, kOptJob},
                                    {"range", required_argument, nullptr, kOptRange},
                                    {"input", required_argument, nullptr, kOptInput},
                                    {"calibrate", required_argument, nullptr, kOptCalibrate},
                                    {"port", required_argument, nullptr, kOptPort},
                                    {"mqtt", required_argument, nullptr, kOptMqtt},
                                    {"node-id", required_argument, nullptr, kOptNodeId},
                                    {"mqtt-topic", required_argument, nullptr, kOptTopic},
                                    {"mqtt-user", required_argument, nullptr, kOptUser},
                                    {"mqtt-password-file", required_argument, nullptr, kOptPasswordFile},
                                    {"mqtt-ca", required_argument, nullptr, kOptCa},
                                    {"mqtt-cert", required_argument, nullptr, kOptCert},
                                    {"mqtt-key", required_argument, nullptr, kOptKey},
                                    {"mqtt-interval", required_argument, nullptr, kOptInterval},
                                    {"mqtt-queue", required_argument, nullptr, kOptQueue},
                                    {"mqtt-queue-mb", required_argument, nullptr, kOptQueueMb},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  double seconds = 0;
  std::string job;
  int range = kStartRange;
  int input = -1;
  double calibrator = -1;
  int port = 0;
  bool fleetOption = false;  // an --mqtt-* or --node-id option was given
  std::vector<std::string> fleetProblems;
  fleet::FleetConfig fleetConfig = fleet::ReadFleetConfig(FleetConfigPath(), fleetProblems);
  optind = 1;
  opterr = 0;
  int c;
  double value;
  while ((c = getopt_long(argc, argv, "hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case kOptHeadless:
        break;
      case kOptSeconds:
        if (!ParseNumber(optarg, 1, 2147483647.0 / 10, seconds) || seconds != std::floor(seconds)) {
          return Usage("--seconds takes a whole number of seconds, 1 or more");
        }
        break;
      case kOptJob:
        job = optarg;
        if (job.empty()) return Usage("--job takes a file name");
        break;
      case kOptRange:
        if (!ParseNumber(optarg, 0, 2, value) || value != std::floor(value)) {
          return Usage("--range takes 0, 1 or 2");
        }
        range = static_cast<int>(value);
        break;
      case kOptInput:
        if (!ParseNumber(optarg, 0, kInputs - 1, value) || value != std::floor(value)) {
          return Usage("--input takes 0 to 7");
        }
        input = static_cast<int>(value);
        break;
      case kOptCalibrate:
        if (!ParseNumber(optarg, 0, 150, calibrator)) {
          return Usage("--calibrate takes the calibrator level in dB (0 to 150)");
        }
        break;
      case kOptPort:
        if (!ParseNumber(optarg, 1, 65535, value) || value != std::floor(value)) {
          return Usage("--port takes a port number from 1 to 65535");
        }
        port = static_cast<int>(value);
        break;
      case kOptMqtt:
        fleetConfig.url = optarg;
        break;
      case kOptNodeId:
        fleetOption = true;
        fleetConfig.nodeId = optarg;
        break;
      case kOptTopic:
        fleetOption = true;
        fleetConfig.topicPrefix = optarg;
        break;
      case kOptUser:
        fleetOption = true;
        fleetConfig.user = optarg;
        break;
      case kOptPasswordFile:
        fleetOption = true;
        fleetConfig.passwordFile = optarg;
        break;
      case kOptCa:
        fleetOption = true;
        fleetConfig.caFile = optarg;
        break;
      case kOptCert:
        fleetOption = true;
        fleetConfig.certFile = optarg;
        break;
      case kOptKey:
        fleetOption = true;
        fleetConfig.keyFile = optarg;
        break;
      case kOptInterval:
        fleetOption = true;
        if (!ParseNumber(optarg, 0.1, 60, value) || !fleet::ValidIntervalS(value)) {
          return Usage("--mqtt-interval takes 0.1, 1, 10 or 60");
        }
        fleetConfig.intervalS = value;
        break;
      case kOptQueue:
        fleetOption = true;
        fleetConfig.queueFolder = optarg;
        break;
      case kOptQueueMb:
        fleetOption = true;
        if (!ParseNumber(optarg, 1, 1 << 20, value) || value != std::floor(value)) {
          return Usage("--mqtt-queue-mb takes a whole number of MiB, 1 or more");
        }
        fleetConfig.queueMaxMb = static_cast<uint64_t>(value);
        break;
      case 'h':
        std::fputs(kHelp, stdout);
        return kExitOk;
      case 'V':
        std::printf("levmon %s\n", RM61_VERSION);
        return kExitOk;
      default:
        return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
  if (fleetOption && !fleetConfig.Enabled()) {
    return Usage("the fleet options need a broker: --mqtt URL (or url in fleet.conf)");
  }
  if (calibrator >= 0 && (seconds > 0 || !job.empty())) {
    return Usage("--calibrate does not log: leave out --seconds and --job");
  }

  for (const auto& problem : fleetProblems) std::fprintf(stderr, "levmon: %s\n", problem.c_str());
  // The node outlives the engine: closing the working file hands it the
  // last records.
  std::unique_ptr<fleet::FleetNode> node;
  if (fleetConfig.Enabled() && calibrator < 0) {
    node = std::make_unique<fleet::FleetNode>();
    std::string error;
    if (!node->Open(fleetConfig, DefaultFleetQueueFolder(), error)) return Usage("fleet: " + error);
  }

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  const std::string settingsPath = SettingsFilePath();
  SettingsRead read = ReadSettings(settingsPath);
  for (const auto& field : read.replaced) {
    std::fprintf(stderr, "levmon: %s: the stored %s made no sense; using the default\n",
                 settingsPath.c_str(), field.c_str());
  }
  if (input >= 0) read.settings.selectedInput = input;

  // Message boxes become lines on standard error; questions are answered Yes.
  client::StderrPrompts prompts("levmon");
  EngineOptions options;
  options.port = port;
  CLevmonApp app(read.settings, prompts, options);
  while (app.RangeIndex() != range) app.StepRange(range < app.RangeIndex() ? -1 : 1);
  if (!app.OpenWorkingFile()) return kExitFailure;
  auto fleetTick = [&] {
    if (!node) return;
    node->Poll(FleetFacts(app));
    for (const auto& line : node->TakeEvents()) std::fprintf(stderr, "levmon: %s\n", line.c_str());
  };
  if (node) {
    app.SetRecordSink(node.get());
    node->Start();
    std::fprintf(stderr, "levmon: publishing to %s as node %s (%s)\n", fleetConfig.url.c_str(),
                 node->NodeId().c_str(), node->IntervalTopic().c_str());
  }
  app.StartAcquisition();

  int status = kExitOk;
  if (!WaitForMeasuring(app)) {
    std::fprintf(stderr, "levmon: stopped before the input module was measuring\n");
  } else if (calibrator >= 0) {
    status = Calibrate(app, calibrator);
  } else {
    if (seconds > 0) {
      const long s = std::lround(seconds);
      app.StartTimer(static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60),
                     static_cast<int>(s % 60));
    } else if (!app.StartStop()) {
      status = kExitFailure;
    }
    std::fprintf(stderr, "levmon: logging to %s\n", app.WorkingFilePath().c_str());
    int lastReport = 0;
    while (!gStop && app.Running()) {
      Sleep(CLevmonApp::kTickMs);
      fleetTick();
      app.DisplayTick();
      const int records = app.StripOffset() + app.StripCount();
      if (app.HasRecord() && records / 600 != lastReport / 600) {
        lastReport = records;
        std::fprintf(stderr, "levmon: %s LAeq %.1f dB\n", app.RunClockText().c_str(),
                     app.CurrentRecord().Level(kWeightA, kLevelLeq));
      }
    }
    app.DisplayTick();
  }
  app.StopAcquisition();
  if (!job.empty() && calibrator < 0) {
    if (app.SaveAs(job)) {
      std::fprintf(stderr, "levmon: saved %s\n", job.c_str());
    } else {
      status = kExitFailure;
    }
  }
  if (!app.CloseWorkingFile() && job.empty()) status = kExitFailure;
  if (node) {
    fleetTick();
    node->Finish(kFleetDrainMs);
    for (const auto& line : node->TakeEvents()) std::fprintf(stderr, "levmon: %s\n", line.c_str());
    if (node->Queue().Depth() > 0) {
      std::fprintf(stderr, "levmon: %zu intervals wait in the fleet queue for the next start\n",
                   node->Queue().Depth());
    }
  }
  std::string error;
  if (!WriteSettings(settingsPath, app.Settings(), error)) {
    std::fprintf(stderr, "levmon: %s\n", error.c_str());
    status = kExitFailure;
  }
  return status;
}

}  // namespace apps::levmon
