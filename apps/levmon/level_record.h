// LevelRecord: one 100 ms result of the logger's run meter, as the pages,
// the strip chart and the job files see it.
#pragma once

#include <array>
#include <limits>
#include <cstdint>
#include <cstring>
#include <string>

#include "measure/slm.h"

namespace apps::levmon {

// The 15 words of a weighted level set, in the meter's order.
enum LevelSetIndex : int {
  kLevelImpulse = 0,    // LAI
  kLevelFast,           // LAF
  kLevelSlow,           // LAS
  kLevelLeq,            // LAEQ since the run reset
  kLevelLeqShort,       // LAEQs, last 100 ms
  kLevelPeak,           // LApk, highest since the run reset
  kLevelPeakShort,      // LAPKs, last 100 ms
  kLevelImpulseMax,
  kLevelFastMax,
  kLevelSlowMax,
  kLevelLeqShortMax,
  kLevelImpulseMin,
  kLevelFastMin,
  kLevelSlowMin,
  kLevelLeqShortMin,
  kLevelSetSize
};

enum Weighting : int { kWeightA = 0, kWeightC = 1, kWeightZ = 2, kWeightings = 3 };

// Octave bands of a record, in stored order: 8 kHz (0) down to 31.5 Hz (8).
constexpr int kBands = 9;
extern const char* const kBandNames[kBands];  // "8 kHz" .. "31.5 Hz"

// 88 words: word 0 the flag bytes, 1..85 levels (floats), 86..87 unused.
struct LevelRecord {
  static constexpr int kWords = measure::SLM::kResultWords;
  std::array<float, kWords> words{};

  // Flag bytes of word 0.
  uint8_t Flag(int byte) const {
    uint8_t bytes[4];
    std::memcpy(bytes, &words[0], 4);
    return bytes[byte];
  }
  void SetFlag(int byte, uint8_t value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &words[0], 4);
    bytes[byte] = value;
    std::memcpy(&words[0], bytes, 4);
  }
  bool Clip() const { return Flag(0) != 0; }
  bool UnderRange() const { return Flag(1) != 0; }
  bool Overload() const { return Flag(2) != 0; }

  // Level set word of a weighting, dB.
  float Level(Weighting w, LevelSetIndex i) const { return words[1 + 15 * w + i]; }
  float& Level(Weighting w, LevelSetIndex i) { return words[1 + 15 * w + i]; }
  float Lavg() const { return words[measure::SLM::kWordLavg]; }
  float DosePercent() const { return words[measure::SLM::kWordDose]; }
  float ProjectedDosePercent() const { return words[measure::SLM::kWordProjectedDose]; }
  float ExposurePa2h() const { return words[measure::SLM::kWordExposure]; }
  // Band b (0 = 8 kHz .. 8 = 31.5 Hz), dB.
  float BandFast(int b) const { return words[measure::SLM::kWordOctaveFast + b]; }
  float BandSlow(int b) const { return words[measure::SLM::kWordOctaveSlow + b]; }
  float BandLeq(int b) const { return words[measure::SLM::kWordOctaveLeq + b]; }
  float BandLeqShort(int b) const { return words[measure::SLM::kWordOctaveLeqInterval + b]; }
};

// A minimum of a level set that has not started yet: the meter reads its
// start value, 300 dB + offset, for the first 99 blocks after a reset (7 s
// for Slow). Job files store it as a quiet NaN, "not settled"; files written
// before hold the placeholder, and any minimum from kUnsettledFloorDb up
// (beyond every input the module takes) is read as not settled too.
constexpr float kUnsettledFloorDb = 250.0f;
inline bool IsMinimum(LevelSetIndex i) {
  return i == kLevelImpulseMin || i == kLevelFastMin || i == kLevelSlowMin || i == kLevelLeqShortMin;
}
// The stored form of level set word i: NaN for a minimum not settled.
inline float StoredLevel(LevelSetIndex i, float levelDb) {
  if (IsMinimum(i) && !(levelDb < kUnsettledFloorDb)) return std::numeric_limits<float>::quiet_NaN();
  return levelDb;
}

// Display label of a level set word: "LAF", "LCEQs Max", "LZpk" ...
std::string LevelLabel(Weighting w, LevelSetIndex i);

}  // namespace apps::levmon
