// Frozen copy of the engine as it was before the speed work: the benchmarks
// measure the current engine against it in the same run.
// CBuf: the decimating sample ring of the sound level meter's octave chain.
// One ring per octave stage; it holds the stage's signal, feeds up to four
// readers, and halves the rate into the next stage's ring.
#pragma once

#include <array>
#include <vector>

namespace baseline {

class CBuf {
 public:
  static constexpr int kCapacity = 2048;          // samples in the ring
  static constexpr int kMirror = 512;             // samples mirrored behind the end
  static constexpr int kReaders = 4;              // reader 0 decimates, 1 band-filters
  static constexpr int kMaxPush = kCapacity / 2;  // samples taken per Push
  static constexpr int kDecimatorSpan = 75;       // input samples per decimator output
  static constexpr int kMaxDecimate = 320;        // outputs per Decimate call
  static constexpr int kHalfBandTaps = 19;        // odd coefficients h1, h3 .. h37

  // Allocates the ring (kCapacity + kMirror floats, all zero) and designs the
  // half-band decimator. Every reader starts at the ring's start, nothing
  // available.
  CBuf();

  // Writes n samples (only the first kMaxPush of a longer push are taken).
  // A reader whose unread count would pass kCapacity loses the oldest data:
  // its count becomes kCapacity and it moves to the write position.
  void Push(const float* samples, int n);

  // Samples written since reader r (0..3) last consumed, 0..kCapacity.
  int Available(int reader) const { return available_[reader]; }
  // Reader r's samples, contiguous for at least kMirror samples.
  const float* ReadPointer(int reader) const { return data_.data() + readPos_[reader]; }
  // Advances reader r by n samples (n <= Available(r), n <= kMirror).
  void Consume(int reader, int n);

  // Runs the half-band decimator over reader 0 and pushes its outputs into
  // next (at half this ring's rate). Returns the number of outputs, 0 when
  // fewer than kDecimatorSpan + 2 samples wait.
  int DecimateInto(CBuf& next);

  // Decimator design: h0 = 1, odd coefficients h1, h3, .. h37, and the gain
  // g = h0 + 2 * (h1 + h3 + .. + h37) the outputs are divided by.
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

}  // namespace baseline
