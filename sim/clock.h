// Time for the virtual module: the steady clock for demos and a manual clock
// that tests advance, so that a test can let seconds pass without waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in nanoseconds since an arbitrary origin.
  virtual int64_t NowNs() const = 0;
  // Lets durationNs pass (a real sleep, or an advance of a manual clock).
  virtual void SleepNs(int64_t durationNs) = 0;

  int64_t NowMs() const { return NowNs() / 1000000; }
  void SleepMs(int64_t durationMs) { SleepNs(durationMs * 1000000); }
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
class SteadyClock final : public Clock {
 public:
  int64_t NowNs() const override;
  void SleepNs(int64_t durationNs) override;
};

// Time moves only when someone sleeps or calls Advance; safe from any thread.
// Sleeps of several threads add up, so time runs at least as fast as asked.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startNs = 0) : nowNs_(startNs) {}
  int64_t NowNs() const override { return nowNs_.load(); }
  void SleepNs(int64_t durationNs) override { Advance(durationNs); }
  void Advance(int64_t durationNs) {
    if (durationNs > 0) nowNs_.fetch_add(durationNs);
  }
  void AdvanceMs(int64_t durationMs) { Advance(durationMs * 1000000); }

 private:
  std::atomic<int64_t> nowNs_;
};

}  // namespace sim
