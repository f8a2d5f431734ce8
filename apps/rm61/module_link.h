// The analyser's use of its connection to the queue manager: samples and
// gain for the acquisition loop, the module set-up at start and the
// calibration constants in the module's pages 101 and 102.
#pragma once

#include <array>
#include <cstdint>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "client/mertle.h"

namespace apps::rm61 {

class ModuleLink : public SampleConnection, public GainControl {
 public:
  // connection: made with client::OptionsFor(client::Program::RM61); it must
  // outlive the link.
  explicit ModuleLink(client::CMertle& connection) : connection_(connection) {}

  bool GetSamples(float* ch1, float* ch2, int frames, uint16_t& status) override;
  // Set Gain on both channels: 0 dB -> 0x0000, 20 dB -> 0x0220, 40 dB -> 0x0660.
  void SetGain(int gainDb) override;

  // Set Input 0x0980, Set Gain 20 dB on both channels, Set Channels (1, 1).
  bool StartModule();

  // Calibration constants of input types 1..9 (index 0..8), dB: types 1-8
  // from the eight floats of page 101, type 9 from the first float of page
  // 102. False when a page could not be read (the constants are then 0).
  bool ReadCalibration(std::array<float, 9>& constantsDb);

 private:
  client::CMertle& connection_;
};

// The constant in use for inputType (1..9): exactly 0 becomes 0.1; a
// negative constant of a microphone (types 1-6) sets warnMissing (the
// program warns and carries on). Type 0 (WAV file) and others give 0.
float ActiveCalibrationDb(const std::array<float, 9>& constantsDb, int inputType, bool& warnMissing);

}  // namespace apps::rm61
