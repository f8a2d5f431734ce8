// The delay finder's engine: the acquisition thread that keeps the last
// second of both channels while a measurement runs, the sound output that
// plays the pulse, and the measurement itself. No Qt.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/delay/delay_math.h"
#include "client/mertle.h"
#include "client/prompts.h"
#include "client/service_link.h"
#include "ui/soundout/sound_out.h"

namespace apps::delay {

struct EngineOptions {
  int port = 0;  // 0: RM61_PORT or the default port
  int leadMs = 500;    // silence played before the pulse
  int recordMs = 1000;  // recording after the pulse is due
  int connectRetryMs = 1000;
  int modulePollMs = 200;
  int idleSleepMs = 100;
  // The sound device; by default the one RM61_SOUND names.
  ui::soundout::CSoundOut::DeviceFactory device;
};

// What the page shows.
struct Shown {
  std::string status;  // empty until the first measurement
  double delaySeconds = 0.0;
  bool measuring = false;
};

class CDelayApp {
 public:
  CDelayApp(client::Prompts& prompts, const EngineOptions& options = {});
  ~CDelayApp();
  CDelayApp(const CDelayApp&) = delete;
  CDelayApp& operator=(const CDelayApp&) = delete;

  // The acquisition thread: connects, waits for the module, configures it
  // and reads blocks until StopAcquisition.
  void StartAcquisition();
  void StopAcquisition();
  // True once the module is configured and blocks are read.
  bool Acquiring() const { return link_.State() == client::LinkState::Measuring; }

  // One measurement, on the calling thread (about 1.5 s): silence, the pulse
  // after leadMs, recordMs more, then the onsets. shown is called after the
  // status becomes "Measuring" so a window can redraw. Returns false at once
  // (doing nothing) while another measurement runs.
  bool Measure(const std::function<void()>& shown = nullptr);
  bool Busy() const { return busy_.load(); }

  Shown Current() const;
  // The module information text of Get Version; empty when unavailable.
  std::string VersionText();
  // Called by the sound output's thread for each buffer.
  static void Fill(ui::soundout::CBuffer* buffer, void* self);

  // For tests: the last onsets found.
  Onset LastAcoustic() const { return lastAcoustic_; }
  Onset LastElectrical() const { return lastElectrical_; }

 private:
  void AcquisitionMain();
  void SetShown(const std::string& status, double delay);
  // Why the run just ended could not measure; empty when it could.
  std::string FailureCause(bool played) const;

  client::Prompts& prompts_;
  EngineOptions options_;
  client::CMertle mertle_;
  client::ServiceLink link_;
  ui::soundout::CSoundOut sound_;
  std::thread thread_;

  std::atomic<bool> measuring_{false};
  std::atomic<int> pulsePosition_{kPulseFrames};
  std::atomic<bool> busy_{false};
  std::atomic<bool> soundFailed_{false};   // the output reported an error this run
  std::atomic<bool> samplesMissed_{false};  // a read failed while measuring

  mutable std::mutex historyLock_;
  std::vector<int16_t> history1_, history2_;  // guarded by historyLock_
  std::vector<float> block1_, block2_;        // the acquisition thread's own

  mutable std::mutex shownLock_;
  std::string status_;
  double delay_ = 0.0;
  Onset lastAcoustic_, lastElectrical_;  // written and read by Measure's thread
};

}  // namespace apps::delay
