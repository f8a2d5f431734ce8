// The analysis result of one 50 ms block, as the acquisition thread
// publishes it for the window: broadband levels, dose, octave levels and the
// 242 band powers.
#pragma once

#include <array>

#include "apps/rm61/band_design.h"

namespace apps::rm61 {

// Broadband levels of one weighting network, dB (offset 60 included, and
// the network's correction: +1.65 dB for A, +0.05 dB for C).
struct NetworkLevels {
  float peakMaxDb = 0.0F;      // highest peak since reset
  float impulseDb = 0.0F;
  float fastDb = 0.0F;
  float slowDb = 0.0F;
  float leqDb = 0.0F;          // since reset
  float leqBlockDb = 0.0F;     // over the last block
  float peakBlockDb = 0.0F;    // peak of the last block
  float impulseMaxDb = 0.0F;
  float fastMaxDb = 0.0F;
  float slowMaxDb = 0.0F;
};

// Noise-dose quantities of the A network.
struct DoseLevels {
  float averageDb = 0.0F;            // dose-average level with the exchange rate
  float dosePercent = 0.0F;
  float projectedDosePercent = 0.0F;
  float exposurePa2h = 0.0F;         // A-weighted exposure since reset, Pa^2 h
};

struct ResultRecord {
  bool overload = false;  // a sample beyond +-0.99 since the last reset
  NetworkLevels a;
  NetworkLevels c;
  NetworkLevels flat;
  DoseLevels dose;
  std::array<float, kStages> octaveFastDb{};  // 16 kHz down to 16 Hz
  std::array<float, kStages> octaveSlowDb{};
  std::array<float, kBands> smoothedPower{};  // linear mean square, index 22 * s + k
  std::array<float, kBands> maximumPower{};   // linear mean square
};

}  // namespace apps::rm61
