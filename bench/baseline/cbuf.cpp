// Frozen copy of the engine as it was before the speed work: the benchmarks
// measure the current engine against it in the same run.
// CBuf: sample ring with mirrored tail, four readers and a half-band
// decimator into the next octave stage.
#include "bench/baseline/cbuf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace baseline {

CBuf::CBuf() : data_(kCapacity + kMirror, 0.0f) {
  // Half-band low-pass: ideal 2/(pi k) taps at odd k under a cos^4 window
  // that reaches zero at k = 40; signs alternate from +1 at k = 1.
  double gain = 1.0;
  for (int i = 0; i < kHalfBandTaps; ++i) {
    const int k = 2 * i + 1;
    const double sign = (i % 2 == 0) ? 1.0 : -1.0;
    const double window = std::pow(std::cos(std::numbers::pi * k / 80.0), 4);
    halfBand_[i] = static_cast<float>(sign * 2.0 / (std::numbers::pi * k) * window);
    gain += 2.0 * halfBand_[i];
  }
  halfBandGain_ = static_cast<float>(gain);
}

void CBuf::Push(const float* samples, int n) {
  n = std::clamp(n, 0, kMaxPush);
  for (int i = 0; i < n; ++i) {
    data_[writePos_] = samples[i];
    // Readers near the end read on into the mirror without wrapping.
    if (writePos_ < kMirror) data_[kCapacity + writePos_] = samples[i];
    if (++writePos_ == kCapacity) writePos_ = 0;
  }
  for (int r = 0; r < kReaders; ++r) {
    available_[r] += n;
    if (available_[r] > kCapacity) {
      available_[r] = kCapacity;
      readPos_[r] = writePos_;
    }
  }
}

void CBuf::Consume(int reader, int n) {
  readPos_[reader] += n;
  if (readPos_[reader] >= kCapacity) readPos_[reader] -= kCapacity;
  available_[reader] -= n;
}

int CBuf::DecimateInto(CBuf& next) {
  // Two fewer taps than designed are applied (h35 and h37 are below 1e-5);
  // the gain still counts them.
  constexpr int kCentre = kDecimatorSpan / 2;  // 37
  constexpr int kApplied = kHalfBandTaps - 2;  // h1 .. h33
  int outputs = (available_[0] - kDecimatorSpan) / 2;
  outputs = std::min({outputs, kMaxDecimate, next.kCapacity / 2});
  if (outputs < 1) return 0;
  for (int j = 0; j < outputs; ++j) {
    const float* x = ReadPointer(0) + kCentre;
    float y = x[0];
    for (int i = 0; i < kApplied; ++i) {
      const int k = 2 * i + 1;
      y += halfBand_[i] * (x[-k] + x[k]);
    }
    scratch_[j] = y / halfBandGain_;
    Consume(0, 2);
  }
  next.Push(scratch_.data(), outputs);
  return outputs;
}

}  // namespace baseline
