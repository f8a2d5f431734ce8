// The steady clock of the virtual module.
#include "sim/clock.h"

#include <chrono>
#include <thread>

namespace sim {

int64_t SteadyClock::NowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyClock::SleepNs(int64_t durationNs) {
  if (durationNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(durationNs));
}

}  // namespace sim
