// The analyser's use of its connection to the queue manager: samples and
// gain for the acquisition loop, the module set-up at start and the
// calibration constants in the module's pages 101 and 102.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "client/mertle.h"

namespace apps::rm61 {

// The link keeps the input, gain and channels it last sent. The module's
// settings live in the service, and a restarted service starts with its own
// (0x9BA8: another input, +20 dB): when the connection has been made again
// the link sends its settings before it passes any samples on, and throws
// away the blocks that the module may still have taken with the service's.
class ModuleLink : public SampleConnection, public GainControl {
 public:
  // Blocks (50 ms each) thrown away after the settings were sent again: the
  // module's FIFO holds up to about 9400 frames (147 ms) taken before.
  static constexpr int kBlocksDiscardedAfterSetup = 5;

  // connection: made with client::OptionsFor(client::Program::RM61); it must
  // outlive the link.
  explicit ModuleLink(client::CMertle& connection) : connection_(connection) {}

  // False (nothing measured) while the service is gone, until the settings
  // have been sent to it again, and for the blocks discarded after that.
  bool GetSamples(float* ch1, float* ch2, int frames, uint16_t& status) override;
  // Set Gain on both channels: 0 dB -> 0x0000, 20 dB -> 0x0220, 40 dB -> 0x0660.
  void SetGain(int gainDb) override;
  // Set Input with the routing value (0x0880, 0x0884, 0x0990, ...).
  bool SetInput(int32_t routing);

  // Set Input 0x0980, Set Gain 20 dB on both channels, Set Channels (1, 1).
  bool StartModule();

  // Calibration constants of input types 1..9 (index 0..8), dB: types 1-8
  // from the eight floats of page 101, type 9 from the first float of page
  // 102. False when a page could not be read (the constants are then 0).
  bool ReadCalibration(std::array<float, 9>& constantsDb);

  // Whether the last block was measured: false from a failed read (service
  // or module gone) until a block comes in with the settings in force.
  // Any thread.
  bool Measuring() const { return measuring_.load(); }
  // Times the settings were sent again to a service connected anew.
  uint64_t SetupsResent() const { return resent_.load(); }

  client::CMertle& Connection() { return connection_; }

 private:
  // Sends input, gain and channels (under setupLock_); false if any failed.
  bool SendSetupLocked();
  bool Reconnected() const { return connection_.Connections() != setupConnection_.load(); }

  client::CMertle& connection_;
  // Held while the settings are stored and sent, so a gain change by the
  // user and the settings sent again after a reconnect end in the newer.
  std::mutex setupLock_;
  bool started_ = false;  // StartModule ran: there are settings to keep
  int32_t input_ = 0x0980;
  int gainDb_ = 20;
  std::atomic<uint64_t> setupConnection_{0};
  std::atomic<int> discard_{0};  // the acquisition thread's count
  std::atomic<bool> measuring_{false};
  std::atomic<uint64_t> resent_{0};
};

// The constant in use for inputType (1..9): exactly 0 becomes 0.1; a
// negative constant of a microphone (types 1-6) sets warnMissing (the
// program warns and carries on). Type 0 (WAV file) and others give 0.
float ActiveCalibrationDb(const std::array<float, 9>& constantsDb, int inputType, bool& warnMissing);

}  // namespace apps::rm61
