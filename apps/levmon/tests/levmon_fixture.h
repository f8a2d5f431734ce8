// Test helpers of the logger's engine: a real queue manager in-process that
// streams a sine of set amplitude, prompts that record what was shown, and
// scratch folders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/levmon/prompts.h"
#include "client/tests/service_fixture.h"
#include "service/queue_manager.h"

namespace apps::levmon::testing {

// Records every message box; questions take the next prepared answer (Yes
// when none is left).
class RecordingPrompts final : public LevmonPrompts {
 public:
  struct Shown {
    std::string text, caption;
    bool question;
  };
  void Message(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({text, caption, false});
  }
  bool Question(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({text, caption, true});
    if (answers_.empty()) return true;
    const bool answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  void Answer(bool yes) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(yes);
  }
  std::vector<Shown> Shown_() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  size_t Count(const std::string& caption) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& s : shown_) n += s.caption == caption;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<bool> answers_;
};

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

// The queue manager with the module present, streaming channel 1 = a 1 kHz
// sine of Amplitude() (full scale 1) at speed times the module's rate.
class ToneService {
 public:
  explicit ToneService(int port = 0, bool feed = true, int speed = 2) {
    service::ServerOptions options;
    options.port = static_cast<uint16_t>(port);
    options.acceptPauseMs = 0;
    options.pages = &pages_;
    manager_ = std::make_unique<service::QueueManager>(options);
    started_ = manager_->Start();
    manager_->Queue().SetModuleConnected(true);
    if (feed) {
      feeding_ = true;
      feeder_ = std::thread([this, speed] {
        std::vector<service::Frame> frames(1024);
        int64_t n = 0;
        while (feeding_) {
          const float a = amplitude_.load();
          const uint16_t status = status_.load();
          for (auto& frame : frames) {
            const float v = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n++) / 64000.0));
            frame = service::Frame{v, 0.0f, status};
          }
          manager_->Queue().StoreBlock(frames);
          std::this_thread::sleep_for(std::chrono::microseconds(16000 / speed));
        }
      });
    }
  }
  ~ToneService() { Stop(); }
  void Stop() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    if (manager_) manager_->Stop();
  }
  bool Started() const { return started_; }
  int Port() const { return manager_->Port(); }
  service::QueueManager& Manager() { return *manager_; }
  client::testing::MemoryPages& Pages() { return pages_; }
  void SetAmplitude(float a) { amplitude_ = a; }
  void SetStatus(uint16_t status) { status_ = status; }
  void SetModulePresent(bool present) { manager_->Queue().SetModuleConnected(present); }

 private:
  client::testing::MemoryPages pages_;
  std::unique_ptr<service::QueueManager> manager_;
  bool started_ = false;
  std::atomic<bool> feeding_{false};
  std::atomic<float> amplitude_{0.1f};
  std::atomic<uint16_t> status_{0};
  std::thread feeder_;
};

// A scratch folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "levmon-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Waits up to timeoutMs for condition; true when it held.
// The rows and cells of rm61ctl leq's CSV output (quoted cells may hold commas).
inline std::vector<std::vector<std::string>> Csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        row.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// 6400 samples of a 1 kHz sine of amplitude a, continuing phase n.
inline std::vector<float> SineBlock(float a, int64_t& n) {
  std::vector<float> block(6400);
  for (auto& v : block) {
    v = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n++) / 64000.0));
  }
  return block;
}

}  // namespace apps::levmon::testing
