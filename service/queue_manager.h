// The queue manager: owns the sample queue, the module control word, the
// stop flag and the server thread that accepts clients on 127.0.0.1 and
// runs one session thread per connection. The hardware thread stores into
// Queue(), reads Control() and ends when StopFlag() is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "service/control_word.h"
#include "service/page_access.h"
#include "service/protocol.h"
#include "service/sample_queue.h"
#include "service/session.h"

namespace service {

struct ServerOptions {
  uint16_t port = protocol::kDefaultPort;  // 0: any free port, see Port()
  int listenBacklog = 5;
  int acceptPauseMs = 100;  // pause after each accept: at most ten new clients a second
  // Sessions served at once; a connection beyond them is closed at once
  // with a log line, so local processes cannot pin threads without limit.
  int maxSessions = 256;
  SessionOptions session;
  PageAccess* pages = nullptr;  // the module's pages, not owned; null: no module
};

class QueueManager {
 public:
  explicit QueueManager(ServerOptions options = {});
  ~QueueManager();  // Stop()
  QueueManager(const QueueManager&) = delete;
  QueueManager& operator=(const QueueManager&) = delete;

  // The module's pages, for objects made after the manager (they may need
  // its stop flag). Before Start() only; null: no module.
  void SetPageAccess(PageAccess* pages) { pages_ = pages ? pages : &noModule_; }

  // Binds 127.0.0.1 at the configured port and starts the server thread.
  // False when the socket cannot be bound (LastError() says why); the
  // service can go on without serving clients. Call once.
  bool Start();
  // Sets the stop flag: the server thread, every session and the hardware
  // thread end their loops soon after.
  void RequestStop();
  // RequestStop(), then waits for the server thread and every session.
  void Stop();

  uint16_t Port() const { return port_; }
  const std::string& LastError() const { return lastError_; }
  const std::atomic<bool>& StopFlag() const { return stop_; }
  bool Stopping() const { return stop_.load(); }
  bool ServerRunning() const { return serverRunning_.load(); }
  int LiveSessions() const { return liveSessions_.load(); }
  // CPU time spent by sessions that have ended, in nanoseconds.
  uint64_t SessionCpuNs() const { return sessionCpuNs_.load(); }

  SampleQueue& Queue() { return queue_; }
  ControlWord& Control() { return control_; }

 private:
  struct SessionSlot {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void ServerThread();
  void ReapFinishedSessions();
  void JoinSessions();

  ServerOptions options_;
  NoModulePages noModule_;
  PageAccess* pages_;
  SampleQueue queue_;
  ControlWord control_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serverRunning_{false};
  std::atomic<int> liveSessions_{0};
  std::atomic<uint64_t> sessionCpuNs_{0};

  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd: wakes the server thread at stop
  uint16_t port_ = 0;
  std::string lastError_;
  std::thread server_;
  std::list<std::unique_ptr<SessionSlot>> sessions_;  // touched by the server thread, then by Stop()
};

}  // namespace service
