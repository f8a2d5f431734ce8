// rm61qmgr: the queue-manager service program. "/t" runs the service in the
// terminal with its log on standard error until Ctrl+C or SIGTERM.
#include <getopt.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/log.h"
#include "service/protocol.h"
#include "service/queue_manager.h"

#ifndef RM61_VERSION
#define RM61_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kServiceName = "RM61 Queue Manager";

void PrintHelp(FILE* to) {
  std::fprintf(to,
               "Usage: rm61qmgr [/t] [options]\n"
               "The RM61 queue manager: owns the input module and serves its samples to\n"
               "local programs over TCP on 127.0.0.1.\n"
               "\n"
               "  /t, --terminal   run the service in this terminal, log on standard error;\n"
               "                   Ctrl+C or SIGTERM stops it\n"
               "  -h, --help       show this help and exit\n"
               "  -V, --version    show the version and exit\n"
               "\n"
               "Without arguments the service runs quietly (as under systemd).\n"
               "\n"
               "Environment:\n"
               "  RM61_PORT        TCP port to listen on (default %d; 0 picks a free port\n"
               "                   and logs it)\n",
               protocol::kDefaultPort);
}

// Reads RM61_PORT; false with a message when it is not a port number.
bool PortFromEnvironment(uint16_t& port) {
  port = protocol::kDefaultPort;
  const char* text = std::getenv(protocol::kPortEnvironment);
  if (text == nullptr || *text == '\0') return true;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 65535) {
    std::fprintf(stderr, "rm61qmgr: %s must be a port number from 0 to 65535, not \"%s\"\n",
                 protocol::kPortEnvironment, text);
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// The service body: serve until SIGINT or SIGTERM arrives.
int RunService(bool terminal) {
  uint16_t port;
  if (!PortFromEnvironment(port)) return 2;

  // The stop signals are taken synchronously by this thread only, so every
  // thread started below inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  service::SetConsoleLogging(terminal);
  service::Log("Vorn Technologies Queue Manager Version 2.2");

  service::ServerOptions options;
  options.port = port;
  service::QueueManager manager(options);
  if (!manager.Start()) {
    // The service keeps running (a module could still be served by the
    // hardware thread), but says why no client can connect.
    service::Log("%s", manager.LastError().c_str());
  } else if (port == 0) {
    service::Log("Listening on 127.0.0.1 port %d", manager.Port());
  }

  // The hardware thread, once the module code is part of the service, starts
  // here with manager.Queue(), manager.Control() and manager.StopFlag(), and
  // is waited for before "Hardware thread stopped" below.

  // Look for a stop request every 100 ms.
  timespec pollInterval{0, 100 * 1000 * 1000};
  while (true) {
    int signalNumber = sigtimedwait(&stopSignals, nullptr, &pollInterval);
    if (signalNumber == SIGINT || signalNumber == SIGTERM) break;
    // SIGHUP (terminal closed) stops the terminal run; the quiet service
    // ignores it, as a service does not stop at a user's log-off.
    if (signalNumber == SIGHUP && terminal) break;
  }

  manager.RequestStop();
  timespec step{0, 100 * 1000 * 1000};
  while (manager.ServerRunning()) nanosleep(&step, nullptr);
  service::Log("Server thread stopped");
  service::Log("shutdown");
  manager.Stop();
  if (terminal) {
    std::fprintf(stderr, "\r\n%s\r\n%s", kServiceName, std::strerror(0));
    std::fflush(stderr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return RunService(false);

  // The service words are matched on their first two characters.
  if (std::strncmp(argv[1], "/t", 2) == 0) return RunService(true);

  static const option kOptions[] = {
      {"terminal", no_argument, nullptr, 't'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int choice = getopt_long(argc, argv, "hV", kOptions, nullptr);
  switch (choice) {
    case 't':
      return RunService(true);
    case 'h':
      PrintHelp(stdout);
      return 0;
    case 'V':
      std::printf("rm61qmgr %s (Vorn Technologies Queue Manager Version 2.2)\n", RM61_VERSION);
      return 0;
    default:
      PrintHelp(stderr);
      return 2;
  }
}
