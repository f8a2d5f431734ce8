// The sound level meter as of commit af70f83 (scalar), frozen: oracle of the bit-identity tests.
#include "measure/reference/slm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace measure::reference {

namespace {

constexpr float kFir0 = 0.45770058f;
constexpr float kFir1 = 0.19736816f;
constexpr float kFir2 = 0.04773581f;
constexpr float kFir3 = 0.02053255f;
constexpr float kFir4 = 0.0023292601f;
constexpr float kFir5 = 0.0031839299f;

constexpr float kImpulseRise = 0.2485f;     // 35 ms
constexpr float kImpulseDecay = 0.9930925f;  // per block, about 3 dB/s
constexpr float kFastWeight = 0.07688f;     // 125 ms
constexpr float kSlowWeight = 0.00995f;     // 1 s

constexpr int kImpulseStartBlocks = 4;
constexpr int kFastStartBlocks = 13;
constexpr int kSlowStartBlocks = 100;
constexpr int kMinimaStartBlocks = 100;
constexpr int kPeakIgnoredBlocks = 10;

// Hop between band-filter outputs at each stage; RunBandFilter consumes this many ring samples per
// output.
constexpr std::array<int, SLM::kStages> kBandHop = {6, 6, 6, 6, 6, 6, 4, 2, 1};

constexpr double kTiny = 1e-20;
constexpr float kMinStart = 1.0e30f;   // internal minima before they start
constexpr float kWordFloor = 1.0e38f;  // interval-Leq minimum word before the first result

float OnePoleCoefficient(double exponent) {
  return static_cast<float>(1.0 - std::exp(-exponent));
}

}  // namespace

SLM::SLM() {
  m1_ = OnePoleCoefficient(0.0020224002710125);   // 20.6 Hz
  m2_ = OnePoleCoefficient(0.01057342277611875);  // 107.7 Hz
  m3_ = OnePoleCoefficient(0.07244316310583125);  // 737.9 Hz

  // The taps are a sinc low-pass with cutoff kCutoff rad per sample under a squared cosine window
  // that reaches zero at k = 60, shifted to kCentre rad per sample. The real taps act as an even
  // filter and the imaginary taps as an odd filter.
  constexpr double kCutoff = 0.29295496306336394;
  constexpr double kCentre = 0.833037470854797;
  double weightSum = 0.0;
  for (int k = 1; k <= kBandTaps; ++k) {
    const double sinc = std::sin(kCutoff * k) / (kCutoff * k);
    const double hann = std::cos(std::numbers::pi * k / 120.0);
    const double w = sinc * hann * hann;
    tapRe_[k] = static_cast<float>(w * std::cos(kCentre * k));
    tapIm_[k] = static_cast<float>(w * std::sin(kCentre * k));
    weightSum += w;
  }
  bandNorm_ = static_cast<float>(0.7071 + 1.4142 * weightSum);
  Reset();
}

// Clears accumulators and result words but leaves s1_..s4_, fir_, previous_ and rings_, so the
// weighting filters keep their history across a Reset. Minima start at kMinStart, so the first
// std::min takes the live level.
void SLM::Reset() {
  clip_ = false;
  n10_ = 0;
  n100_ = 0;
  results_ = 0;
  runSum_ = {};
  intervalSum_ = {};
  peak_ = {};
  peakMax_ = {};
  impulse_ = {};
  impulseRise_ = {};
  fast_ = {};
  slow_ = {};
  max_ = {};
  for (auto& m : min_) m.fill(kMinStart);
  bandPower_ = {};
  bandFast_ = {};
  bandSlow_ = {};
  bandRun_ = {};
  bandInterval_ = {};
  doseSum_ = 0.0;
  std::memset(&result_[kWordFlags], 0, sizeof(float));
  for (int set : {kWordA, kWordC, kWordZ}) {
    // The four minimum words get kWordFloor and the interval maximum gets −kWordFloor, so the
    // first TakeResult replaces all of them.
    for (int i = kImpulseMin; i <= kLeqIntervalMin; ++i) result_[set + i] = kWordFloor;
    result_[set + kLeqIntervalMax] = -kWordFloor;
  }
}

