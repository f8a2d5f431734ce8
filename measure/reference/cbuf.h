// The meter's sample ring as of commit af70f83 (scalar), frozen with the reference meter.
#pragma once

#include <array>
#include <vector>

namespace measure::reference {

class CBuf {
 public:
  static constexpr int kCapacity = 2048;          // samples in the ring
  static constexpr int kMirror = 512;             // samples mirrored behind the end
  static constexpr int kReaders = 4;              // reader 0 decimates, 1 band-filters
  static constexpr int kMaxPush = kCapacity / 2;  // samples taken per Push
  static constexpr int kDecimatorSpan = 75;       // input samples per decimator output
  static constexpr int kMaxDecimate = 320;        // outputs per Decimate call
  static constexpr int kHalfBandTaps = 19;        // odd coefficients h1, h3 .. h37

  CBuf();

  void Push(const float* samples, int n);

  int Available(int reader) const { return available_[reader]; }
  const float* ReadPointer(int reader) const { return data_.data() + readPos_[reader]; }
  void Consume(int reader, int n);

  int DecimateInto(CBuf& next);

  const std::array<float, kHalfBandTaps>& HalfBandCoefficients() const { return halfBand_; }
  float HalfBandGain() const { return halfBandGain_; }

 private:
  std::vector<float> data_;  // kCapacity + kMirror
  int writePos_ = 0;
  std::array<int, kReaders> readPos_{};
  std::array<int, kReaders> available_{};
  std::array<float, kHalfBandTaps> halfBand_{};
  float halfBandGain_ = 1.0f;
  std::array<float, kMaxDecimate> scratch_{};  // decimator outputs before the push
};

}  // namespace measure::reference
