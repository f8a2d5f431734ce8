// The virtual module for "rm61qmgr --sim": a scene's module behind the
// virtual USB bus, on a clock that may run faster than real time so that
// tests can let minutes of signal pass in seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "service/usb/virtual_bus.h"
#include "sim/clock.h"
#include "sim/loopback.h"
#include "sim/scene.h"

namespace service {

// Time at `speed` times the steady clock: NowNs moves speed times as fast,
// SleepNs(d) sleeps d / speed of real time.
class ScaledClock final : public sim::Clock {
 public:
  explicit ScaledClock(double speed);
  int64_t NowNs() const override;
  void SleepNs(int64_t durationNs) override;
  double Speed() const { return speed_; }

 private:
  double speed_;
  int64_t originNs_;
};

// Sleeps ms on the clock in slices of at most 100 ms of clock time,
// returning early once stop is set (stop may be null).
void SleepOnClock(sim::Clock& clock, int ms, const std::atomic<bool>* stop);

class SimHost {
 public:
  // Opens the scene (empty: the default scene) on a clock at speed times
  // real time (speed > 0). Null with error set when the scene is bad.
  static std::unique_ptr<SimHost> Open(const std::string& scene, double speed, std::string& error);
  ~SimHost();

  usb::Bus& Bus() { return *bus_; }
  sim::Clock& Clock() { return *clock_; }
  sim::SceneModule& Scene() { return *scene_; }

 private:
  SimHost() = default;
  std::shared_ptr<ScaledClock> clock_;
  std::unique_ptr<sim::SceneModule> scene_;
  std::unique_ptr<usb::VirtualBus> bus_;
  std::shared_ptr<sim::Loopback> loopback_;
};

}  // namespace service
