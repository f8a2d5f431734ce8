// LNStats: histogram of sound levels at 0.1 dB resolution over 100 dB above
// a base level, answering statistical levels LN (level exceeded during N
// percent of the collected levels).
#pragma once

#include <array>
#include <cstdint>

namespace measure {

class LNStats {
 public:
  static constexpr int kBins = 1000;        // bin i holds base + i/10 dB
  static constexpr float kBinWidthDb = 0.1f;

  // Empty histogram with base 0 dB; set the base with Reset(base) before use.
  LNStats() = default;
  virtual ~LNStats() = default;

  // Sets the base level (dB) and empties the histogram.
  void Reset(float baseDb);
  // Empties the histogram, keeping the base.
  void Reset();
  // Adds one level, dB. Levels more than 0.15 dB below the base are ignored;
  // levels more than 99.95 dB above it are counted in the top bin.
  void Add(float levelDb);
  // Level exceeded by percent (0..100) of the added levels, dB, resolved to
  // 0.1 dB. With fewer than two levels added it returns the base.
  float Percentile(float percent) const;
  float GetBase() const { return baseDb_; }
  // Levels counted since the last Reset.
  int32_t Count() const { return count_; }
  // Counter of bin i (0..kBins-1).
  int32_t Bin(int i) const { return bins_[i]; }

 private:
  std::array<int32_t, kBins> bins_{};
  int32_t count_ = 0;
  float baseDb_ = 0.0f;
};

}  // namespace measure
