// NC, NR and NIC ratings against the cases that pin their rules down.
#include "apps/rm61/ratings/noise_ratings.h"

#include <gtest/gtest.h>

#include <array>

namespace apps::rm61 {
namespace {

std::array<double, kNcBands> NcCurve(int curve) {
  std::array<double, kNcBands> levels{};
  for (int b = 0; b < kNcBands; ++b) levels[b] = NcCurves()[(curve - 15) / 5][b];
  return levels;
}

TEST(NoiseRatings, NcOnACurveAndOneDecibelAbove) {
  for (int curve = 20; curve <= 65; curve += 5) {
    EXPECT_EQ(RateNc(NcCurve(curve).data()), curve) << curve;
  }
  std::array<double, kNcBands> levels = NcCurve(40);
  levels[4] += 1.0;  // 1 kHz: 42 dB lies on the interpolated NC-41 value
  EXPECT_EQ(RateNc(levels.data()), 41);
  levels[4] += 0.01;
  EXPECT_EQ(RateNc(levels.data()), 42);
}

TEST(NoiseRatings, QuietSpectraRateSixteenAndLoudOnesAboveTheCurves) {
  // Below NC-15 everywhere: the search ends at 16, never 15.
  std::array<double, kNcBands> quiet{};
  quiet.fill(-99.0);
  EXPECT_EQ(RateNc(quiet.data()), 16);
  EXPECT_EQ(RateNc(NcCurve(15).data()), 16);
  std::array<double, kNcBands> loud = NcCurve(30);
  loud[0] = 80.5;  // 63 Hz above NC-65's 80 dB
  EXPECT_EQ(RateNc(loud.data()), kRatingAbove);
  EXPECT_EQ(RatingReadout(NoiseRating::NC, kRatingAbove, 61.25), "NC++");
  EXPECT_EQ(RatingReadout(NoiseRating::NC, kRatingNone, 61.25), "NC++");
  EXPECT_EQ(RatingReadout(NoiseRating::NC, 41, 61.25), "NC-41 61.3");
  EXPECT_EQ(RatingReadout(NoiseRating::NR, 7, 5.0), "NR-7  5.0");
  EXPECT_EQ(RatingReadout(NoiseRating::NR, kRatingAbove, 5.0), "NR++");
  EXPECT_EQ(CurveLabel(NoiseRating::NR, 30), "NR-30");
}

TEST(NoiseRatings, NrCurvesFromTheirCoefficients) {
  // NR-N at 1 kHz is N; at 31.5 Hz NR-40 is 55.4 + 0.681 * 40.
  for (int c = 0; c < kRatingCurves; ++c) EXPECT_FLOAT_EQ(NrCurves()[c][5], 15.0F + 5.0F * c);
  EXPECT_FLOAT_EQ(NrCurves()[5][0], 55.4F + 0.681F * 40.0F);
  std::array<double, kNrBands> levels{};
  for (int b = 0; b < kNrBands; ++b) levels[b] = NrCurves()[5][b];
  EXPECT_EQ(RateNr(levels.data()), 40);
  // From the displayed octaves 31.5 Hz .. 16 kHz; 16 kHz is not rated.
  std::array<double, 10> displayed{};
  for (int b = 0; b < kNrBands; ++b) displayed[b] = levels[b];
  displayed[9] = 140.0;
  EXPECT_EQ(RateDisplayedOctaves(NoiseRating::NR, displayed.data()), 40);
  for (int b = 0; b < kNcBands; ++b) displayed[b + 1] = NcCurves()[3][b];
  displayed[0] = 140.0;  // 31.5 Hz is not an NC band
  EXPECT_EQ(RateDisplayedOctaves(NoiseRating::NC, displayed.data()), 30);
}

TEST(NoiseRatings, NcAndNrAreNeverOnTogether) {
  RatingSwitches s;
  s.ToggleNc();
  EXPECT_TRUE(s.nc);
  s.ToggleNr();
  EXPECT_TRUE(s.nr);
  EXPECT_FALSE(s.nc);
  s.ToggleNr();
  EXPECT_FALSE(s.nr || s.nc);
  s.ToggleNc();
  s.TurnOff();
  EXPECT_FALSE(s.nr || s.nc);
  EXPECT_EQ(ChooseRatedCurve(true, true, true), RatedCurve::Average);
  EXPECT_EQ(ChooseRatedCurve(false, true, true), RatedCurve::Live);
  EXPECT_EQ(ChooseRatedCurve(false, false, true), RatedCurve::Memory);
  EXPECT_EQ(ChooseRatedCurve(false, false, false), RatedCurve::Live);
}

TEST(NoiseRatings, NicOfADifferenceOnTheContour) {
  std::array<float, 16> d{};
  for (int i = 0; i < 16; ++i) d[i] = 30.0F + kNicContour[i];
  // Sixteen deficiencies of 2 dB sum to exactly 32.
  EXPECT_EQ(RateNic(d.data()), 32);
  EXPECT_EQ(NicReadout(32), "NIC 32");
  // One band 9 dB lower: the highest candidate with its deficiency at 8.
  d[7] -= 9.0F;
  EXPECT_EQ(RateNic(d.data()), 29);
  // Values round by adding 0.5 and truncating.
  for (int i = 0; i < 16; ++i) d[i] = 30.0F + kNicContour[i] - 0.4F;
  EXPECT_EQ(RateNic(d.data()), 32);
  for (int i = 0; i < 16; ++i) d[i] = 30.0F + kNicContour[i] - 0.6F;
  EXPECT_EQ(RateNic(d.data()), 31);
  // Wild input ends quickly.
  d.fill(1.0e30F);
  d[3] = -1.0e30F;
  EXPECT_LT(RateNic(d.data()), 0);
}

}  // namespace
}  // namespace apps::rm61
