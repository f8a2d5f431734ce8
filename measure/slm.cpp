// SLM: weighting networks, peak estimate, time weightings, octave chain and
// dose of the sound level meter.
#include "measure/slm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "measure/denormals.h"

namespace measure {

namespace {

// 11-tap symmetric low-pass of the C network (unit gain at 0 Hz, 5 samples
// delay): centre tap first, then the taps at +-1 .. +-5.
constexpr float kFir0 = 0.45770058f;
constexpr float kFir1 = 0.19736816f;
constexpr float kFir2 = 0.04773581f;
constexpr float kFir3 = 0.02053255f;
constexpr float kFir4 = 0.0023292601f;
constexpr float kFir5 = 0.0031839299f;

// Per-block time-weighting constants at 100 blocks per second.
constexpr float kImpulseRise = 0.2485f;     // 35 ms
constexpr float kImpulseDecay = 0.9930925f;  // per block, about 3 dB/s
constexpr float kFastWeight = 0.07688f;     // 125 ms
constexpr float kSlowWeight = 0.00995f;     // 1 s

// The time weightings rise from rest after a Reset. Blocks from which each
// is reported as running (its flag), and from which its minimum is taken:
// by then a steady level has risen to within 0.005 dB of its value, so the
// rise itself never becomes a minimum (Slow needs 7 s for that).
constexpr int64_t kImpulseStartBlocks = 4;
constexpr int64_t kFastStartBlocks = 13;
constexpr int64_t kSlowStartBlocks = 100;
constexpr int64_t kMinimaStartBlocks[3] = {100, 100, 700};  // Impulse, Fast, Slow

// Band filter hop, in input samples of the stage, per stage 0..8.
constexpr std::array<int, SLM::kStages> kBandHop = {6, 6, 6, 6, 6, 6, 4, 2, 1};

constexpr double kTiny = 1e-20;
constexpr float kMinStart = 1.0e30f;   // internal minima before they start
constexpr float kWordFloor = 1.0e38f;  // interval-Leq minimum word before the first result

float OnePoleCoefficient(double exponent) {
  return static_cast<float>(1.0 - std::exp(-exponent));
}

}  // namespace

SLM::SLM() {
  // One-pole high-pass stages: 1 - exp(-2 pi f / 64000).
  m1_ = OnePoleCoefficient(0.0020224002710125);   // 20.6 Hz
  m2_ = OnePoleCoefficient(0.01057342277611875);  // 107.7 Hz
  m3_ = OnePoleCoefficient(0.07244316310583125);  // 737.9 Hz

  // Band filter: a Hann-windowed ideal low-pass of half-width 2984 Hz at
  // 64 kHz (0.29295 rad), shifted to 8485.25 Hz (0.83304 rad) as a complex
  // (analytic) filter. The normaliser makes a sine at the centre read its
  // mean square.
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

void SLM::Reset() {
  ResetKeepingTimeWeightings();
  sinceRest_ = 0;
  impulse_ = {};
  impulseRise_ = {};
  fast_ = {};
  slow_ = {};
  bandFast_ = {};
  bandSlow_ = {};
}

void SLM::ResetKeepingTimeWeightings() {
  clip_ = false;
  n10_ = 0;
  n100_ = 0;
  results_ = 0;
  runSum_ = {};
  intervalSum_ = {};
  peak_ = {};
  peakMax_ = {};
  max_ = {};
  for (auto& m : min_) m.fill(kMinStart);
  bandPower_ = {};
  bandRun_ = {};
  bandInterval_ = {};
  doseSum_ = 0.0;
  std::memset(&result_[kWordFlags], 0, sizeof(float));
  for (int set : {kWordA, kWordC, kWordZ}) {
    for (int i = kImpulseMin; i <= kLeqIntervalMin; ++i) result_[set + i] = kWordFloor;
    // The interval-Leq maximum starts below any level, so that the first
    // result replaces it even when levels read below 0 dB.
    result_[set + kLeqIntervalMax] = -kWordFloor;
  }
}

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
  exchangeRateDb_ = exchangeRateDb == 4 || exchangeRateDb == 5 ? exchangeRateDb : 3;
  Reset();
}

bool SLM::ClipFlag(const float* result) {
  unsigned char bytes[sizeof(float)];
  std::memcpy(bytes, &result[kWordFlags], sizeof bytes);
  return bytes[0] != 0;
}

double SLM::BandCentreHz(int stage) { return 8485.25 / static_cast<double>(1 << stage); }

bool SLM::RunBandFilter(int stage, int hop, float& power) {
  CBuf& ring = rings_[stage];
  // Everything available is filtered. Holding back to one block per call
  // would let the 8 kHz stage (640 new samples, hop 6: at most 636 read)
  // fall behind until its ring overflowed and dropped input.
  const int outputs = (ring.Available(1) - kBandSpan) / hop;
  if (outputs <= 0) return false;
  const float invNorm = 1.0f / bandNorm_;
  float sum = 0.0f;
  int j = 0;
#if defined(__GNUC__) && !defined(__clang__)
  // Four outputs at once, one per vector lane (hop samples apart): each lane
  // does the scalar arithmetic below in the same order, and the powers are
  // added to the sum in output order, so the result is identical to the
  // last bit. A group reads at most 3 hops + 119 samples on, inside the
  // ring's mirror.
  typedef float V4 __attribute__((vector_size(16)));
  for (; j + 4 <= outputs; j += 4) {
    const float* x = ring.ReadPointer(1) + kBandTaps;  // centre of the group's first output
    const float* x1 = x + hop;
    const float* x2 = x + 2 * hop;
    const float* x3 = x + 3 * hop;
    V4 re = {x[0], x1[0], x2[0], x3[0]};
    V4 im = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 1; k <= kBandAppliedTaps; ++k) {
      const V4 before = {x[-k], x1[-k], x2[-k], x3[-k]};
      const V4 after = {x[k], x1[k], x2[k], x3[k]};
      re += tapRe_[k] * (before + after);
      im += tapIm_[k] * (after - before);
    }
    re *= invNorm;
    im *= invNorm;
    const V4 p = re * re + im * im;
    sum += p[0];
    sum += p[1];
    sum += p[2];
    sum += p[3];
    ring.Consume(1, 4 * hop);
  }
#endif
  for (; j < outputs; ++j) {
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
  const ScopedFlushToZero flush;
  uint8_t flags = 0;

  // Octave chain: stage s holds the signal at 64000 / 2^s samples per second.
  if (octaveBands_) {
    rings_[0].Push(samples, kBlockSamples);
    for (int s = 0; s + 1 < kStages; ++s) rings_[s].DecimateInto(rings_[s + 1]);
    for (int s = 0; s < kStages; ++s) {
      // A stage without output keeps its previous block band power.
      if (RunBandFilter(s, kBandHop[s], bandPower_[s]) && s == kStages - 1) flags |= kFlagLowBand;
    }
  }

  // Weighting networks, in passes over the block: the recursive stages run
  // sample by sample, the FIR (no recursion) over the whole block at once,
  // which the compiler vectorises. Every value is computed exactly as in a
  // single sample-by-sample pass.
  // States in locals: the compiler need not assume the sample pointer
  // aliases them.
  float* line = firLine_.data() + kFirHistory;
  float s1 = s1_, s2 = s2_, s3 = s3_, s4 = s4_;
  const float m1 = m1_, m2 = m2_, m3 = m3_;
  bool clip = false;
  for (int i = 0; i < kBlockSamples; ++i) {
    const float x = samples[i];
    clip |= x > 0.99f || x < -0.99f;
    const float h1 = x - s1;
    s1 += m1 * h1;
    const float h2 = h1 - s2;
    s2 += m1 * h2;
    line[i] = h2;
  }
  if (clip) {
    clip_ = true;
    flags |= kFlagClip;
  }
  for (int i = 0; i < kBlockSamples; ++i) {
    // d(k): the FIR input k samples before sample i.
    const float* d = line + i;
    cBlock_[i] = kFir0 * d[-5] + kFir1 * (d[-4] + d[-6]) + kFir2 * (d[-3] + d[-7]) + kFir3 * (d[-2] + d[-8]) +
                 kFir4 * (d[-1] + d[-9]) + kFir5 * (d[0] + d[-10]);
  }
  std::copy(firLine_.end() - kFirHistory, firLine_.end(), firLine_.begin());
  for (int i = 0; i < kBlockSamples; ++i) {
    const float h3 = cBlock_[i] - s3;
    s3 += m2 * h3;
    const float a = h3 - s4;
    s4 += m3 * a;
    aBlock_[i] = a;
  }
  s1_ = s1;
  s2_ = s2;
  s3_ = s3;
  s4_ = s4;

  std::array<float, kNets> peak = peak_;
  std::array<float, kNets> blockSum{};
  const float* outputs[kNets] = {aBlock_.data(), cBlock_.data(), samples};
  for (int n = 0; n < kNets; ++n) {
    const float* y = outputs[n];
    float p1 = previous_[n][0];  // y[i-1]
    float p2 = previous_[n][1];  // y[i-2]
    float held = peak[n];
    float sum = 0.0f;
    for (int i = 0; i < kBlockSamples; ++i) {
      // Quadrature estimate of the squared envelope from three samples; the
      // interval peak holds the largest. (Moving the held value only half
      // way towards a larger estimate read single peaks up to 3 dB low and
      // pink noise's LZpk 0.3 .. 0.9 dB low: see docs/slm-accuracy.md.)
      const float diff = y[i] - p2;
      const float p = diff * diff * 0.25f + p1 * p1;
      held = std::max(held, p);
      p2 = p1;
      p1 = y[i];
      sum += y[i] * y[i];
    }
    previous_[n][0] = p1;
    previous_[n][1] = p2;
    peak[n] = held;
    blockSum[n] = sum;
  }
  // Every peak counts from the first block: the networks run on across a
  // Reset, and after construction they start from rest like the signal.
  peak_ = peak;

  ++n10_;
  ++n100_;
  if (sinceRest_ < kMinimaStartBlocks[kTwSlow]) ++sinceRest_;
  std::array<float, kNets> q{};
  for (int n = 0; n < kNets; ++n) {
    q[n] = blockSum[n] * 0.0015625f;
    runSum_[n] += q[n];
    intervalSum_[n] += q[n];
  }
  for (int s = 0; s < kStages; ++s) {
    bandRun_[s] += bandPower_[s];
    bandInterval_[s] += bandPower_[s];
  }

  // Exponential time weightings, from rest after a Reset: a level read in
  // the first blocks is what the weighting gives for the signal so far, so
  // a short event reads the same at any time and no start-up value inflates
  // a maximum.
  for (int n = 0; n < kNets; ++n) {
    const float decayed = impulse_[n] * kImpulseDecay;
    impulseRise_[n] += (q[n] - impulseRise_[n]) * kImpulseRise;
    impulse_[n] = std::max(decayed, impulseRise_[n]);
    fast_[n] += (q[n] - fast_[n]) * kFastWeight;
    slow_[n] += (q[n] - slow_[n]) * kSlowWeight;
  }
  if (sinceRest_ >= kImpulseStartBlocks) flags |= kFlagImpulse;
  if (sinceRest_ >= kFastStartBlocks) flags |= kFlagFast;
  if (sinceRest_ >= kSlowStartBlocks) flags |= kFlagSlow;
  for (int s = 0; s < kStages; ++s) {
    bandFast_[s] += (bandPower_[s] - bandFast_[s]) * kFastWeight;
    bandSlow_[s] += (bandPower_[s] - bandSlow_[s]) * kSlowWeight;
  }

  for (int n = 0; n < kNets; ++n) {
    const float now[kTws] = {impulse_[n], fast_[n], slow_[n]};
    for (int t = 0; t < kTws; ++t) {
      max_[n][t] = std::max(max_[n][t], now[t]);
      if (sinceRest_ >= kMinimaStartBlocks[t]) min_[n][t] = std::min(min_[n][t], now[t]);
    }
  }
  return flags;
}

void SLM::StretchRunForTest(int64_t blocks) {
  if (n10_ <= 0 || blocks <= 0) return;
  const double scale = static_cast<double>(blocks) / static_cast<double>(n10_);
  for (auto& sum : runSum_) sum *= scale;
  for (auto& sum : bandRun_) sum *= scale;
  doseSum_ *= scale;
  results_ = static_cast<int64_t>(std::llround(static_cast<double>(results_) * scale));
  n10_ = blocks;
}

float SLM::Level(double meanSquare, float correctionDb) const {
  return static_cast<float>(10.0 * std::log10(meanSquare)) + offsetDb_ + correctionDb;
}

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

