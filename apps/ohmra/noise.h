// Noise: Ohmra's excitation. A 64-bit shift register drives a 35-tap
// low-pass filter through seven lookup tables; the result goes through a
// six-section pink filter and a 19-tap shaping filter.
#pragma once

#include <array>
#include <cstdint>

namespace apps::ohmra {

class Noise {
 public:
  static constexpr int kTaps = 35;          // low-pass taps over register bits 27..61
  static constexpr int kTables = 7;         // one per group of five register bits
  static constexpr int kPinkSections = 6;
  static constexpr int kShapingTaps = 19;
  static constexpr int kBlockSamples = 2000;  // samples per Generate call
  static constexpr uint32_t kSeed = 0xA563965Au;

  // Seeds the register, builds the tables and discards the first 32 samples.
  Noise();

  // One raw noise sample (register advanced by four steps), times scale.
  float NextSample(float scale);
  // kBlockSamples noise samples of the given scale through the pink and the
  // shaping filter, into out.
  void Generate(float* out, float scale);

  uint64_t Register() const { return register_; }
  // The low-pass tap of register bit 27 + k (k = 0..34).
  static double Tap(int k);
  static const std::array<double, kPinkSections>& PinkCoefficients();
  static double ShapingTap(int i);

 private:
  void Step();

  uint64_t register_ = kSeed;
  std::array<std::array<float, 32>, kTables> tables_{};
  std::array<float, kPinkSections> pink_{};
  std::array<float, kShapingTaps> delay_{};  // newest first
};

}  // namespace apps::ohmra
