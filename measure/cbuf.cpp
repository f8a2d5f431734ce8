// CBuf: sample ring with mirrored tail, four readers and a half-band
// decimator into the next octave stage.
#include "measure/cbuf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace measure {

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
  // In at most two runs (up to the ring's end, then from its start); the
  // part that lands in the first kMirror places is copied behind the end
  // too, so that readers near the end read on without wrapping.
  for (int done = 0; done < n;) {
    const int run = std::min(n - done, kCapacity - writePos_);
    std::memcpy(data_.data() + writePos_, samples + done, sizeof(float) * run);
    if (writePos_ < kMirror) {
      const int mirrored = std::min(run, kMirror - writePos_);
      std::memcpy(data_.data() + kCapacity + writePos_, samples + done, sizeof(float) * mirrored);
    }
    writePos_ += run;
    if (writePos_ == kCapacity) writePos_ = 0;
    done += run;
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
  int j = 0;
#if defined(__GNUC__) && !defined(__clang__)
  // Four outputs at once, one per vector lane: each lane does the scalar
  // arithmetic below in the same order, so the outputs are identical to the
  // last bit. The lanes' inputs lie two samples apart (even elements of
  // eight consecutive ones); a group reads at most 81 samples on, well
  // inside the mirror.
  typedef float V4 __attribute__((vector_size(16)));
  typedef int V4i __attribute__((vector_size(16)));
  const V4i even = {0, 2, 4, 6};
  auto stride2 = [&even](const float* at) {
    V4 lo, hi;
    std::memcpy(&lo, at, sizeof lo);
    std::memcpy(&hi, at + 4, sizeof hi);
    return __builtin_shuffle(lo, hi, even);
  };
  const V4 gain = {halfBandGain_, halfBandGain_, halfBandGain_, halfBandGain_};
  for (; j + 4 <= outputs; j += 4) {
    const float* x = ReadPointer(0) + kCentre;
    V4 y = stride2(x);
    for (int i = 0; i < kApplied; ++i) {
      const int k = 2 * i + 1;
      y += halfBand_[i] * (stride2(x - k) + stride2(x + k));
    }
    y /= gain;
    std::memcpy(&scratch_[j], &y, sizeof y);
    Consume(0, 8);
  }
#endif
  for (; j < outputs; ++j) {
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

}  // namespace measure
