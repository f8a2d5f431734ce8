// The sound level meter as of commit af70f83 (scalar), frozen: oracle of the bit-identity tests.
#pragma once

#include <array>
#include <cstdint>

#include "measure/reference/cbuf.h"

namespace measure::reference {

class SLM {
 public:
  static constexpr int kSampleRateHz = 64000;
  static constexpr int kBlockSamples = 640;  // one block = 10 ms
  static constexpr int kStages = 9;          // octave stages 8 kHz (0) .. 31.5 Hz (8)
  static constexpr int kResultWords = 88;
  using Result = std::array<float, kResultWords>;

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

  static constexpr uint8_t kFlagImpulse = 0x01;  // Impulse has left its start-up
  static constexpr uint8_t kFlagFast = 0x02;     // Fast has left its start-up
  static constexpr uint8_t kFlagSlow = 0x04;     // Slow has left its start-up
  static constexpr uint8_t kFlagLowBand = 0x08;  // the 31.5 Hz stage gave output
  static constexpr uint8_t kFlagClip = 0x80;     // a sample of this block beyond 0.99

  static constexpr float kCorrectionA = 1.65f;
  static constexpr float kCorrectionC = 0.05f;

  SLM();

  void Reset();

  void SetOffset(float offsetDb);
  float GetOffset() const { return offsetDb_; }
  void SetCriterion(float criterionDb);
  float GetCriterion() const { return criterionDb_; }
  void SetThreshold(float thresholdDb);
  float GetThreshold() const { return thresholdDb_; }
  void SetExchangeRate(int exchangeRateDb);
  int GetExchangeRate() const { return exchangeRateDb_; }

  uint8_t ProcessBlock(const float* samples);

  void TakeResult(float* dest);
  void TakeResult(Result& dest) { TakeResult(dest.data()); }

  static bool ClipFlag(const float* result);
  static double BandCentreHz(int stage);
  int BlocksSinceReset() const { return n10_; }

  static constexpr int kBandTaps = 59;
  static constexpr int kBandAppliedTaps = 57;
  static constexpr int kBandSpan = 2 * kBandTaps + 1;

 private:
  enum Net { kNetA = 0, kNetC = 1, kNetZ = 2, kNets = 3 };
  enum Tw { kTwImpulse = 0, kTwFast = 1, kTwSlow = 2, kTws = 3 };

  bool RunBandFilter(int stage, int hop, float& power);
  float Level(double meanSquare, float correctionDb) const;

  float offsetDb_ = 35.0f;
  float criterionDb_ = 85.0f;
  float thresholdDb_ = 80.0f;
  int exchangeRateDb_ = 5;

  float m1_ = 0, m2_ = 0, m3_ = 0;
  float s1_ = 0, s2_ = 0, s3_ = 0, s4_ = 0;
  std::array<float, 32> fir_{};
  int firPos_ = 0;
  std::array<std::array<float, 2>, kNets> previous_{};  // y[n-1], y[n-2]

  int n10_ = 0;   // blocks since Reset
  int n100_ = 0;  // blocks since the previous result
  int results_ = 0;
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

}  // namespace measure::reference
