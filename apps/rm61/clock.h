// A millisecond clock the acquisition loop paces itself by; tests give it
// a fake one so that nothing waits for real.
#pragma once

#include <cstdint>

namespace apps::rm61 {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(int ms) = 0;
};

// The steady clock of the system.
class SteadyClock : public Clock {
 public:
  int64_t NowMs() override;
  void SleepMs(int ms) override;
};

}  // namespace apps::rm61
