// Test helpers with a real broker: a test CA and broker certificate made
// with openssl, Debian's mosquitto on 127.0.0.1 with TLS and a password
// file, a subscriber that collects everything, and a child process that
// can be killed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/testing/run_program.h"

namespace apps::levmon::fleet::testing {

using client::testing::RunProgram;

inline bool Run(const std::vector<std::string>& command) {
  std::vector<std::string> args(command.begin() + 1, command.end());
  const auto result = RunProgram(command[0], args, 60);
  if (result.exitStatus != 0) std::fprintf(stderr, "%s failed: %s\n", command[0].c_str(), result.err.c_str());
  return result.exitStatus == 0;
}

// A CA, a broker certificate it signed for 127.0.0.1, and a second CA that
// signed nothing here. EC keys: quick to make.
struct TestPki {
  std::string ca, serverCert, serverKey, wrongCa;
  bool Make(const std::string& dir) {
    ca = dir + "/ca.pem";
    wrongCa = dir + "/wrong-ca.pem";
    serverCert = dir + "/server.pem";
    serverKey = dir + "/server.key";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](std::vector<std::string> args) {
      std::vector<std::string> command = {"/usr/bin/openssl", "req"};
      command.insert(command.end(), ec.begin(), ec.end());
      command.insert(command.end(), args.begin(), args.end());
      return Run(command);
    };
    return req({"-x509", "-keyout", dir + "/ca.key", "-out", ca, "-subj", "/CN=fleet test CA", "-days", "2"}) &&
           req({"-x509", "-keyout", dir + "/wrong-ca.key", "-out", wrongCa, "-subj", "/CN=another CA", "-days", "2"}) &&
           req({"-keyout", serverKey, "-out", dir + "/server.csr", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1"}) &&
           Run({"/usr/bin/openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", ca, "-CAkey", dir + "/ca.key",
                "-CAcreateserial", "-out", serverCert, "-days", "2", "-copy_extensions", "copy"});
  }
};

// A child process with its output in a file; killed (SIGKILL) or waited for.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& logPath) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() { Kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    Wait(30000);
  }
  // Exit status, -1 if it did not exit normally or is still running.
  int Wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

inline bool PortOpen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// mosquitto on 127.0.0.1:port, TLS only, users from a password file,
// persistence in its folder (a subscriber's session and its waiting
// messages survive a restart).
class Broker {
 public:
  Broker(const std::string& dir, int port, const TestPki& pki) : dir_(dir), port_(port) {
    // Plain "user:password" lines, hashed in place by mosquitto_passwd: no
    // password on a command line.
    std::ofstream(dir + "/passwords") << "fleet:fleet-secret-1\ncollector:collector-secret-2\n";
    Run({"/usr/bin/mosquitto_passwd", "-U", dir + "/passwords"});
    std::ofstream(dir + "/mosquitto.conf")
        << "user root\nper_listener_settings false\nallow_anonymous false\npassword_file " << dir
        << "/passwords\npersistence true\npersistence_location " << dir << "/\nautosave_interval 1\n"
        << "listener " << port << " 127.0.0.1\ncafile " << pki.ca << "\ncertfile " << pki.serverCert
        << "\nkeyfile " << pki.serverKey << "\n";
  }
  ~Broker() { Stop(); }
  bool Start() {
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"}, dir_ + "/broker.log");
    for (int i = 0; i < 200; ++i) {
      if (PortOpen(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // SIGTERM: the broker saves its sessions and goes.
  void Stop() {
    if (child_) child_->Kill(SIGTERM);
    child_.reset();
  }
  int Port() const { return port_; }

 private:
  std::string dir_;
  int port_;
  std::unique_ptr<Child> child_;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained;
};

// Subscribes (QoS 1, persistent session) and keeps everything it gets,
// reconnecting on its own while the broker is away.
class Collector {
 public:
  Collector(int port, const std::string& ca, const std::string& topic) : topic_(topic) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new("fleet-test-collector", false, this);
    mosquitto_username_pw_set(mosq_, "collector", "collector-secret-2");
    mosquitto_tls_set(mosq_, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Collector*>(self)->topic_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* c = static_cast<Collector*>(self);
      std::lock_guard<std::mutex> guard(c->lock_);
      c->subscribed_ = true;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* c = static_cast<Collector*>(self);
      std::lock_guard<std::mutex> guard(c->lock_);
      c->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload),
                                                   static_cast<size_t>(m->payloadlen)), m->retain});
    });
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq_);
  }
  ~Collector() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (done(messages_)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitSubscribed(int timeoutMs) {
    return WaitFor([this](const std::vector<Message>&) { return subscribed_; }, timeoutMs);
  }

 private:
  std::string topic_;
  mosquitto* mosq_ = nullptr;
  std::mutex lock_;
  bool subscribed_ = false;
  std::vector<Message> messages_;
};

}  // namespace apps::levmon::fleet::testing
