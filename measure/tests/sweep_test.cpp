// Sweeps deconvolved into impulse responses against paths whose truth the
// test makes: a delay and gain, a polynomial distortion, a drifting clock.
#include "measure/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measure/roomir.h"

namespace {

using namespace measure;
constexpr double kRate = 64000.0;

SweepOptions ShortSweep() {
  SweepOptions o;
  o.startHz = 50.0;
  o.endHz = 16000.0;
  o.lengthS = 2.0;
  return o;
}

// A recording of the sweep through y = f(x(s (t - delay))), 1 s of silence after.
template <typename Path>
std::vector<float> Record(const ExpSweep& sweep, double delayS, double timeScale, Path path) {
  std::vector<double> x(static_cast<size_t>((sweep.LengthS() + 1.0) * kRate));
  sweep.Render(kRate, delayS, timeScale, x.data(), x.size());
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<float>(path(x[i]));
  return y;
}

TEST(Sweep, WholeCyclesBetweenHarmonicsAndTheLengthAskedFor) {
  const ExpSweep sweep(ShortSweep());
  EXPECT_NEAR(sweep.LengthS(), 2.0, std::log(16000.0 / 50.0) / (2.0 * 50.0));
  const double cycles = sweep.StartHz() * sweep.RateS();
  EXPECT_DOUBLE_EQ(cycles, std::round(cycles));
  // The second harmonic of the sweep is the sweep advanced by L ln 2.
  const double t = 1.0, a = sweep.HarmonicAdvanceS(2);
  const double f = sweep.StartHz() * std::exp(t / sweep.RateS());
  EXPECT_NEAR(sweep.StartHz() * std::exp((t + a) / sweep.RateS()), 2.0 * f, 1e-9);
  EXPECT_NEAR(sweep.TimeAtHz(f), t, 1e-12);
}

TEST(Sweep, OptionsOutsideWhatCanBePlayedAreRefusedWithTheReason) {
  struct Case {
    double start, end, length;
    bool ok;
  } cases[] = {{20, 20000, 10, true}, {0.5, 20000, 10, false}, {1000, 1500, 10, false},
               {20, 22000, 10, false}, {20, 20000, 0.05, false}, {20, 20000, 200, false}};
  for (const Case& c : cases) {
    SweepOptions o;
    o.startHz = c.start, o.endHz = c.end, o.lengthS = c.length;
    EXPECT_EQ(CheckSweepOptions(o, 48000.0).empty(), c.ok) << c.start << " " << c.end << " " << c.length;
  }
}

TEST(Sweep, DelayGainAndPolarityOfAPathComeBackExactly) {
  const ExpSweep sweep(ShortSweep());
  struct Case {
    double delayFrames, gain;
  } cases[] = {{640.0742, 0.5}, {100.5, -0.25}, {3176.80891, 0.01}};
  for (const Case& c : cases) {
    const auto y = Record(sweep, c.delayFrames / kRate, 1.0, [&](double x) { return c.gain * x; });
    SweepDeconvolver d(sweep, kRate, y.size());
    std::vector<std::complex<double>> h(d.Bins(), 0.0);
    d.Accumulate(y.data(), 1, y.size(), h);
    // Flat magnitude over the sweep's range, away from its tapered ends.
    const double df = kRate / static_cast<double>(d.Size());
    for (double f = 100.0; f < 15000.0; f *= 1.07) {
      const auto v = h[static_cast<size_t>(std::lround(f / df))];
      ASSERT_NEAR(20.0 * std::log10(std::abs(v) / std::fabs(c.gain)), 0.0, 0.01) << f;
    }
    std::vector<double> ir;
    d.ImpulseResponse(h, 0.0, ir);
    ir.resize(static_cast<size_t>(0.5 * kRate));
    const DirectSound direct = FindDirectSound(ir, kRate);
    ASSERT_TRUE(direct.found);
    EXPECT_NEAR(direct.arrivalS * kRate, c.delayFrames, 0.01);
    EXPECT_EQ(direct.value < 0, c.gain < 0);
  }
}

TEST(Sweep, HarmonicResponsesOfAPolynomialPathGiveItsHarmonics) {
  const ExpSweep sweep(ShortSweep());
  const double amplitude = 0.5, a2 = 0.04, a3 = 0.08;
  const auto y = Record(sweep, 0.01, 1.0, [&](double x) {
    const double v = amplitude * x;
    return v + a2 * v * v + a3 * v * v * v;
  });
  SweepDeconvolver d(sweep, kRate, y.size());
  std::vector<std::complex<double>> h(d.Bins(), 0.0);
  d.Accumulate(y.data(), 1, y.size(), h);
  std::vector<double> ir;
  d.ImpulseResponse(h, 0.01, ir);
  const HarmonicAnalysis analysis = SeparateHarmonics(ir, kRate, sweep);
  // A sine of amplitude A gives a2 A^2 / 2 at 2f and a3 A^3 / 4 at 3f, and
  // A + 3 a3 A^3 / 4 at f.
  const double fundamental = amplitude + 0.75 * a3 * amplitude * amplitude * amplitude;
  const double h2 = 20.0 * std::log10(a2 * amplitude * amplitude / 2.0 / fundamental);
  const double h3 = 20.0 * std::log10(a3 * amplitude * amplitude * amplitude / 4.0 / fundamental);
  int checked = 0;
  for (const HarmonicPoint& p : analysis.points) {
    if (p.frequencyHz < 100.0) continue;
    if (!std::isnan(p.harmonicDb[0])) {
      EXPECT_NEAR(p.harmonicDb[0], h2, 0.1) << p.frequencyHz;
      ++checked;
    }
    if (!std::isnan(p.harmonicDb[1])) {
      EXPECT_NEAR(p.harmonicDb[1], h3, 0.1) << p.frequencyHz;
    }
    if (!std::isnan(p.harmonicDb[2])) {
      EXPECT_LT(p.harmonicDb[2], h3 - 30.0) << p.frequencyHz;
    }
    // THD counts the harmonics within the sweep's range.
    const double in2 = std::isnan(p.harmonicDb[0]) ? 0.0 : std::pow(10.0, h2 / 20.0);
    const double in3 = std::isnan(p.harmonicDb[1]) ? 0.0 : std::pow(10.0, h3 / 20.0);
    EXPECT_NEAR(p.thdPercent, 100.0 * std::hypot(in2, in3), 0.02 * p.thdPercent)
        << p.frequencyHz;
  }
  EXPECT_GT(checked, 15);
}

TEST(Sweep, ClockDriftOfTheReferenceIsMeasuredAndTakenOut) {
  const ExpSweep sweep(ShortSweep());
  for (double ppm : {0.0, 20.0, -80.0, 3.0}) {
    const double scale = 1.0 + ppm * 1e-6;
    const auto y = Record(sweep, 0.02, scale, [](double x) { return 0.3 * x; });
    SweepDeconvolver d(sweep, kRate, y.size());
    std::vector<std::complex<double>> h(d.Bins(), 0.0);
    d.Accumulate(y.data(), 1, y.size(), h);
    const ReferenceFit fit = FitReference(h, d.Size(), kRate, sweep, 100.0, 15000.0);
    ASSERT_TRUE(fit.ok);
    EXPECT_NEAR(fit.driftPpm, ppm, 0.2) << ppm;
    // Deconvolved with a reference on the drifting clock, the response is a clean pulse again.
    d.SetReference(0.0, 1.0 + fit.driftPpm * 1e-6);
    std::fill(h.begin(), h.end(), 0.0);
    d.Accumulate(y.data(), 1, y.size(), h);
    const ReferenceFit again = FitReference(h, d.Size(), kRate, sweep, 100.0, 15000.0);
    EXPECT_NEAR(again.driftPpm, 0.0, 0.2) << ppm;
    EXPECT_NEAR(again.delayS * kRate, 0.02 * kRate, 0.05) << ppm;
  }
}

}  // namespace
