// SLM: the broadband sound level meter and octave-band analyser shared by
// the logger and the analyzer. One channel at 64000 samples per second in
// blocks of 640 samples (10 ms); results as an 88-word block.
#pragma once

#include <array>
#include <cstdint>

#include "measure/cbuf.h"

namespace measure {

class SLM {
 public:
  static constexpr int kSampleRateHz = 64000;
  static constexpr int kBlockSamples = 640;  // one block = 10 ms
  static constexpr int kStages = 9;          // octave stages 8 kHz (0) .. 31.5 Hz (8)
  static constexpr int kResultWords = 88;
  using Result = std::array<float, kResultWords>;

  // Word offsets in the result block. Word 0 carries flag bytes (byte 0: the
  // clip flag, 1 once any sample since the last Reset had a magnitude above
  // 0.99; bytes 1..3 are the caller's); words 1..85 are levels in dB except
  // the dose (percent) and the exposure (Pa^2 h); words 86..87 are the
  // caller's and always copied out as 0.
  static constexpr int kWordFlags = 0;
  static constexpr int kWordA = 1;   // A-weighted level set, kLevelSetSize words
  static constexpr int kWordC = 16;  // C-weighted level set
  static constexpr int kWordZ = 31;  // unweighted level set
  static constexpr int kWordLavg = 46;           // dose-average A level, dB
  static constexpr int kWordDose = 47;           // percent
  static constexpr int kWordProjectedDose = 48;  // percent, for 8 hours
  static constexpr int kWordExposure = 49;       // A-weighted, Pa^2 h since Reset
  static constexpr int kWordOctaveFast = 50;     // 9 bands, 8 kHz first
  static constexpr int kWordOctaveSlow = 59;
  static constexpr int kWordOctaveLeq = 68;          // since Reset
  static constexpr int kWordOctaveLeqInterval = 77;  // since the previous result

  // Order of the 15 words of a level set.
  enum LevelIndex : int {
    kImpulse = 0,
    kFast,
    kSlow,
    kLeq,          // since Reset
    kLeqInterval,  // since the previous result
    kPeak,         // highest peak since Reset
    kPeakInterval,
    kImpulseMax,
    kFastMax,
    kSlowMax,
    kLeqIntervalMax,
    kImpulseMin,
    kFastMin,
    kSlowMin,
    kLeqIntervalMin,
    kLevelSetSize
  };

  // Flag bits returned by ProcessBlock.
  static constexpr uint8_t kFlagImpulse = 0x01;  // Impulse has left its start-up
  static constexpr uint8_t kFlagFast = 0x02;     // Fast has left its start-up
  static constexpr uint8_t kFlagSlow = 0x04;     // Slow has left its start-up
  static constexpr uint8_t kFlagLowBand = 0x08;  // the 31.5 Hz stage gave output
  static constexpr uint8_t kFlagClip = 0x80;     // a sample of this block beyond 0.99

  // Level corrections added to A- and C-weighted levels, dB.
  static constexpr float kCorrectionA = 1.65f;
  static constexpr float kCorrectionC = 0.05f;

  // Allocates the nine octave rings, designs the filters, zeroes the
  // networks; offset 35 dB, criterion 85 dB, threshold 80 dB, exchange rate
  // 5 dB; then Reset.
  SLM();

  // Starts a new measurement: clears the clip flag, counters, sums, peaks,
  // time weightings, maxima, minima, bands and dose. The weighting networks
  // and the octave rings carry on, so the filters stay settled. The time
  // weightings then rise from rest: Fast needs about 0.5 s and Slow 4 s to
  // reach a steady level; their minima start once they are there (1 s for
  // Impulse and Fast, 7 s for Slow).
  void Reset();
  // The same, for a meter fed without a break up to the call: the Impulse,
  // Fast and Slow values (and the octave Fast and Slow) carry on like the
  // networks, so a steady level reads right at once after the reset and the
  // maxima and minima start from settled values.
  void ResetKeepingTimeWeightings();

  // Level offset added to every level, dB (full-scale mean square 1 reads
  // the offset in Z). Setting it resets the meter.
  void SetOffset(float offsetDb);
  float GetOffset() const { return offsetDb_; }
  // Dose criterion level, dB (usually 85..90). Resets the meter.
  void SetCriterion(float criterionDb);
  float GetCriterion() const { return criterionDb_; }
  // Dose threshold level, dB: shorter Leqs below it add nothing. Resets.
  void SetThreshold(float thresholdDb);
  float GetThreshold() const { return thresholdDb_; }
  // Dose exchange rate, dB: 3, 4 or 5 (any other value counts as 3). Resets.
  void SetExchangeRate(int exchangeRateDb);
  int GetExchangeRate() const { return exchangeRateDb_; }