// Every setter ends in Reset, so nothing accumulated under the old setting survives.
void SLM::SetOffset(float offsetDb) {
  offsetDb_ = offsetDb;
  Reset();
}

void SLM::SetCriterion(float criterionDb) {
  criterionDb_ = criterionDb;
  Reset();
}

void SLM::SetThreshold(float thresholdDb) {
  thresholdDb_ = thresholdDb;
  Reset();
}

void SLM::SetExchangeRate(int exchangeRateDb) {
  exchangeRateDb_ = exchangeRateDb;
  Reset();
}

// Byte 0 of the flags word is 1 after a clip since Reset; TakeResult writes it with memcpy.
bool SLM::ClipFlag(const float* result) {
  unsigned char bytes[sizeof(float)];
  std::memcpy(bytes, &result[kWordFlags], sizeof bytes);
  return bytes[0] != 0;
}

double SLM::BandCentreHz(int stage) { return 8485.25 / static_cast<double>(1 << stage); }

bool SLM::RunBandFilter(int stage, int hop, float& power) {
  CBuf& ring = rings_[stage];
  // Each output needs kBandSpan = 119 samples starting at reader 1, and at most one block is used
  // per call; 640 samples at stage 0 give (640 − 119) / 6 = 86 outputs.
  const int outputs = std::min(ring.Available(1) - kBandSpan, kBlockSamples) / hop;
  // Too few samples leaves power untouched, so bandPower_ keeps the stage's previous value.
  if (outputs <= 0) return false;
  const float invNorm = 1.0f / bandNorm_;
  float sum = 0.0f;
  for (int j = 0; j < outputs; ++j) {
    const float* x = ring.ReadPointer(1) + kBandTaps;  // centre sample
    float re = x[0];
    float im = 0.0f;
    for (int k = 1; k <= kBandAppliedTaps; ++k) {
      re += tapRe_[k] * (x[-k] + x[k]);
      im += tapIm_[k] * (x[k] - x[-k]);
    }
    re *= invNorm;
    im *= invNorm;
    sum += re * re + im * im;
    ring.Consume(1, hop);
  }
  power = sum / static_cast<float>(outputs);
  return true;
}

