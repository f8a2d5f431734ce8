// rm61qmgr: the queue-manager service program. It owns the input module
// (or the virtual one), serves its samples to local programs over TCP, and
// installs, removes, starts and stops itself as a systemd service.
#include <getopt.h>
#include <signal.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/acquisition.h"
#include "service/alsa_host.h"
#include "service/firmware.h"
#include "service/log.h"
#include "service/module.h"
#include "service/protocol.h"
#include "service/queue_manager.h"
#include "service/service_control.h"
#include "service/sim_host.h"
#include "service/usb/libusb_bus.h"

#ifndef RM61_VERSION
#define RM61_VERSION "0.0.0"
#endif

namespace {

using service::kServiceName;

void PrintHelp(FILE* to) {
  std::fprintf(to,
               "Usage: rm61qmgr [/t | /i | /r | /s | /q] [options]\n"
               "The RM61 queue manager: owns the input module and serves its samples to\n"
               "local programs over TCP on 127.0.0.1.\n"
               "\n"
               "  (no argument)        run as the service (under systemd): quiet, failures\n"
               "                       go to syslog\n"
               "  /t, --terminal       run the service in this terminal, log on standard\n"
               "                       error; Ctrl+C or SIGTERM stops it\n"
               "  /i                   install: write the systemd unit and enable it\n"
               "  /r                   remove: stop, disable and delete the unit\n"
               "  /s                   start the installed service (systemctl start)\n"
               "  /q                   stop the running service (systemctl stop)\n"
               "  --sim[=SCENE]        serve the virtual module instead of a real one; SCENE\n"
               "                       is a scene file (default: pink noise on the\n"
               "                       microphone inputs, a 1 kHz tone on the line inputs)\n"
               "  --sim-speed=FACTOR   run the virtual module's clock FACTOR times as fast\n"
               "                       as real time (tests; default 1)\n"
               "  --alsa=DEVICE        serve an ALSA capture device (a sound card, e.g.\n"
               "                       hw:CARD=U192k or default) as the module, resampled\n"
               "                       to 64000 Hz; rm61ctl devices lists them\n"
               "  --alsa-rate=HZ       the device's rate (default: 64000, 48000, 96000,\n"
               "                       44100, ... whichever it offers first)\n"
               "  --alsa-format=FMT    FLOAT, S32, S24_3, S24 or S16 (default: the first\n"
               "                       of these it offers)\n"
               "  --alsa-channels=N    channels to open (default 2, else 1)\n"
               "  --alsa-map=A,B       device channels (from 1) for module channels 1 and 2\n"
               "                       (default 1,2; a one-channel device feeds both)\n"
               "  --mic-cal=[N:]FILE   microphone calibration file for channel N (1 or 2)\n"
               "                       or both: sensitivity and response, corrected\n"
               "  -h, --help           show this help and exit\n"
               "  -V, --version        show the version and exit\n"
               "\n"
               "Environment:\n"
               "  RM61_PORT            TCP port to listen on (default %d; 0 picks a free\n"
               "                       port and logs it)\n"
               "  RM61_QMGR_CONFIG     configuration file (default %s); its keys\n"
               "                       AlsaDevice, AlsaRate, AlsaFormat, AlsaChannels,\n"
               "                       AlsaMap and MicCal ([N:]FILE) stand for the options\n"
               "                       above when the command line gives no --sim or --alsa\n"
               "  RM61_STATE_DIR       folder of a sound card's pages 101-119 (default\n"
               "                       /var/lib/rm61 for root, else ~/.local/state/rm61)\n"
               "  RM61_UNIT_DIR        folder of the systemd unit (default %s)\n"
               "  RM61_SYSTEMCTL       systemctl command to run (default systemctl)\n",
               protocol::kDefaultPort, service::kDefaultConfigFile, service::kDefaultUnitDirectory);
}

// The name and the result text, as every command but the quiet service run
// ends.
void PrintResult(const std::string& message) {
  std::fprintf(stderr, "\r\n%s\r\n%s\n", kServiceName, message.c_str());
  std::fflush(stderr);
}

// Reads RM61_PORT; false with a message when it is not a port number.
bool PortFromEnvironment(uint16_t& port, std::string& error) {
  port = protocol::kDefaultPort;
  const char* text = std::getenv(protocol::kPortEnvironment);
  if (text == nullptr || *text == '\0') return true;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 65535) {
    error = std::string(protocol::kPortEnvironment) + " must be a port number from 0 to 65535, not \"" + text +
            "\"";
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

struct RunOptions {
  bool terminal = false;
  bool sim = false;
  std::string scene;
  double simSpeed = 1.0;
  // The sound card's settings given on the command line; those not given
  // come from the configuration file.
  service::AlsaSettings alsa;
  bool alsaGiven = false;
  bool alsaRateGiven = false, alsaFormatGiven = false, alsaChannelsGiven = false, alsaMapGiven = false;
  std::array<bool, 2> micCalGiven{false, false};
};

// A failure the service meets: logged in the terminal, sent to syslog when
// it runs as the service.
void ReportFailure(bool terminal, int priority, const std::string& text) {
  if (terminal) {
    service::Log("%s", text.c_str());
  } else {
    syslog(priority, "%s", text.c_str());
  }
}

// The service body: serve until SIGINT or SIGTERM (or SIGHUP in the
// terminal) arrives. Returns the exit code.
int RunService(const RunOptions& run) {
  if (!run.terminal) openlog("rm61qmgr", LOG_PID, LOG_DAEMON);
  uint16_t port;
  std::string error;
  if (!PortFromEnvironment(port, error)) {
    if (run.terminal) std::fprintf(stderr, "rm61qmgr: %s\n", error.c_str());
    else syslog(LOG_ERR, "%s", error.c_str());
    return 2;
  }

  // The stop signals are taken synchronously by this thread only, so every
  // thread started below inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  service::SetConsoleLogging(run.terminal);
  service::Log("Vorn Technologies Queue Manager Version 2.2");

  // The sound card: the command line's settings over the configuration file's.
  service::AlsaSettings alsaSettings;
  if (!run.sim) {
    if (!service::ReadAlsaSettings(service::ConfigFilePath(), alsaSettings, error)) {
      ReportFailure(run.terminal, LOG_ERR, error);
      return 1;
    }
    if (run.alsaGiven) alsaSettings.device = run.alsa.device;
    if (run.alsaRateGiven) alsaSettings.rateHz = run.alsa.rateHz;
    if (run.alsaFormatGiven) alsaSettings.format = run.alsa.format;
    if (run.alsaChannelsGiven) alsaSettings.channels = run.alsa.channels;
    if (run.alsaMapGiven) alsaSettings.map = run.alsa.map;
    for (int c = 0; c < 2; ++c) {
      if (run.micCalGiven[c]) alsaSettings.micCal[c] = run.alsa.micCal[c];
    }
  }

  // The bus: libusb for real modules, the virtual module of a scene, or a
  // sound card as the module.
  std::unique_ptr<service::SimHost> sim;
  std::unique_ptr<service::AlsaHost> alsa;
  std::unique_ptr<service::usb::Bus> realBus;
  service::usb::Bus* bus = nullptr;
  if (!alsaSettings.device.empty()) {
    service::Log("Sound card as the module: ALSA device %s", alsaSettings.device.c_str());
    std::vector<std::string> warnings;
    alsa = service::AlsaHost::Open(alsaSettings, error, &warnings);
    if (!alsa) {
      ReportFailure(run.terminal, LOG_ERR, error);
      return 1;
    }
    // The log has them in the terminal; the quiet service says them in syslog.
    if (!run.terminal) {
      for (const auto& line : warnings) syslog(LOG_WARNING, "%s", line.c_str());
    }
    bus = &alsa->Bus();
  } else if (run.sim) {
    sim = service::SimHost::Open(run.scene, run.simSpeed, error);
    if (!sim) {
      if (run.terminal) std::fprintf(stderr, "rm61qmgr: %s\n", error.c_str());
      else syslog(LOG_ERR, "%s", error.c_str());
      return 1;
    }
    service::Log("Virtual module: %s", run.scene.empty() ? "default scene" : run.scene.c_str());
    if (run.simSpeed != 1.0) service::Log("Virtual module clock at %g times real time", run.simSpeed);
    bus = &sim->Bus();
  } else {
    realBus = service::usb::MakeLibusbBus();
    bus = realBus.get();
  }

  service::ServerOptions options;
  options.port = port;
  service::QueueManager manager(options);

  // Waits of the bring-up and of the cycles pass on the virtual module's
  // clock, so a fast clock speeds them up as well.
  service::Module::Options moduleOptions;
  moduleOptions.stop = &manager.StopFlag();
  service::HardwareOptions hardwareOptions;
  if (sim) {
    sim::Clock& clock = sim->Clock();
    const std::atomic<bool>* stop = &manager.StopFlag();
    moduleOptions.sleep = [&clock, stop](int ms) { service::SleepOnClock(clock, ms, stop); };
    hardwareOptions.sleep = moduleOptions.sleep;
    hardwareOptions.nowMs = [&clock] { return clock.NowMs(); };
  }
  service::Module module(*bus, moduleOptions);
  service::ModulePages pages(module);
  manager.SetPageAccess(&pages);

  if (!manager.Start()) {
    // A service that serves no client is of no use to anyone: say why and
    // end at once with a failure, so that systemd shows it.
    ReportFailure(run.terminal, LOG_ERR, manager.LastError());
    return 1;
  }
  if (port == 0) {
    service::Log("Listening on 127.0.0.1 port %d", manager.Port());
  }

  service::HardwareThread hardware(module, manager.Queue(), manager.Control(), manager.StopFlag(),
                                   hardwareOptions);
  hardware.Start();
  // Real modules drain their 128 ms FIFO at real-time priority, and so does
  // a sound card's (its frames are lost when it overruns); the virtual
  // module has no FIFO to lose and shares the machine with its clients.
  if (!sim && !hardware.RaiseToRealTimePriority()) {
    ReportFailure(run.terminal, LOG_WARNING,
                  std::string("Hardware thread runs at normal priority: ") + std::strerror(errno));
  }

  // Look for a stop request every 100 ms.
  timespec pollInterval{0, 100 * 1000 * 1000};
  while (true) {
    int signalNumber = sigtimedwait(&stopSignals, nullptr, &pollInterval);
    if (signalNumber == SIGINT || signalNumber == SIGTERM) break;
    // SIGHUP (terminal closed) stops the terminal run; the quiet service
    // ignores it, as a service does not stop at a user's log-off.
    if (signalNumber == SIGHUP && run.terminal) break;
  }

  manager.RequestStop();
  // A module that stopped answering would hold the hardware thread in a
  // transfer for up to 3 s; the stop ends that transfer now.
  module.CancelTransfers();
  timespec step{0, 100 * 1000 * 1000};
  while (manager.ServerRunning()) nanosleep(&step, nullptr);
  service::Log("Server thread stopped");
  while (hardware.Running()) {
    module.CancelTransfers();
    nanosleep(&step, nullptr);
  }
  service::Log("Hardware thread stopped");
  service::Log("shutdown");
  hardware.Join();
  manager.Stop();
  if (run.terminal) PrintResult(std::strerror(0));
  return 0;
}

// The full path of this program, for the unit's ExecStart.
std::string ProgramPath(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) return std::string(path, static_cast<size_t>(length));
  char* resolved = realpath(argv0, nullptr);
  std::string result = resolved != nullptr ? resolved : argv0;
  std::free(resolved);
  return result;
}

int ServiceCommand(char word, const char* argv0) {
  service::ControlResult result;
  switch (word) {
    case 'i': result = service::InstallService(ProgramPath(argv0)); break;
    case 'r': result = service::RemoveService(); break;
    case 's': result = service::StartService(); break;
    default: result = service::StopService(); break;
  }
  PrintResult(result.message);
  return result.ok ? 0 : 1;
}

// Options after "/t" or on their own. Returns the exit code when the program
// is done (help, version, a usage error), nothing to go on and run.
std::optional<int> ParseOptions(int argc, char** argv, int first, RunOptions& run) {
  static const option kOptions[] = {
      {"terminal", no_argument, nullptr, 't'},
      {"sim", optional_argument, nullptr, 's'},
      {"sim-speed", required_argument, nullptr, 'x'},
      {"alsa", required_argument, nullptr, 'a'},
      {"alsa-rate", required_argument, nullptr, 'r'},
      {"alsa-format", required_argument, nullptr, 'f'},
      {"alsa-channels", required_argument, nullptr, 'c'},
      {"alsa-map", required_argument, nullptr, 'm'},
      {"mic-cal", required_argument, nullptr, 'k'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = first;
  while (true) {
    const int choice = getopt_long(argc, argv, "hV", kOptions, nullptr);
    if (choice == -1) break;
    switch (choice) {
      case 't':
        run.terminal = true;
        break;
      case 's':
        run.sim = true;
        run.scene = optarg != nullptr ? optarg : "";
        break;
      case 'x': {
        char* end = nullptr;
        errno = 0;
        const double speed = std::strtod(optarg, &end);
        if (errno != 0 || *end != '\0' || !(speed >= 0.01 && speed <= 1000.0)) {
          std::fprintf(stderr, "rm61qmgr: --sim-speed takes a factor from 0.01 to 1000, not \"%s\"\n", optarg);
          return 2;
        }
        run.simSpeed = speed;
        break;
      }
      case 'a':
        if (*optarg == '\0') {
          std::fprintf(stderr, "rm61qmgr: --alsa needs a device name (rm61ctl devices lists them)\n");
          return 2;
        }
        run.alsa.device = optarg;
        run.alsaGiven = true;
        break;
      case 'r':
      case 'f':
      case 'c':
      case 'm':
      case 'k': {
        std::string why;
        bool ok = true;
        if (choice == 'r') ok = run.alsaRateGiven = service::ParseAlsaRate(optarg, run.alsa.rateHz, why);
        if (choice == 'f') {
          ok = run.alsaFormatGiven = service::ParseAlsaFormat(optarg, why);
          run.alsa.format = optarg;
        }
        if (choice == 'c') ok = run.alsaChannelsGiven = service::ParseAlsaChannels(optarg, run.alsa.channels, why);
        if (choice == 'm') ok = run.alsaMapGiven = service::ParseAlsaMap(optarg, run.alsa.map, why);
        if (choice == 'k') {
          ok = service::ParseMicCal(optarg, run.alsa.micCal, why);
          const bool one = optarg[0] == '1' && optarg[1] == ':';
          const bool two = optarg[0] == '2' && optarg[1] == ':';
          if (ok && !two) run.micCalGiven[0] = true;
          if (ok && !one) run.micCalGiven[1] = true;
        }
        if (!ok) {
          std::fprintf(stderr, "rm61qmgr: %s: %s\n", argv[optind - 1], why.c_str());
          return 2;
        }
        break;
      }
      case 'h':
        PrintHelp(stdout);
        return 0;
      case 'V':
        std::printf("rm61qmgr %s (Vorn Technologies Queue Manager Version 2.2)\n", RM61_VERSION);
        return 0;
      default:
        std::fprintf(stderr, "rm61qmgr: unknown option \"%s\"\n", argv[optind - 1]);
        PrintHelp(stderr);
        return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "rm61qmgr: unexpected \"%s\"\n", argv[optind]);
    PrintHelp(stderr);
    return 2;
  }
  if (run.sim && run.alsaGiven) {
    std::fprintf(stderr, "rm61qmgr: --sim and --alsa exclude each other\n");
    return 2;
  }
  if (run.simSpeed != 1.0 && !run.sim) {
    std::fprintf(stderr, "rm61qmgr: --sim-speed needs --sim\n");
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions run;
  if (argc < 2) return RunService(run);

  // The service words are matched on their first two characters.
  const char* word = argv[1];
  if (word[0] == '/' && word[1] != '\0') {
    switch (word[1]) {
      case 'i':
      case 'r':
      case 's':
      case 'q':
        return ServiceCommand(word[1], argv[0]);
      case 't': {
        run.terminal = true;
        if (auto done = ParseOptions(argc, argv, 2, run)) return *done;
        return RunService(run);
      }
      default:
        break;
    }
  } else if (word[0] == '-') {
    if (auto done = ParseOptions(argc, argv, 1, run)) return *done;
    return RunService(run);
  }
  PrintHelp(stderr);
  PrintResult(std::string("Unknown command \"") + word + "\"");
  return 2;
}
