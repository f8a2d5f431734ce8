// Tests of the rm61qmgr program: command line, terminal run on a free port,
// clean stop on SIGTERM and SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/queue_manager.h"
#include "service/tests/test_support.h"

namespace service {
namespace {

using test::TestClient;

// One run of rm61qmgr with its standard output and error on pipes.
class Program {
 public:
  // Forks one child whose standard output and error go to the write ends of two pipes; the child
  // sets RM61_PORT only when port is non-null, then execs RM61QMGR_PATH and exits with 127 if exec
  // fails. If either pipe2 call fails, the constructor returns with no child and both descriptors
  // left at -1.
  Program(std::vector<std::string> args, const char* port) {
    int out[2], err[2];
    // The originals close on exec, but dup2 makes copies on 1 and 2 without the close-on-exec
    // flag, so only the standard streams reach the new program.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (port) ::setenv("RM61_PORT", port, 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(RM61QMGR_PATH));
      // args is this object's own copy, so handing out its writable buffers to execv is allowed.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(RM61QMGR_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed both write ends above, so a read reaches end-of-file once the child and
    // its copies are gone.
    out_ = out[0];
    err_ = err[0];
  }
  // A child that was never reaped is killed and then waited for, so a failed test leaves no
  // running process behind.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait(5000);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard error until it contains text or timeoutMs passes.
  bool ErrorContains(const std::string& text, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // err keeps everything read so far, so a later call also finds text that arrived before it, as
    // TerminalRunServesAndStopsCleanly relies on.
    while (err.find(text) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      // ReadSome returns false on a timeout or end-of-file, and either one ends the wait as not
      // found.
      if (left <= 0 || !ReadSome(err_, err, left)) return false;
    }
    return true;
  }
  // Waits for the exit and collects what is left of both outputs; the exit
  // code, or -1 on a timeout or a signal.
  int Wait(int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Between checks both pipes are read in 20 ms slices, so the child cannot block on a full pipe
    // while the test waits for its exit.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        // After the exit each pipe is read until end-of-file or 100 ms of silence, so out and err
        // hold the full output.
        while (ReadSome(out_, out, 100)) {
        }
        while (ReadSome(err_, err, 100)) {
        }
        // A death by signal, such as the destructor's SIGKILL, also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ReadSome(out_, out, 20);
      ReadSome(err_, err, 20);
    }
    return -1;
  }
  void Signal(int number) { ::kill(pid_, number); }

  std::string out, err;

 private:
  // Makes one read of at most 4096 bytes per call; a poll timeout or error, end-of-file and a read
  // error all give false.
  static bool ReadSome(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  // Only Wait sets this, once the child is reaped.
  bool exited_ = false;
};

TEST(Rm61qmgrTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string onStdout, onStderr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: rm61qmgr", ""},
      {{"-h"}, 0, "RM61_PORT", ""},
      {{"--version"}, 0, "Vorn Technologies Queue Manager Version 2.2", ""},
      {{"/x"}, 2, "", "Usage: rm61qmgr"},
      {{"--bogus"}, 2, "", "Usage: rm61qmgr"},
  };
  for (const Case& c : cases) {
    // Each case runs a fresh process with RM61_PORT left unset.
    Program program(c.args, nullptr);
    EXPECT_EQ(program.Wait(), c.exitCode) << c.args[0];
    // An empty expectation means that nothing at all is written there.
    if (c.onStdout.empty()) {
      EXPECT_EQ(program.out, "") << c.args[0];
    } else {
      EXPECT_NE(program.out.find(c.onStdout), std::string::npos) << c.args[0] << ": " << program.out;
    }
    if (c.onStderr.empty()) {
      EXPECT_EQ(program.err, "") << c.args[0];
    } else {
      EXPECT_NE(program.err.find(c.onStderr), std::string::npos) << c.args[0] << ": " << program.err;
    }
  }
}

TEST(Rm61qmgrTest, BadPortIsAUsageError) {
  Program program({"/t"}, "38x");
  EXPECT_EQ(program.Wait(), 2);
  EXPECT_NE(program.err.find("RM61_PORT must be a port number"), std::string::npos) << program.err;
}

TEST(Rm61qmgrTest, TerminalRunServesAndStopsCleanly) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    // Port 0 lets the system choose a free port, which the program then writes to standard error.
    Program program({"/t"}, "0");
    ASSERT_TRUE(program.ErrorContains("\r\nVorn Technologies Queue Manager Version 2.2"));
    ASSERT_TRUE(program.ErrorContains(" port ")) << program.err;
    size_t at = program.err.find("Listening on 127.0.0.1 port ");
    ASSERT_NE(at, std::string::npos) << program.err;
    int port = std::atoi(program.err.c_str() + at + 28);
    ASSERT_GT(port, 0);
    {
      TestClient client(static_cast<uint16_t>(port));
      ASSERT_TRUE(client.Connected());
      client.SendInts({protocol::kGetStatus});
      EXPECT_EQ(client.ReadInt32(), 0);
    }
    ASSERT_TRUE(program.ErrorContains("\r\nClient 0 shutting down"));
    program.Signal(signalNumber);
    EXPECT_EQ(program.Wait(), 0);
    const std::string& log = program.err;
    size_t stopped = log.find("\r\nServer thread stopped");
    size_t shutdown = log.find("\r\nshutdown");
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_NE(shutdown, std::string::npos) << log;
    EXPECT_LT(stopped, shutdown);
    EXPECT_NE(log.find("\r\nStarting Client\r\nClient connection 0 created"), std::string::npos) << log;
    // The search starts at the shutdown line, so this text must follow it.
    EXPECT_NE(log.find("\r\nRM61 Queue Manager\r\n", shutdown), std::string::npos) << log;
  }
}

TEST(Rm61qmgrTest, BusyPortIsLoggedAndTheServiceExitsWithAFailure) {
  ServerOptions options;
  options.port = 0;
  // The holder keeps the chosen port bound, so the program's own listen on that port must fail.
  QueueManager holder(options);
  ASSERT_TRUE(holder.Start());
  std::string port = std::to_string(holder.Port());
  Program program({"/t"}, port.c_str());
  // No signal is needed: the service ends on its own.
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(program.err.find("Cannot listen on 127.0.0.1 port " + port), std::string::npos) << program.err;
}

}  // namespace
}  // namespace service
