// A jacket that hands the recorder blocks of a known signal on demand, and
// helpers for the recorder's files.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/capto/recorder.h"
#include "client/jacket/jacket.h"
#include "client/testing/recording_prompts.h"

namespace capto::testing {

// Sample n of channel A and B of the test signal.
inline int16_t SignalA(int64_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n * 3)); }
inline int16_t SignalB(int64_t n) { return static_cast<int16_t>(static_cast<uint16_t>(-n * 5)); }

class FakeJacket final : public client::jacket::CJacket {
 public:
  std::function<int16_t(int64_t)> a = SignalA, b = SignalB;

  // Makes blocks more 2048-frame blocks available.
  void Feed(int blocks) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += blocks;
    blockReady_.Set();
  }
  int64_t FramesRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
  }
  int lastInputType = -1;
  // Every SetGain as (gain A, gain B), and whether the jacket is open.
  std::vector<std::pair<int, int>> gains;
  bool open = false;

  bool Open() override { return open = true; }
  void Close() override { open = false; }
  bool IsPresent() override { return present.load(); }
  void SetGain(int gainA, int gainB) override { gains.emplace_back(gainA, gainB); }
  void SetInput(int type, uint8_t) override { lastInputType = type; }
  void SetStreaming(bool, bool, bool, int, int) override {}
  int GetSampleRate() override { return 64000; }
  int Read(void* bufferA, void* bufferB, int bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_ == 0) return 0;
    const int frames = bytes / 2;
    auto* pa = static_cast<int16_t*>(bufferA);
    auto* pb = static_cast<int16_t*>(bufferB);
    for (int i = 0; i < frames; ++i) {
      pa[i] = a(next_ + i);
      pb[i] = b(next_ + i);
    }
    next_ += frames;
    if (--pending_ == 0) blockReady_.Reset();
    lock.unlock();
    return bytes;
  }
  bool GetBuildTag(std::string&) override { return false; }
  bool GetDriverInfo(client::jacket::DriverInfo&) override { return false; }
  bool ReadPage(int, uint8_t*) override { return false; }
  bool WritePage(int, const uint8_t*) override { return false; }
  bool GetVersionString(std::string&) override { return false; }

  std::atomic<bool> present{true};

 private:
  std::mutex mutex_;
  int pending_ = 0;
  int64_t next_ = 0;
};

// Waits (at most 20 s) until cond holds.
inline bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 20000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder for one test, removed with its files afterwards.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/capto-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace capto::testing
