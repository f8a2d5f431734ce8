// The virtual module of "rm61qmgr --sim".
#include "service/sim_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "service/log.h"
#include "sim/loopback_protocol.h"
#include "sim/paths.h"

namespace service {

namespace {
// Reads the monotonic steady clock in nanoseconds; ScaledClock measures its elapsed time from
// this.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// The origin is taken at construction, so scaled time equals steady time at that instant and runs
// speed times faster from then on.
ScaledClock::ScaledClock(double speed) : speed_(speed), originNs_(SteadyNs()) {}

int64_t ScaledClock::NowNs() const {
  // Only the time since the origin is scaled: at speed 4, 250 ms of real time after the origin
  // reads as origin plus 1 s, rounded to the nearest nanosecond.
  return originNs_ + static_cast<int64_t>(std::llround(static_cast<double>(SteadyNs() - originNs_) * speed_));
}

void ScaledClock::SleepNs(int64_t durationNs) {
  if (durationNs <= 0) return;
  // Divides by speed: at speed 4, SleepNs of 1 s sleeps 250 ms of real time.
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(static_cast<int64_t>(std::llround(static_cast<double>(durationNs) / speed_))));
}

void SleepOnClock(sim::Clock& clock, int ms, const std::atomic<bool>* stop) {
  while (ms > 0 && !(stop && stop->load())) {
    // Stop is checked between slices, so it is seen within 100 ms of clock time; 250 ms sleeps as
    // 100, 100 and 50.
    const int slice = std::min(ms, 100);
    clock.SleepMs(slice);
    ms -= slice;
  }
}

std::unique_ptr<SimHost> SimHost::Open(const std::string& scene, double speed, std::string& error) {
  // Plain new is used because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<SimHost> host(new SimHost());
  host->clock_ = std::make_shared<ScaledClock>(speed);
  // Scene and bus get the same clock, so both run on one scaled time.
  host->scene_ = sim::OpenScene(scene, error, sim::VirtualModuleOptions{}, host->clock_);
  // OpenScene has set error; the half-built host is destroyed, and its destructor copes with null
  // members.
  if (!host->scene_) return nullptr;
  host->bus_ = std::make_unique<usb::VirtualBus>(*host->clock_,
                                                 std::vector<sim::VirtualModule*>{&host->scene_->Module()});
  host->scene_->Start();
  // What programs play through the `loopback` sound backend reaches the
  // module on this socket; a service without it still runs.
  host->loopback_ = sim::SharedLoopback();
  std::string why;
  const std::string socketPath = sim::loopback::SocketPath();
  // Failing to listen is only logged, and Open still returns the host.
  if (host->loopback_->Listen(socketPath, host->clock_, why)) {
    Log("Loopback sound input on %s", socketPath.c_str());
  } else {
    Log("No loopback sound input: %s", why.c_str());
  }
  std::istringstream truth(sim::LivePathTruth());
  for (std::string line; std::getline(truth, line);) Log("Truth: %s", line.c_str());
  return host;
}

SimHost::~SimHost() {
  // Members are checked for null because a failed Open destroys a host before they are all set.
  if (loopback_) loopback_->Close();
  if (scene_) scene_->Stop();
}

}  // namespace service
