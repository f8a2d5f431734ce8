// The meter's sample ring as of commit af70f83 (scalar), frozen with the reference meter.
#include "measure/reference/cbuf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace measure::reference {

// Odd taps ±2/(πk)·cos⁴(πk/80) with alternating signs; k = 1 gives about 0.635. The gain is 1 for
// the centre tap plus each tap counted once per side.
CBuf::CBuf() : data_(kCapacity + kMirror, 0.0f) {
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
    // Samples written to the first kMirror slots are also copied behind the end, so a read pointer
    // near the end can read past kCapacity without wrapping.
    if (writePos_ < kMirror) data_[kCapacity + writePos_] = samples[i];
    if (++writePos_ == kCapacity) writePos_ = 0;
  }
  for (int r = 0; r < kReaders; ++r) {
    available_[r] += n;
    // A reader more than kCapacity behind has lost its oldest samples, so it is capped and moved
    // to writePos_, the oldest sample still held.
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
  constexpr int kCentre = kDecimatorSpan / 2;  // 37
  constexpr int kApplied = kHalfBandTaps - 2;  // h1 .. h33
  // Each output reads 75 samples from the read pointer and consumes two; 640 available samples
  // give (640 − 75) / 2 = 282 outputs.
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

}  // namespace measure::reference