uint8_t SLM::ProcessBlock(const float* samples) {
  uint8_t flags = 0;

  // Every stage decimates into the next before any band filter runs, so each band filter sees this
  // block's samples.
  rings_[0].Push(samples, kBlockSamples);
  for (int s = 0; s + 1 < kStages; ++s) rings_[s].DecimateInto(rings_[s + 1]);
  for (int s = 0; s < kStages; ++s) {
    if (RunBandFilter(s, kBandHop[s], bandPower_[s]) && s == kStages - 1) flags |= kFlagLowBand;
  }

  std::array<float, kNets> peak = peak_;
  std::array<float, kNets> blockSum{};
  for (int i = 0; i < kBlockSamples; ++i) {
    const float x = samples[i];
    if (x > 0.99f || x < -0.99f) {
      clip_ = true;
      flags |= kFlagClip;
    }
    // Two one-pole high-passes (x minus its smoothed copy) with m1_, then an 11-tap symmetric FIR
    // on a 32-entry ring, delayed five samples, then high-passes with m2_ and m3_. c is the FIR
    // output and a the last section's output.
    const float h1 = x - s1_;
    s1_ += m1_ * h1;
    const float h2 = h1 - s2_;
    s2_ += m1_ * h2;
    fir_[firPos_] = h2;
    auto d = [this](int k) { return fir_[(firPos_ - k) & 31]; };
    const float c = kFir0 * d(5) + kFir1 * (d(4) + d(6)) + kFir2 * (d(3) + d(7)) +
                    kFir3 * (d(2) + d(8)) + kFir4 * (d(1) + d(9)) + kFir5 * (d(0) + d(10));
    firPos_ = (firPos_ + 1) & 31;
    const float h3 = c - s3_;
    s3_ += m2_ * h3;
    const float a = h3 - s4_;
    s4_ += m3_ * a;

    const float y[kNets] = {a, c, x};
    for (int n = 0; n < kNets; ++n) {
      // Previous sample squared plus the square of half the difference across it, so the peak
      // refers to y[n-1].
      const float diff = y[n] - previous_[n][1];
      const float p = diff * diff * 0.25f + previous_[n][0] * previous_[n][0];
      if (p > peak[n]) peak[n] = p;
      previous_[n][1] = previous_[n][0];
      previous_[n][0] = y[n];
      blockSum[n] += y[n] * y[n];
    }
  }
  // Peaks are kept only once n10_ exceeds 10 before its increment, so the first 11 blocks after
  // Reset never set peak_.
  if (n10_ > kPeakIgnoredBlocks) peak_ = peak;

  ++n10_;
  ++n100_;
  std::array<float, kNets> q{};
  for (int n = 0; n < kNets; ++n) {
    // 0.0015625 is 1/640, so q is the block's mean square.
    q[n] = blockSum[n] * 0.0015625f;
    runSum_[n] += q[n];
    intervalSum_[n] += q[n];
  }
  for (int s = 0; s < kStages; ++s) {
    bandRun_[s] += bandPower_[s];
    bandInterval_[s] += bandPower_[s];
  }

  // Before its start block a weighting follows the running mean since Reset: Fast equals
  // runSum_/n10_ for blocks 1..12, then smooths exponentially from block 13, when kFlagFast is
  // also set.
  for (int n = 0; n < kNets; ++n) {
    const float mean = static_cast<float>(runSum_[n] / n10_);
    if (n10_ >= kImpulseStartBlocks) {
      const float decayed = impulse_[n] * kImpulseDecay;
      impulseRise_[n] += (q[n] - impulseRise_[n]) * kImpulseRise;
      impulse_[n] = std::max(decayed, impulseRise_[n]);
      flags |= kFlagImpulse;
    } else {
      impulse_[n] = impulseRise_[n] = mean;
    }
    if (n10_ >= kFastStartBlocks) {
      fast_[n] += (q[n] - fast_[n]) * kFastWeight;
      flags |= kFlagFast;
    } else {
      fast_[n] = mean;
    }
    if (n10_ >= kSlowStartBlocks) {
      slow_[n] += (q[n] - slow_[n]) * kSlowWeight;
      flags |= kFlagSlow;
    } else {
      slow_[n] = mean;
    }
  }
  for (int s = 0; s < kStages; ++s) {
    bandFast_[s] += (bandPower_[s] - bandFast_[s]) * kFastWeight;
    bandSlow_[s] += (bandPower_[s] - bandSlow_[s]) * kSlowWeight;
  }

  for (int n = 0; n < kNets; ++n) {
    const float now[kTws] = {impulse_[n], fast_[n], slow_[n]};
    for (int t = 0; t < kTws; ++t) {
      max_[n][t] = std::max(max_[n][t], now[t]);
      // Minima wait 100 blocks, so start-up values cannot set them; maxima count from block 1.
      if (n10_ >= kMinimaStartBlocks) min_[n][t] = std::min(min_[n][t], now[t]);
    }
  }
  return flags;
}

// Callers add kTiny, so a zero mean square gives 10·log10(1e-20) = −200 dB plus offset instead of
// minus infinity.
float SLM::Level(double meanSquare, float correctionDb) const {
  return static_cast<float>(10.0 * std::log10(meanSquare)) + offsetDb_ + correctionDb;
}

