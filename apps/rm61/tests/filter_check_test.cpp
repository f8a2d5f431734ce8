// Tests of the stepped-sine check of the bands against the class 1 limits.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace apps::rm61
