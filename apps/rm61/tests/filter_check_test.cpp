// Tests of the stepped-sine check of the bands against the class 1 limits.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "apps/rm61/band_design.h"
#include "apps/rm61/filter_check.h"

namespace apps::rm61 {
namespace {

TEST(FilterCheck, NormalisedFrequencies) {
  EXPECT_DOUBLE_EQ(MaskFrequencyRatio(1.0, 1), 2.0);
  EXPECT_NEAR(MaskFrequencyRatio(0.5, 1), std::sqrt(2.0), 1e-12);
  // For 1/b octave the band edge is 2^(1/2b) and one octave away maps to
  // 1 + (2^(1/6) - 1) / (2^(1/2) - 1).
  EXPECT_NEAR(MaskFrequencyRatio(0.5, 3), std::exp2(1.0 / 6.0), 1e-12);
  EXPECT_NEAR(MaskFrequencyRatio(1.0, 3), 1.29565, 1e-5);
  EXPECT_DOUBLE_EQ(MaskFrequencyRatio(0.0, 12), 1.0);
}

TEST(FilterCheck, EightKilohertzOctaveThroughTheEngine) {
  const int band = 1 * kBandsPerStage + kOctaveBand;  // 8 kHz, stage 1
  const BandCheck check = CheckBand(band, 1);
  ASSERT_EQ(check.points.size(), 17U);
  const FilterPoint& centre = check.points[8];
  EXPECT_DOUBLE_EQ(centre.ratio, 1.0);
  EXPECT_NEAR(centre.attenuationDb, 0.093, 0.03);  // the design's centre loss
  EXPECT_NEAR(check.points[4].attenuationDb, 4.28, 0.05);   // lower edge
  EXPECT_NEAR(check.points[12].attenuationDb, 4.28, 0.05);  // upper edge
  EXPECT_GT(check.points[0].attenuationDb, 70.0);           // 500 Hz
  EXPECT_FALSE(check.points[16].measured);                  // 128 kHz
  EXPECT_TRUE(check.pass);
}

int BandsPerOctave(int k) { return k == 0 ? 1 : k < kFirstSixth ? 3 : k < kFirstTwelfth ? 6 : 12; }

// Every one of the 242 bands (octaves, thirds, sixths and twelfths at every
// stage), at both sides of every breakpoint up to 31 kHz, from the float
// coefficients and decimators the engine runs.
TEST(FilterCheck, EveryBandOfEveryResolutionMeetsTheClassOneMask) {
  int checked = 0;
  for (int band = 0; band < kBands; ++band) {
    const int bpo = BandsPerOctave(band % kBandsPerStage);
    for (const MaskPoint& m : ClassOneMask()) {
      for (bool upper : {false, true}) {
        const double ratio = upper ? MaskFrequencyRatio(m.x, bpo) : 1.0 / MaskFrequencyRatio(m.x, bpo);
        const double f = BandCentreHz(band) * ratio;
        if (f > 31000.0) continue;
        const double a = EngineBandAttenuationDb(band, f);
        EXPECT_GE(a, m.minDb) << "band " << band << " at " << f << " Hz";
        EXPECT_LE(a, m.maxDb) << "band " << band << " at " << f << " Hz";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 242 * 14);
}

// The computed attenuation is what a stepped sine through the engine
// reads: one band of each resolution at different stages, all 17 points.
TEST(FilterCheck, ComputedAttenuationMatchesTheEngine) {
  struct Row {
    int stage, k;
  };
  const Row rows[] = {{1, kOctaveBand}, {3, kFirstThird + 1}, {2, kFirstSixth + 2}, {4, kFirstTwelfth + 4}};
  for (const Row& row : rows) {
    const int band = row.stage * kBandsPerStage + row.k;
    SCOPED_TRACE(band);
    const BandCheck check = CheckBand(band, BandsPerOctave(row.k));
    for (const FilterPoint& p : check.points) {
      if (!p.measured) continue;
      const double computed = EngineBandAttenuationDb(band, p.frequencyHz);
      if (computed < 60.0) {
        EXPECT_NEAR(p.attenuationDb, computed, 0.05) << p.frequencyHz;
      } else {
        EXPECT_GT(p.attenuationDb, 55.0) << p.frequencyHz;  // float rounding sets a floor
      }
    }
  }
}

// The half-band decimators are flat to 0.001 dB across the top octave of
// the next stage (where its bands lie: up to 0.1765 of the input rate) and
// suppress everything that would alias into it (0.3235 .. 0.5) by more than
// the 70 dB of the mask's outermost points.
TEST(FilterCheck, DecimatorPassAndStopBands) {
  for (int i = 0; i <= 5000; ++i) {
    const double r = 0.5 * i / 5000.0;
    const double db = -20.0 * std::log10(HalfBandMagnitude(2.0 * std::numbers::pi * r));
    if (r <= 0.1765) EXPECT_NEAR(db, 0.0, 0.001) << r;
    if (r >= 0.3235) EXPECT_GT(db, 90.0) << r;
  }
}

}  // namespace
}  // namespace apps::rm61
