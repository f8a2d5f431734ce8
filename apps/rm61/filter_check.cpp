// Stepped-sine measurement of the bands against the class 1 limits.
#include "apps/rm61/filter_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "apps/rm61/band_design.h"
#include "apps/rm61/band_engine.h"

namespace apps::rm61 {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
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

double MaskFrequencyRatio(double x, int bandsPerOctave) {
  const double scale = (std::exp2(1.0 / (2.0 * bandsPerOctave)) - 1.0) / (std::sqrt(2.0) - 1.0);
  return 1.0 + scale * (std::exp2(x) - 1.0);
}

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
