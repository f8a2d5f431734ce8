// Stepped-sine measurement of the bands against the class 1 limits.
#include "apps/rm61/filter_check.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "apps/rm61/band_design.h"
#include "apps/rm61/band_engine.h"

namespace apps::rm61 {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// A sine of amplitude 0.5 has mean power 0.125, which CheckBand takes as an input level of about
// -9.03 dB.
constexpr double kAmplitude = 0.5;
constexpr double kHighestHz = 31000.0;  // a sine needs some room below 32 kHz

// Mean band power of a sine at frequencyHz after the band's stage settled.
double MeasureSine(int band, double frequencyHz) {
  const int stage = band / kBandsPerStage;
  const double stageRate = StageRateHz(stage);
  BandEngine engine(nullptr);
  engine.SetTwelfthOctave(band % kBandsPerStage >= kFirstTwelfth);
  // Settle: the decimators' delay down to this stage (37 samples at each
  // rate above it) and some 300 samples at the stage rate for the band
  // filter; then average over at least 400 stage samples.
  const double settleS = 0.05 + 2.0 * 37.0 * (std::ldexp(1.0, stage) - 1.0) / 64000.0 + 300.0 / stageRate;
  const double measureS = std::max(0.1, 400.0 / stageRate);
  const int settleChunks = static_cast<int>(std::ceil(settleS * 100.0));
  const int measureChunks = static_cast<int>(std::ceil(measureS * 100.0));
  // The phase is wrapped to one turn so the sine's argument stays small over long runs and keeps
  // its precision.
  const double step = 2.0 * std::numbers::pi * frequencyHz / 64000.0;
  double phase = 0.0;
  float chunk[BandEngine::kChunkSamples];
  double sum = 0.0;
  int counted = 0;
  for (int c = 0; c < settleChunks + measureChunks; ++c) {
    for (float& x : chunk) {
      x = static_cast<float>(kAmplitude * std::sin(phase));
      phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
    }
    engine.ProcessChunk(chunk, BandEngine::kChunkSamples);
    // Only chunks in which the stage had samples carry a fresh power.
    if (c >= settleChunks && engine.StageSamplesLastChunk(stage) > 0) {
      sum += engine.CurrentPower()[band] * engine.StageSamplesLastChunk(stage);
      counted += engine.StageSamplesLastChunk(stage);
    }
  }
  return counted > 0 ? sum / counted : 0.0;
}

}  // namespace

// The taps at n = 1, 3, …, 37 are 2/(nπ) with alternating sign, windowed by cos⁴(nπ/80). Each is
// rounded to float before use, as the engine holds it. wRad is in radians per sample at the rate
// being halved.
double HalfBandMagnitude(double wRad) {
  // As the engine applies it: centre 1, odd taps 1..33 (17 of the 19
  // designed), scaled by 1 / (1 + 2 * sum of all 19).
  double sum = 0.0;
  double response = 1.0;
  for (int k = 0; k <= 18; ++k) {
    const double n = 2.0 * k + 1.0;
    const double c = std::cos(n * std::numbers::pi / 80.0);
    const double tap = ((k % 2 == 0) ? 1.0 : -1.0) * 2.0 / (n * std::numbers::pi) * c * c * c * c;
    sum += tap;
    if (k < 17) response += 2.0 * static_cast<double>(static_cast<float>(tap)) * std::cos(n * wRad);
  }
  const double scale = static_cast<double>(static_cast<float>(1.0 / (1.0 + 2.0 * sum)));
  return std::fabs(response * scale);
}

// Evaluates gain·(1−z⁻²)³ / ((1 + c1·z⁻¹ + c2·z⁻²)(1 + d0·z⁻¹ + … + d3·z⁻⁴)) at z = e^{jw}. The
// triple zeros at z = ±1 make the magnitude 0 at w = 0 and w = π.
double StageFilterMagnitude(int k, double wRad) {
  const BandCoefficients& co = StageBandCoefficients()[k];
  const std::complex<double> z1 = std::polar(1.0, -wRad);  // z^-1
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = static_cast<double>(co.gain) * (1.0 - z2) * (1.0 - z2) * (1.0 - z2);
  const std::complex<double> first = 1.0 + static_cast<double>(co.c1) * z1 + static_cast<double>(co.c2) * z2;
  std::complex<double> second = 1.0;
  std::complex<double> zk = 1.0;
  for (int i = 0; i < 4; ++i) {
    zk *= z1;
    second += static_cast<double>(co.d[i]) * zk;
  }
  return std::abs(num / (first * second));
}

