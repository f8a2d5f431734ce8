// Samples, gain, set-up and calibration pages through the client library.
#include "apps/rm61/module_link.h"

#include <cstring>

#include "apps/rm61/gain_ranging.h"

namespace apps::rm61 {

bool ModuleLink::GetSamples(float* ch1, float* ch2, int frames, uint16_t& status) {
  // A failed request closes the connection and the next one connects
  // again: this one, or one of the user-interface thread's.
  auto resend = [this] {
    std::lock_guard<std::mutex> lock(setupLock_);
    if (!started_ || !Reconnected()) return true;
    const bool sent = SendSetupLocked();
    if (sent) resent_.fetch_add(1);
    discard_ = kBlocksDiscardedAfterSetup;
    return sent;
  };
  if (!resend()) {
    measuring_ = false;
    return false;
  }
  if (!connection_.GetSamples(ch1, ch2, frames, status)) {
    measuring_ = false;
    return false;
  }
  if (Reconnected()) {
    // Connected again inside this request: the frames came with the
    // service's own settings.
    measuring_ = false;
    resend();
    return false;
  }
  if (discard_.load() > 0) {
    discard_.fetch_sub(1);
    measuring_ = false;
    return false;
  }
  measuring_ = true;
  return true;
}

void ModuleLink::SetGain(int gainDb) {
  std::lock_guard<std::mutex> lock(setupLock_);
  gainDb_ = gainDb;
  const int step = GainStepCode(gainDb);
  connection_.SetGain(step, step);
}

bool ModuleLink::SetInput(int32_t routing) {
  std::lock_guard<std::mutex> lock(setupLock_);
  input_ = routing;
  return connection_.SetInput(routing);
}

bool ModuleLink::StartModule() {
  std::lock_guard<std::mutex> lock(setupLock_);
  input_ = 0x0980;
  gainDb_ = 20;
  started_ = true;
  return SendSetupLocked();
}

bool ModuleLink::SendSetupLocked() {
  // Taken first: a request below that connects again makes it differ, and
  // the settings go once more.
  setupConnection_ = connection_.Connections();
  bool ok = connection_.SetInput(input_);
  const int step = GainStepCode(gainDb_);
  ok = connection_.SetGain(step, step) && ok;
  ok = connection_.SetChannels(1, 1) && ok;
  return ok;
}

bool ModuleLink::ReadCalibration(std::array<float, 9>& constantsDb) {
  uint8_t page101[32] = {};
  uint8_t page102[32] = {};
  const bool ok101 = connection_.GetPage(101, page101);
  const bool ok102 = connection_.GetPage(102, page102);
  if (!ok101) std::memset(page101, 0, sizeof page101);
  if (!ok102) std::memset(page102, 0, sizeof page102);
  // Pages hold little-endian IEEE floats, as this machine does.
  for (int i = 0; i < 8; ++i) std::memcpy(&constantsDb[i], page101 + 4 * i, 4);
  std::memcpy(&constantsDb[8], page102, 4);
  return ok101 && ok102;
}

float ActiveCalibrationDb(const std::array<float, 9>& constantsDb, int inputType, bool& warnMissing) {
  warnMissing = false;
  if (inputType < 1 || inputType > 9) return 0.0F;
  float c = constantsDb[inputType - 1];
  if (c == 0.0F) c = 0.1F;
  if (c < 0.0F && inputType <= 6) warnMissing = true;
  return c;
}

}  // namespace apps::rm61
