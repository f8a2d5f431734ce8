// Spekta's sound level meter: fixed-point A/C weighting filters and
// exponential time weighting on pieces of 100 samples at 64000 samples/s.
#include "apps/spekta/soundlevelmeter.h"

#include <algorithm>
#include <cmath>

#include "measure/denormals.h"

namespace apps::spekta {

namespace {

// One-pole high-pass stages t -= s >> 16, s += c t: a stage's corner is
// -ln(1 - c / 65536) * 64000 / (2 pi) Hz. 689 and 4580 give 107.7 Hz and
// 737.9 Hz, 132 gives 20.5 Hz (the 20.6 Hz double pole of A and C).
constexpr int32_t kHighPassA[4] = {689, 4580, 132, 132};
constexpr int32_t kHighPassC[2] = {132, 132};

// 11-tap symmetric low-pass (centre, then distances 1..5) fitted by least
// squares to the 12194 Hz double pole of A and C at 64000 samples/s; within
// 0.03 dB up to 20 kHz. The coefficients sum to 65536.
constexpr int32_t kLowPass[6] = {28114, 14648, 1839, 2129, -188, 283};

// Loss of the weighting filters at 1 kHz, added back so that a 1 kHz tone
// reads the same in every weighting.
constexpr double kLossAt1kHzA = 1.62;
constexpr double kLossAt1kHzC = 0.04;

// Time weighting per 100-sample piece (1.5625 ms): an exponential average
// of time constant tau gets 1 - exp(-1.5625 ms / tau); the first tau
// (in pieces) is a plain mean so that the reading starts at once.
struct TimeConstant {
  double startPieces;
  double coefficient;
};
constexpr TimeConstant kTimeConstant[3] = {
    {22.0, 0.04366102951833084},     // impulse, 35 ms
    {80.0, 0.012422199506118559},    // fast, 125 ms
    {640.0, 0.0015612799324096205},  // slow, 1 s
};
// Held peak decays 3 dB per second: 10^(-0.3 / 640) per piece.
constexpr double kPeakDecay = 0.9989212455120734;

constexpr int kRingMask = 31;
constexpr int kCentreDelay = 5;

}  // namespace

SoundLevelMeter::SoundLevelMeter() {
  UpdateEffectiveOffset();
  Reset();
}

void SoundLevelMeter::Reset() {
  std::fill(std::begin(hp_), std::end(hp_), int64_t{0});
  ring_.fill(0);
  ringPos_ = 0;
  partialCount_ = 0;
  ClearAverages();
}

void SoundLevelMeter::ClearAverages() {
  blockCount_ = 0.0;
  blockSum_ = 0.0;
  average_ = 0.0;
  heldPeak_ = 0.0;
}

void SoundLevelMeter::UpdateEffectiveOffset() {
  effectiveOffsetDb_ = offsetDb_;
  if (weighting_ == kWeightingA) effectiveOffsetDb_ += kLossAt1kHzA;
  if (weighting_ == kWeightingC) effectiveOffsetDb_ += kLossAt1kHzC;
}

void SoundLevelMeter::SetWeighting(int weighting) {
  weighting_ = std::clamp(weighting, 0, 2);
  UpdateEffectiveOffset();
  ClearAverages();
}

void SoundLevelMeter::SetTimeMode(int timeMode) {
  timeMode_ = std::clamp(timeMode, 0, 2);
  ClearAverages();
}

void SoundLevelMeter::SetOffset(double offsetDb) {
  offsetDb_ = offsetDb;
  UpdateEffectiveOffset();
}

void SoundLevelMeter::Process(const int16_t* samples, int count) {
  const measure::ScopedFlushToZero flush;
  while (count > 0) {
    if (partialCount_ == 0 && count >= kPieceSamples) {
      ProcessPiece(samples);
      samples += kPieceSamples;
      count -= kPieceSamples;
      continue;
    }
    const int n = std::min(count, kPieceSamples - partialCount_);
    std::copy(samples, samples + n, partial_.begin() + partialCount_);
    partialCount_ += n;
    samples += n;
    count -= n;
    if (partialCount_ == kPieceSamples) {
      partialCount_ = 0;
      ProcessPiece(partial_.data());
    }
  }
}

void SoundLevelMeter::ProcessPiece(const int16_t* x) {
  int64_t sum = 0;
  for (int n = 0; n < kPieceSamples; ++n) {
    int64_t y = x[n];
    if (weighting_ != kWeightingFlat) {
      int64_t t = x[n];
      const int32_t* coef = weighting_ == kWeightingA ? kHighPassA : kHighPassC;
      const int stages = weighting_ == kWeightingA ? 4 : 2;
      for (int s = 0; s < stages; ++s) {
        t -= hp_[s] >> 16;
        hp_[s] += coef[s] * t;
      }
      ringPos_ = (ringPos_ + 1) & kRingMask;
      ring_[ringPos_] = static_cast<int32_t>(t);
      const int centre = (ringPos_ - kCentreDelay) & kRingMask;
      int64_t acc = int64_t{kLowPass[0]} * ring_[centre];
      for (int d = 1; d <= 5; ++d) {
        acc += int64_t{kLowPass[d]} *
               (int64_t{ring_[(centre - d) & kRingMask]} + ring_[(centre + d) & kRingMask]);
      }
      y = acc >> 16;
    }
    sum += y * y;
  }
  const double e = static_cast<double>(sum) * (1.0 / kPieceSamples);
  const TimeConstant& tc = kTimeConstant[timeMode_];
  blockCount_ += 1.0;
  blockSum_ += e;
  if (blockCount_ < tc.startPieces) {
    average_ = blockSum_ / blockCount_;
  } else {
    average_ += (e - average_) * tc.coefficient;
  }
  if (timeMode_ == kImpulse) heldPeak_ = std::max(average_, heldPeak_ * kPeakDecay);
}

double SoundLevelMeter::GetLevel() const {
  const double ms = timeMode_ == kImpulse ? heldPeak_ : average_;
  if (!(ms > 0.0)) return 0.0;
  return 10.0 * std::log10(ms) + effectiveOffsetDb_;
}

}  // namespace apps::spekta