// Multiplies the response of each half-band stage ahead of the band's stage. After each halving, a
// frequency above a quarter of the rate is replaced by its alias below the new Nyquist limit; for
// example, 3/8 of a rate folds to 1/8 of it. A gain of exactly 0 gives infinite attenuation.
double EngineBandAttenuationDb(int band, double frequencyHz) {
  const int stage = band / kBandsPerStage;
  double f = frequencyHz;
  double gain = 1.0;
  for (int s = 0; s < stage; ++s) {
    const double rate = StageRateHz(s);
    gain *= HalfBandMagnitude(2.0 * std::numbers::pi * f / rate);
    if (f > rate / 4.0) f = rate / 2.0 - f;  // its alias at the halved rate
  }
  gain *= StageFilterMagnitude(band % kBandsPerStage, 2.0 * std::numbers::pi * f / StageRateHz(stage));
  return gain > 0.0 ? -20.0 * std::log10(gain) : kInf;
}

// The midpoint sum of |H|² over 0..π with 200000 steps gives the noise bandwidth in radians. The
// nominal width uses the same units: the band centre is π/2 shifted by BandOffsetOctaves, and the
// edges lie half a band width either side. A result of 0 dB means the two widths are equal.
double NoiseBandwidthRatioDb(int k) {
  // Power response integrated over 0..pi at the stage rate (midpoint rule).
  constexpr int kSteps = 200000;
  double sum = 0.0;
  for (int i = 0; i < kSteps; ++i) {
    const double w = (i + 0.5) * std::numbers::pi / kSteps;
    const double m = StageFilterMagnitude(k, w);
    sum += m * m;
  }
  const double noiseWidth = sum * std::numbers::pi / kSteps;
  const double centre = std::numbers::pi / 2.0 * std::exp2(BandOffsetOctaves(k));
  const double half = BandHalfWidthOctaves(k);
  const double nominalWidth = centre * (std::exp2(half) - std::exp2(-half));
  return 10.0 * std::log10(noiseWidth / nominalWidth);
}

// Each point gives the attenuation limits in dB at a scaled distance x from the band centre. kInf
// leaves the upper limit open.
const std::array<MaskPoint, 9>& ClassOneMask() {
  static const std::array<MaskPoint, 9> mask = {{
      {0.0, -0.3, 0.3},
      {1.0 / 8, -0.3, 0.4},
      {1.0 / 4, -0.3, 0.6},
      {3.0 / 8, -0.3, 1.3},
      {1.0 / 2, 2.0, 5.0},
      {1.0, 17.5, kInf},
      {2.0, 42.0, kInf},
      {3.0, 61.0, kInf},
      {4.0, 70.0, kInf},
  }};
  return mask;
}

// Stretches x so that x = 0 is the centre and x = 1/2 is the band edge 2^(1/(2·bandsPerOctave)).
// For octave bands, x = 1/2 gives √2 and x = 1 gives 2.
double MaskFrequencyRatio(double x, int bandsPerOctave) {
  const double scale = (std::exp2(1.0 / (2.0 * bandsPerOctave)) - 1.0) / (std::sqrt(2.0) - 1.0);
  return 1.0 + scale * (std::exp2(x) - 1.0);
}

// Points are listed with rising frequency: the 8 reciprocal ratios from x = 4 in to x = 1/8 below
// the centre, then the 9 ratios from the centre outward, 17 in all, with the centre only once.
// Points above kHighestHz are kept but marked unmeasured and do not affect pass. Zero measured
// power counts as infinite attenuation.
BandCheck CheckBand(int band, int bandsPerOctave) {
  BandCheck check;
  check.band = band;
  check.bandsPerOctave = bandsPerOctave;
  check.centreHz = BandCentreHz(band);
  const double inputDb = 10.0 * std::log10(kAmplitude * kAmplitude / 2.0);
  const auto& mask = ClassOneMask();
  std::vector<std::pair<double, const MaskPoint*>> ratios;
  for (int i = static_cast<int>(mask.size()) - 1; i >= 1; --i) {
    ratios.emplace_back(1.0 / MaskFrequencyRatio(mask[i].x, bandsPerOctave), &mask[i]);
  }
  for (const auto& m : mask) ratios.emplace_back(MaskFrequencyRatio(m.x, bandsPerOctave), &m);
  for (const auto& [ratio, limit] : ratios) {
    FilterPoint p;
    p.ratio = ratio;
    p.frequencyHz = check.centreHz * ratio;
    p.minDb = limit->minDb;
    p.maxDb = limit->maxDb;
    if (p.frequencyHz <= kHighestHz) {
      p.measured = true;
      const double power = MeasureSine(band, p.frequencyHz);
      p.attenuationDb = power > 0.0 ? inputDb - 10.0 * std::log10(power) : kInf;
      p.pass = p.attenuationDb >= p.minDb && p.attenuationDb <= p.maxDb;
      if (!p.pass) check.pass = false;
    }
    check.points.push_back(p);
  }
  return check;
}

}  // namespace apps::rm61
