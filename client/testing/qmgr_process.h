// The queue manager as a child process for tests: "rm61qmgr /t --sim=SCENE"
// on a free port, ended with SIGTERM when the object goes; and FreePort.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"

namespace client::testing {

// A port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class QmgrProcess {
 public:
  // program: the rm61qmgr binary; config: the file RM61_QMGR_CONFIG names
  // (where the firmware lies); scene: a scene file, empty for the default;
  // extra: more options ("--sim-speed=4"). Its log goes to logPath when
  // given, else nowhere.
  QmgrProcess(const std::string& program, const std::string& config, const std::string& scene,
              int port, const std::vector<std::string>& extra = {}, const std::string& logPath = "")
      : port_(port) {
    std::vector<std::string> args = {program, "/t", scene.empty() ? "--sim" : "--sim=" + scene};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = logPath.empty() ? ::open("/dev/null", O_WRONLY)
                                      : ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDERR_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::setenv("RM61_PORT", std::to_string(port).c_str(), 1);
      ::setenv("RM61_QMGR_CONFIG", config.c_str(), 1);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~QmgrProcess() { Stop(); }
  QmgrProcess(const QmgrProcess&) = delete;
  QmgrProcess& operator=(const QmgrProcess&) = delete;

  int Port() const { return port_; }
  // Ends the service (SIGTERM) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits up to timeoutMs until the service answers and the module is up.
  bool WaitForModule(int timeoutMs = 30000) {
    MertleOptions options = OptionsFor(Program::Levmon);
    options.port = port_;
    CMertle mertle(options);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      if ((mertle.IsConnected() || mertle.Connect()) && mertle.GetStatus() == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

}  // namespace client::testing
