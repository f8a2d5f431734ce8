// The reverberation-time band filters: Butterworth shape and the two paths.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "apps/rm61/rt60/rt60.h"
#include "apps/rm61/rt60/rt60_filter.h"

namespace apps::rm61 {
namespace {

double RmsOfTone(double bandHz, double widthOct, double toneHz) {
  Rt60BandFilter filter(bandHz, widthOct);
  const size_t n = 64000;
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * toneHz * static_cast<double>(i) / 64000.0));
  }
  filter.Process(x.data(), n);
  double sum = 0;
  for (size_t i = n / 2; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(n / 2)) * std::sqrt(2.0);
}

TEST(Rt60Filter, ButterworthUnitCentreAndHalfPowerEdges) {
  for (double rate : {64000.0, 4000.0}) {
    for (double width : {1.0, 1.0 / 3.0}) {
      const double f = rate == 4000.0 ? 250.0 : 2000.0;
      const double half = std::exp2(width / 2);
      const auto bp = DesignRt60BandPass(f / half, f * half, rate);
      // Unit gain at the prewarped geometric centre, close to f.
      EXPECT_NEAR(Rt60CascadeMagnitude(bp.data(), 3, f, rate), 1.0, 0.01);
      EXPECT_NEAR(Rt60CascadeMagnitude(bp.data(), 3, f / half, rate), std::sqrt(0.5), 1e-6);
      EXPECT_NEAR(Rt60CascadeMagnitude(bp.data(), 3, f * half, rate), std::sqrt(0.5), 1e-6);
      // Sixth order: 18 dB per octave beyond an octave from the edges.
      EXPECT_LT(Rt60CascadeMagnitude(bp.data(), 3, f * half * 4, rate), 0.03);
    }
  }
  const auto lp = DesignRt60LowPass(1000, 64000);
  EXPECT_NEAR(Rt60CascadeMagnitude(lp.data(), 2, 0, 64000), 1.0, 1e-12);
  EXPECT_NEAR(Rt60CascadeMagnitude(lp.data(), 2, 1000, 64000), std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(Rt60CascadeMagnitude(lp.data(), 2, 2000, 64000), 1 / std::sqrt(65.0), 0.002);
}

TEST(Rt60Filter, BandsAtOrBelow500HzRunDecimated) {
  // 500 Hz and 630 Hz thirds lie on either side of the split.
  EXPECT_TRUE(Rt60BandFilter(500, 1.0 / 3).Decimated());
  EXPECT_FALSE(Rt60BandFilter(630, 1.0 / 3).Decimated());
  EXPECT_TRUE(Rt60BandFilter(20, 1.0 / 3).Decimated());
  EXPECT_FALSE(Rt60BandFilter(20000, 1.0 / 3).Decimated());
  // Both pass their own centre tone at unit gain (the decimated one less
  // the two 1 kHz low-passes, 0.992 each at 500 Hz) and reject the other's.
  EXPECT_NEAR(RmsOfTone(500, 1.0 / 3, 500), 0.985, 0.01);
  EXPECT_NEAR(RmsOfTone(630, 1.0 / 3, 630), 1.0, 0.01);
  EXPECT_LT(RmsOfTone(500, 1.0 / 3, 1000), 0.05);
  EXPECT_LT(RmsOfTone(630, 1.0 / 3, 315), 0.05);
  // Octave bands: 31 Hz and 16 kHz.
  EXPECT_NEAR(RmsOfTone(31, 1.0, 31), 1.0, 0.02);
  EXPECT_NEAR(RmsOfTone(16000, 1.0, 16000), 1.0, 0.02);
  // What the decimated path lets through from above 2 kHz: 3.5 kHz folds
  // onto 500 Hz at 4 kHz and is held down only by the first low-pass.
  EXPECT_LT(RmsOfTone(500, 1.0, 3500), std::pow(10.0, -30.0 / 20));
}

}  // namespace
}  // namespace apps::rm61