  // Dose: each result's short Leq at or above the threshold adds 10^(L/q);
  // q turns the exchange rate into a level-to-power exponent.
  ++results_;
  const double q = exchangeRateDb_ == 4 ? 13.288 : exchangeRateDb_ == 5 ? 16.61 : 10.0;
  const float shortLeqA = result_[kWordA + kLeqInterval];
  if (shortLeqA >= thresholdDb_) doseSum_ += std::pow(10.0, shortLeqA / q);
  const double lavg = q * std::log10((doseSum_ + kTiny) / results_);
  const double hours = n10_ * 0.01 / 3600.0;
  const double projected = 100.0 * std::pow(10.0, (lavg - criterionDb_) / q);
  result_[kWordLavg] = static_cast<float>(lavg);
  result_[kWordExposure] =
      static_cast<float>(hours * std::pow(10.0, (result_[kWordA + kLeq] - 94.0) / 10.0));
  result_[kWordProjectedDose] = static_cast<float>(projected);
  result_[kWordDose] = static_cast<float>(hours * projected * 0.125);

  unsigned char flagBytes[sizeof(float)] = {static_cast<unsigned char>(clip_ ? 1 : 0), 0, 0, 0};
  std::memcpy(&result_[kWordFlags], flagBytes, sizeof flagBytes);
  // Copied as bytes: word 0 is flags, not a number.
  std::memcpy(dest, result_.data(), sizeof(float) * kResultWords);
}

}  // namespace measure