// Interval words divide by n100_ and since-Reset words by n10_. Afterwards intervalSum_,
// bandInterval_, peak_ and n100_ start over.
void SLM::TakeResult(float* dest) {
  constexpr int kSetWord[kNets] = {kWordA, kWordC, kWordZ};
  constexpr float kCorrection[kNets] = {kCorrectionA, kCorrectionC, 0.0f};

  for (int s = 0; s < kStages; ++s) {
    result_[kWordOctaveLeq + s] = Level((bandRun_[s] + kTiny) / n10_, 0.0f);
    result_[kWordOctaveLeqInterval + s] = Level(bandInterval_[s] / n100_ + kTiny, 0.0f);
    bandInterval_[s] = 0.0;
  }

  for (int n = 0; n < kNets; ++n) {
    float* set = &result_[kSetWord[n]];
    const float corr = kCorrection[n];
    set[kLeq] = Level(runSum_[n] / n10_ + kTiny, corr);
    set[kLeqInterval] = Level(intervalSum_[n] / n100_ + kTiny, corr);
    if (set[kLeqInterval] > set[kLeqIntervalMax]) set[kLeqIntervalMax] = set[kLeqInterval];
    if (set[kLeqInterval] < set[kLeqIntervalMin]) set[kLeqIntervalMin] = set[kLeqInterval];
    intervalSum_[n] = 0.0;

    // peakMax_ takes the interval peak before peak_ is zeroed, so kPeak covers every interval
    // since Reset.
    peakMax_[n] = std::max(peakMax_[n], peak_[n]);
    set[kPeak] = Level(peakMax_[n] + kTiny, corr);
    set[kPeakInterval] = Level(peak_[n] + kTiny, corr);
    peak_[n] = 0.0f;

    set[kImpulse] = Level(impulse_[n] + kTiny, corr);
    set[kFast] = Level(fast_[n] + kTiny, corr);
    set[kSlow] = Level(slow_[n] + kTiny, corr);
    set[kImpulseMax] = Level(max_[n][kTwImpulse] + kTiny, corr);
    set[kFastMax] = Level(max_[n][kTwFast] + kTiny, corr);
    set[kSlowMax] = Level(max_[n][kTwSlow] + kTiny, corr);
    set[kImpulseMin] = Level(min_[n][kTwImpulse] + kTiny, corr);
    set[kFastMin] = Level(min_[n][kTwFast] + kTiny, corr);
    set[kSlowMin] = Level(min_[n][kTwSlow] + kTiny, corr);
  }
  n100_ = 0;

  for (int s = 0; s < kStages; ++s) {
    result_[kWordOctaveFast + s] = Level(bandFast_[s] + kTiny, 0.0f);
    result_[kWordOctaveSlow + s] = Level(bandSlow_[s] + kTiny, 0.0f);
  }

  ++results_;
  // Exchange rates of 4 and 5 dB select their own q; any other value uses 10.
  const double q = exchangeRateDb_ == 4 ? 13.288 : exchangeRateDb_ == 5 ? 16.61 : 10.0;
  const float shortLeqA = result_[kWordA + kLeqInterval];
  // Only intervals at or above the threshold add to doseSum_, but results_ counts all of them. One
  // result at 90 dB with q = 16.61 gives lavg = 90 and projected = 100·10^(5/16.61) ≈ 200 %.
  if (shortLeqA >= thresholdDb_) doseSum_ += std::pow(10.0, shortLeqA / q);
  const double lavg = q * std::log10((doseSum_ + kTiny) / results_);
  // Blocks last 10 ms, so n10_ × 0.01 s is the time since Reset.
  const double hours = n10_ * 0.01 / 3600.0;
  const double projected = 100.0 * std::pow(10.0, (lavg - criterionDb_) / q);
  result_[kWordLavg] = static_cast<float>(lavg);
  result_[kWordExposure] =
      static_cast<float>(hours * std::pow(10.0, (result_[kWordA + kLeq] - 94.0) / 10.0));
  result_[kWordProjectedDose] = static_cast<float>(projected);
  // Dose is hours / 8 of the projected dose: 2 h at 200 % gives 50 %.
  result_[kWordDose] = static_cast<float>(hours * projected * 0.125);

  unsigned char flagBytes[sizeof(float)] = {static_cast<unsigned char>(clip_ ? 1 : 0), 0, 0, 0};
  std::memcpy(&result_[kWordFlags], flagBytes, sizeof flagBytes);
  std::memcpy(dest, result_.data(), sizeof(float) * kResultWords);
}

}  // namespace measure::reference
