// The tone feeder of tests: a real queue manager in-process on a free port,
// with the module present, streaming a 1 kHz sine of set amplitude on
// channel 1.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "client/testing/service_fixture.h"
#include "service/queue_manager.h"

namespace client::testing {

// The queue manager with the module present, streaming channel 1 = a 1 kHz
// sine of Amplitude() (full scale 1) at speed times the module's rate.
// With followGain the amplitude is that at the module's 0 dB step, and the
// gain field of channel 1 in the control word scales it as the module's
// amplifier does (x0.1, x1, x10 for -20, 0, +20 dB), so a program that
// measures with another gain than the one it believes reads 20 dB off.
class ToneService {
 public:
  explicit ToneService(int port = 0, bool feed = true, int speed = 2, bool followGain = false) {
    service::ServerOptions options;
    options.port = static_cast<uint16_t>(port);
    options.acceptPauseMs = 0;
    options.pages = &pages_;
    manager_ = std::make_unique<service::QueueManager>(options);
    started_ = manager_->Start();
    manager_->Queue().SetModuleConnected(true);
    if (feed) {
      feeding_ = true;
      feeder_ = std::thread([this, speed, followGain] {
        std::vector<service::Frame> frames(1024);
        int64_t n = 0;
        while (feeding_) {
          float a = amplitude_.load();
          if (followGain) {
            const uint16_t gain = manager_->Control().Gain() & 0x0060;
            a *= gain == 0x0060 ? 10.0f : gain == 0x0020 ? 1.0f : 0.1f;
          }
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
  MemoryPages& Pages() { return pages_; }
  void SetAmplitude(float a) { amplitude_ = a; }
  void SetStatus(uint16_t status) { status_ = status; }
  void SetModulePresent(bool present) { manager_->Queue().SetModuleConnected(present); }

 private:
  MemoryPages pages_;
  std::unique_ptr<service::QueueManager> manager_;
  bool started_ = false;
  std::atomic<bool> feeding_{false};
  std::atomic<float> amplitude_{0.1f};
  std::atomic<uint16_t> status_{0};
  std::thread feeder_;
};

}  // namespace client::testing
