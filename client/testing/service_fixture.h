// A real queue manager for client tests: in-process on a free port, with
// module pages in memory and a feeder that stores ramp frames as the
// hardware thread would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "service/queue_manager.h"

namespace client::testing {

// Module pages kept in memory.
class MemoryPages final : public service::PageAccess {
 public:
  bool GetPage(int32_t page, service::PageBytes& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    out.fill(0);
    if (pages_.count(page) != 0) out = pages_[page];
    return true;
  }
  bool SetPage(int32_t page, const service::PageBytes& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[page] = bytes;
    return true;
  }
  bool Has(int32_t page) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pages_.count(page) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<int32_t, service::PageBytes> pages_;
};

// Frame n of the ramp: channel 1 n / 2^20 (exact in float32), channel 2 the
// negative, so order, gaps and channels can all be checked.
inline float Ramp(int64_t n) { return static_cast<float>(n % (1 << 20)) / 1048576.0f; }

class RunningService {
 public:
  // dropSilentSoon: the service ends a session whose client has sent no
  // request for about 0.1 s (instead of about 40 s).
  explicit RunningService(bool dropSilentSoon = false) : manager_(Options(&pages_, dropSilentSoon)) {
    started_ = manager_.Start();
    manager_.Queue().SetModuleConnected(true);
    // Page 1 identity: serial "A1B2" at bytes 4-17, versions 1, 0, 3, -1, 7.
    service::IdentityBytes identity{};
    std::memcpy(identity.data() + 4, "A1B2", 4);
    const int16_t versions[5] = {1, 0, 3, -1, 7};
    for (int i = 0; i < 5; ++i) {
      identity[18 + 2 * i] = static_cast<uint8_t>(versions[i]);
      identity[19 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(versions[i]) >> 8);
    }
    manager_.Queue().SetIdentity(identity);
  }
  ~RunningService() {
    StopFeeding();
    manager_.Stop();
  }

  static service::ServerOptions Options(service::PageAccess* pages, bool dropSilentSoon) {
    service::ServerOptions options;
    options.port = 0;
    options.acceptPauseMs = 0;
    options.pages = pages;
    if (dropSilentSoon) {
      options.session.socket.pollWaitMs = 10;
      options.session.socket.codeBudget = 50;  // 10 polls
    }
    return options;
  }

  bool Started() const { return started_; }
  int Port() const { return manager_.Port(); }
  service::QueueManager& Manager() { return manager_; }
  MemoryPages& Pages() { return pages_; }

  // Stores the next count ramp frames with the given status.
  void Feed(int count, uint16_t status = 0) {
    std::vector<service::Frame> frames(static_cast<size_t>(count));
    for (auto& frame : frames) {
      const float v = Ramp(next_++);
      frame = service::Frame{v, -v, status};
    }
    manager_.Queue().StoreBlock(frames);
  }
  // The frame number the next Feed starts with.
  int64_t Next() const { return next_; }

  // Stores 1024 frames every 16 ms, about the module's rate, until stopped.
  void StartFeeding() {
    feeding_ = true;
    feeder_ = std::thread([this] {
      while (feeding_) {
        Feed(1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
  }
  void StopFeeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  MemoryPages pages_;
  service::QueueManager manager_;
  bool started_ = false;
  std::atomic<int64_t> next_{0};
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

}  // namespace client::testing
