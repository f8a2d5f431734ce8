// A sweep measurement from recordings whose truth the test makes: two
// sweeps from a player whose clock drifts, heard through a delayed,
// distorting path on channel 1 and electrically on channel 2.
#include "measure/sweep_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measure/roomir.h"

namespace {

using namespace measure;
constexpr double kRate = 64000.0;

struct Recording {
  std::vector<float> ch1, ch2;
  size_t playStart = 6400;
};

// The player starts at playStart and its output arrives latencyS later; its
// clock runs (1 + ppm 1e-6) fast. Channel 1 hears it delayFrames later,
// through gain and x + a2 x^2 + a3 x^3.
Recording Record(const SweepPlan& plan, double ppm, double latencyS, double delayFrames, double gain, double a2,
                 double a3) {
  const ExpSweep sweep(plan.sweep);
  const double amplitude = std::pow(10.0, plan.levelDbfs / 20.0);
  const double scale = 1.0 + ppm * 1e-6;
  Recording r;
  const size_t n = r.playStart + static_cast<size_t>((latencyS + plan.PeriodS() * plan.sweeps + 0.2) * kRate);
  r.ch1.assign(n, 0.0f);
  r.ch2.assign(n, 0.0f);
  const double t0 = static_cast<double>(r.playStart) / kRate + latencyS;
  for (size_t i = 0; i < n; ++i) {
    double x1 = 0, x2 = 0;
    for (int k = 0; k < plan.sweeps; ++k) {
      const double p = k * plan.PeriodS();
      x2 += amplitude * sweep.At(scale * (static_cast<double>(i) / kRate - t0) - p);
      x1 += amplitude * sweep.At(scale * ((static_cast<double>(i) - delayFrames) / kRate - t0) - p);
    }
    r.ch2[i] = static_cast<float>(x2);
    r.ch1[i] = static_cast<float>(gain * (x1 + a2 * x1 * x1 + a3 * x1 * x1 * x1));
  }
  return r;
}

SweepPlan Plan(int sweeps) {
  SweepPlan plan;
  plan.sweep.startHz = 50.0;
  plan.sweep.endHz = 16000.0;
  plan.sweep.lengthS = 2.0;
  plan.levelDbfs = -6.0;
  plan.sweeps = sweeps;
  plan.tailS = 0.5;
  return plan;
}

TEST(SweepMeasurement, DriftIsMeasuredAndTakenOutAndTheDirectSoundFallsOnItsTime) {
  for (double ppm : {0.0, 35.0, -120.0}) {
    SCOPED_TRACE(ppm);
    const SweepPlan plan = Plan(2);
    const Recording rec = Record(plan, ppm, 0.0473, 640.0742, -0.3, 0.0, 0.0);
    const SweepResult r = AnalyzeSweepRecording(rec.ch1.data(), rec.ch2.data(), rec.ch1.size(), rec.playStart, plan, 0.4);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.referenced);
    EXPECT_NEAR(r.driftPpm, ppm, 1.0);
    EXPECT_NEAR(r.residualDriftPpm, 0.0, 0.3);
    EXPECT_NEAR(r.referenceGain, 1.0, 0.001);
    EXPECT_LT(r.referenceSpreadDb, -60.0) << r.referenceSpreadDb;
    const DirectSound direct = FindDirectSound(r.ir, kRate);
    ASSERT_TRUE(direct.found);
    EXPECT_NEAR(direct.arrivalS * kRate - static_cast<double>(r.timeZeroFrame), 640.0742, 0.1);
    EXPECT_LT(direct.value, 0.0);  // the inverted path
  }
}

TEST(SweepMeasurement, ABreakInThePlayingShowsInTheReference) {
  const SweepPlan plan = Plan(1);
  Recording rec = Record(plan, 0.0, 0.05, 100.0, 0.5, 0.0, 0.0);
  // 20 ms of the sweep lost in the middle, the rest of it 20 ms late.
  const size_t at = rec.playStart + static_cast<size_t>(1.2 * kRate), gap = static_cast<size_t>(0.02 * kRate);
  for (std::vector<float>* ch : {&rec.ch1, &rec.ch2}) {
    ch->insert(ch->begin() + static_cast<ptrdiff_t>(at), gap, 0.0f);
    ch->resize(ch->size() - gap);
  }
  const SweepResult r = AnalyzeSweepRecording(rec.ch1.data(), rec.ch2.data(), rec.ch1.size(), rec.playStart, plan, 0.2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.referenceSpreadDb, -40.0) << r.referenceSpreadDb;
}

TEST(SweepMeasurement, HarmonicsOfADistortingPathWithinAFewHundredthsOfADecibel) {
  const SweepPlan plan = Plan(1);
  const double a2 = 0.02, a3 = 0.06;
  const Recording rec = Record(plan, 10.0, 0.02, 100.0, 0.5, a2, a3);
  const SweepResult r = AnalyzeSweepRecording(rec.ch1.data(), rec.ch2.data(), rec.ch1.size(), rec.playStart, plan, 0.2);
  ASSERT_TRUE(r.ok) << r.error;
  const double a = std::pow(10.0, plan.levelDbfs / 20.0);
  const double fundamental = a + 0.75 * a3 * a * a * a;
  const double h2 = 20 * std::log10(a2 * a * a / 2 / fundamental), h3 = 20 * std::log10(a3 * a * a * a / 4 / fundamental);
  int checked = 0;
  for (const HarmonicPoint& p : r.harmonics.points) {
    if (p.frequencyHz < 100.0 || std::isnan(p.harmonicDb[1])) continue;
    EXPECT_NEAR(p.harmonicDb[0], h2, 0.1) << p.frequencyHz;
    EXPECT_NEAR(p.harmonicDb[1], h3, 0.1) << p.frequencyHz;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(SweepMeasurement, WithoutAReferenceTheSweepIsFoundInTheRecording) {
  const SweepPlan plan = Plan(1);
  const Recording rec = Record(plan, 0.0, 0.3, 200.0, 0.1, 0.0, 0.0);
  const SweepResult r = AnalyzeSweepRecording(rec.ch1.data(), nullptr, rec.ch1.size(), rec.playStart, plan, 0.3);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.referenced);
  const DirectSound direct = FindDirectSound(r.ir, kRate);
  ASSERT_TRUE(direct.found);
  EXPECT_NEAR(r.startFrame, static_cast<double>(rec.playStart) + 0.3 * kRate + 200.0, 1.0);
  EXPECT_NEAR(direct.arrivalS * kRate, static_cast<double>(r.timeZeroFrame), 0.01);
  EXPECT_GT(direct.value, 0.0);
  // The path's gain, 0.1, over the sweep's range.
  for (const ResponsePoint& p : FrequencyResponse(r.ir, kRate, direct.arrivalS, 0, 100.0, 12000.0)) {
    ASSERT_NEAR(p.magnitudeDb, -20.0, 0.02) << p.frequencyHz;
  }
  // A recording cut short is refused.
  const SweepResult cut = AnalyzeSweepRecording(rec.ch1.data(), nullptr, rec.ch1.size() / 2, rec.playStart, plan, 0.3);
  EXPECT_FALSE(cut.ok);
  EXPECT_FALSE(cut.error.empty());
}

}  // namespace