  // The octave chain, on after construction. A caller with its own band
  // analysis turns it off: the octave words then stay at the silent floor
  // and the rest of the meter reads exactly as before, at less cost.
  void SetOctaveBands(bool on) { octaveBands_ = on; }
  bool OctaveBands() const { return octaveBands_; }

  // Measures one block of kBlockSamples full-scale samples. Allocates
  // nothing. Returns the kFlag* bits.
  uint8_t ProcessBlock(const float* samples);

  // Converts everything to dB, closes the result interval (at least one
  // block must have been processed since the previous result) and copies
  // kResultWords words to dest.
  void TakeResult(float* dest);
  void TakeResult(Result& dest) { TakeResult(dest.data()); }

  // Byte 0 of a result block's word 0.
  static bool ClipFlag(const float* result);
  // Centre of the band filter of stage s (0..8), Hz: 8485.25 / 2^s.
  static double BandCentreHz(int stage);
  // Blocks processed since the last Reset.
  int64_t BlocksSinceReset() const { return n10_; }
  // Stretches the measurement so far to blocks blocks at its average rate:
  // the block and result counts and the run sums of levels, bands and dose
  // scale together, as after that many blocks of the same signal. Lets tests
  // reach the counts of a year of running in a moment.
  void StretchRunForTest(int64_t blocks);

  // Band-filter taps: 119 samples, centre weight 1, taps k = 1..59 (the
  // last two counted in the normaliser only).
  static constexpr int kBandTaps = 59;
  static constexpr int kBandAppliedTaps = 57;
  static constexpr int kBandSpan = 2 * kBandTaps + 1;

 private:
  enum Net { kNetA = 0, kNetC = 1, kNetZ = 2, kNets = 3 };
  enum Tw { kTwImpulse = 0, kTwFast = 1, kTwSlow = 2, kTws = 3 };

  bool RunBandFilter(int stage, int hop, float& power);
  float Level(double meanSquare, float correctionDb) const;

  // Settings.
  float offsetDb_ = 35.0f;
  float criterionDb_ = 85.0f;
  float thresholdDb_ = 80.0f;
  int exchangeRateDb_ = 5;
  bool octaveBands_ = true;

  // Weighting networks: two 20.6 Hz high-pass stages, the 11-tap low-pass
  // FIR, the 107.7 Hz and 737.9 Hz high-pass stages.
  float m1_ = 0, m2_ = 0, m3_ = 0;
  float s1_ = 0, s2_ = 0, s3_ = 0, s4_ = 0;
  // The C network's FIR input: its last 10 inputs of the previous block,
  // then this block's; and the C and A outputs of this block.
  static constexpr int kFirHistory = 10;
  std::array<float, kFirHistory + kBlockSamples> firLine_{};
  std::array<float, kBlockSamples> cBlock_{};
  std::array<float, kBlockSamples> aBlock_{};
  std::array<std::array<float, 2>, kNets> previous_{};  // y[n-1], y[n-2]

  // Counters, wide enough for years of blocks without a Reset (a 32-bit
  // block count would overflow after 248 days).
  int64_t n10_ = 0;   // blocks since Reset
  int64_t n100_ = 0;  // blocks since the previous result
  int64_t results_ = 0;
  int64_t sinceRest_ = 0;  // blocks since the time weightings rose from rest (capped)
  bool clip_ = false;

  std::array<double, kNets> runSum_{};
  std::array<double, kNets> intervalSum_{};
  std::array<float, kNets> peak_{};  // squared amplitude, this interval
  std::array<float, kNets> peakMax_{};
  std::array<float, kNets> impulse_{};
  std::array<float, kNets> impulseRise_{};
  std::array<float, kNets> fast_{};
  std::array<float, kNets> slow_{};
  std::array<std::array<float, kTws>, kNets> max_{};
  std::array<std::array<float, kTws>, kNets> min_{};

  std::array<float, kStages> bandPower_{};
  std::array<float, kStages> bandFast_{};
  std::array<float, kStages> bandSlow_{};
  std::array<double, kStages> bandRun_{};
  std::array<double, kStages> bandInterval_{};
  double doseSum_ = 0;

  std::array<float, kBandTaps + 1> tapRe_{};  // index 1..59
  std::array<float, kBandTaps + 1> tapIm_{};
  float bandNorm_ = 1.0f;

  std::array<CBuf, kStages> rings_;
  Result result_{};
};

}  // namespace measure
