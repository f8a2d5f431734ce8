// Spekta's sound level meter: A, C or flat frequency weighting in fixed
// point and impulse, fast or slow time weighting, at 64000 samples/s.
#pragma once

#include <array>
#include <cstdint>

namespace apps::spekta {

class SoundLevelMeter {
 public:
  static constexpr int kSampleRateHz = 64000;
  // The meter works on pieces of 100 samples (1.5625 ms).
  static constexpr int kPieceSamples = 100;

  enum Weighting { kWeightingA = 0, kWeightingC = 1, kWeightingFlat = 2 };
  enum TimeMode { kImpulse = 0, kFast = 1, kSlow = 2 };

  SoundLevelMeter();

  // Clears the filters, counts, sums and averages.
  void Reset();
  // Clears the counts, sums and averages; the filters carry on settled.
  void RestartAverages() { ClearAverages(); }
  // Feeds count 16-bit samples; every complete piece of 100 samples updates
  // the reading, a partial piece waits for the next call.
  void Process(const int16_t* samples, int count);
  // Level in dB (mean square of 16-bit sample values plus the offset); 0
  // before the first piece or for silence.
  double GetLevel() const;

  // Weighting 0 = A, 1 = C, 2 = flat; a change clears the averages.
  void SetWeighting(int weighting);
  int GetWeighting() const { return weighting_; }
  // Time mode 0 = impulse (held peak), 1 = fast, 2 = slow; a change clears
  // the averages.
  void SetTimeMode(int timeMode);
  int GetTimeMode() const { return timeMode_; }
  // Calibration offset, dB, added to 10 log10 of the mean square; clears
  // nothing.
  void SetOffset(double offsetDb);
  double GetOffset() const { return offsetDb_; }

 private:
  void ProcessPiece(const int16_t* x);
  void ClearAverages();
  void UpdateEffectiveOffset();

  double offsetDb_ = 0.0;
  double effectiveOffsetDb_ = 0.0;
  int weighting_ = kWeightingA;
  int timeMode_ = kSlow;
  // High-pass states in 16.16 fixed point. 64 bits: a full-scale step
  // through four stages would overflow 32.
  int64_t hp_[4] = {0, 0, 0, 0};
  std::array<int32_t, 32> ring_{};
  int ringPos_ = 0;
  double blockCount_ = 0.0;
  double blockSum_ = 0.0;
  double average_ = 0.0;
  double heldPeak_ = 0.0;
  std::array<int16_t, kPieceSamples> partial_{};
  int partialCount_ = 0;
};

}  // namespace apps::spekta
