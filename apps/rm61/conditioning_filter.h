// The input conditioning filter applied to every channel read from the
// module: one second-order section, run twice (about -2.0 dB from DC to
// 2 kHz, -0.1 dB at 20 kHz, a deep notch at 25.1 kHz and -32 dB at 26 kHz).
#pragma once

namespace apps::rm61 {

class ConditioningFilter {
 public:
  // The section: b0 = b2 = 0.642845, b1 = 1.002708, a1 = 0.970816,
  // a2 = 0.600562 at 64000 Hz (direct form II).
  static constexpr float kB0 = 0.642845F;
  static constexpr float kB1 = 1.002708F;
  static constexpr float kB2 = 0.642845F;
  static constexpr float kA1 = 0.970816F;
  static constexpr float kA2 = 0.600562F;

  // Filters count samples in place; states carry over between calls and
  // start at 0.
  void Process(float* samples, int count);

  // Magnitude of the cascade at frequencyHz (sample rate 64000 Hz).
  static double ResponseMagnitude(double frequencyHz);

 private:
  float w1_[2] = {0.0F, 0.0F};  // w[n-1] of each pass
  float w2_[2] = {0.0F, 0.0F};  // w[n-2] of each pass
};

}  // namespace apps::rm61
