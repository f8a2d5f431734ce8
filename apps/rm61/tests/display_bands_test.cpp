// Tests of the display mapping: resolutions, labels, levels and weighting.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/rm61/band_design.h"
#include "apps/rm61/display_bands.h"

namespace apps::rm61 {
namespace {

struct ResolutionCase {
  Resolution resolution;
  int count;
  double firstHz;
  double lastHz;
  double maxNominalErrorPercent;  // exact centre against its nominal label
};

TEST(DisplayBands, ResolutionsStartAt19Point7HzAndRiseBandByBand) {
  const ResolutionCase cases[] = {
      {Resolution::Octave, 10, 31.25, 16000.0, 1.0},
      {Resolution::Third, 31, 19.686, 20158.7, 3.0},
      {Resolution::Sixth, 61, 19.686, 20158.7, 3.0},
      {Resolution::Twelfth, 121, 19.686, 20158.7, 1e-9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(DisplayedBandCount(c.resolution), c.count);
    EXPECT_NEAR(BandCentreHz(DisplayedBandIndex(c.resolution, 0)), c.firstHz, 0.01);
    EXPECT_NEAR(BandCentreHz(DisplayedBandIndex(c.resolution, c.count - 1)), c.lastHz, 0.1);
    EXPECT_EQ(DisplayedBandIndex(c.resolution, c.count), -1);
    EXPECT_EQ(DisplayedBandIndex(c.resolution, -1), -1);
    for (int n = 0; n < c.count; ++n) {
      const double centre = BandCentreHz(DisplayedBandIndex(c.resolution, n));
      if (n > 0) {
        // Adjacent displayed bands are exactly one band width apart.
        const double prev = BandCentreHz(DisplayedBandIndex(c.resolution, n - 1));
        const double step = c.resolution == Resolution::Octave ? 1.0
                            : c.resolution == Resolution::Third ? 1.0 / 3
                            : c.resolution == Resolution::Sixth ? 1.0 / 6
                                                                 : 1.0 / 12;
        EXPECT_NEAR(std::log2(centre / prev), step, 1e-9) << n;
      }
      const double nominal = NominalFrequencyHz(c.resolution, n);
      EXPECT_LT(std::fabs(centre / nominal - 1.0) * 100.0, c.maxNominalErrorPercent + 1e-9) << n;
    }
  }
}

TEST(DisplayBands, NominalLabels) {
  EXPECT_EQ(NominalLabel(Resolution::Octave, 0), "31.5");
  EXPECT_EQ(NominalLabel(Resolution::Octave, 9), "16000");
  EXPECT_EQ(NominalLabel(Resolution::Third, 0), "20");
  EXPECT_EQ(NominalLabel(Resolution::Third, 17), "1000");
  EXPECT_EQ(NominalLabel(Resolution::Third, 30), "20000");
  EXPECT_EQ(NominalLabel(Resolution::Sixth, 1), "22.4");
  EXPECT_EQ(NominalLabel(Resolution::Sixth, 60), "20000");
  EXPECT_EQ(NominalLabel(Resolution::Twelfth, 0), "19.69");
  EXPECT_EQ(NominalLabel(Resolution::Twelfth, 68), "1000");
  EXPECT_EQ(NominalLabel(Resolution::Twelfth, 69), "1059");
  EXPECT_EQ(NominalLabel(Resolution::Twelfth, 120), "20160");
}

TEST(DisplayBands, LevelWithCalibrationAndGain) {
  EXPECT_EQ(BandLevelDb(0.0, 0.0, 0.0), kNoLevelDb);
  EXPECT_EQ(BandLevelDb(-1.0, 0.0, 0.0), kNoLevelDb);
  EXPECT_NEAR(BandLevelDb(1.0, 0.0, 0.0), 60.06, 0.005);
  EXPECT_NEAR(BandLevelDb(0.125, 3.5, 20.0), 10.0 * std::log10(0.125) + 60.06 + 3.5 - 20.0, 0.005);
  // The floor after a reset is a level, not "no level".
  EXPECT_NEAR(BandLevelDb(1.0e-12, 0.0, 0.0), -59.94, 0.005);
}

TEST(DisplayBands, WeightingsMatchTheStandardsTable) {
  struct Row {
    int band;  // exact frequency 1000 * 10^(band / 10) Hz
    double aDb;
    double cDb;
  };
  // IEC 61672-1 design goals at the exact base-10 frequencies.
  const Row rows[] = {{-17, -50.5, -6.2}, {-15, -39.4, -3.0}, {-12, -26.2, -0.8}, {-9, -16.1, -0.2},
                      {-6, -8.6, 0.0},    {-3, -3.2, 0.0},    {0, 0.0, 0.0},      {3, 1.2, -0.2},
                      {6, 1.0, -0.8},     {9, -1.1, -3.0},    {12, -6.6, -8.5},   {13, -9.3, -11.2}};
  for (const auto& r : rows) {
    const double hz = 1000.0 * std::pow(10.0, r.band / 10.0);
    EXPECT_NEAR(AWeightingDb(hz), r.aDb, 0.051) << hz;
    EXPECT_NEAR(CWeightingDb(hz), r.cDb, 0.051) << hz;
  }
}

TEST(DisplayBands, DisplayWeightingUsesTheTwelfthGrid) {
  // 1/1 band 5, 1/3 band 17, 1/6 band 34 and 1/12 band 68 are all 1 kHz.
  EXPECT_NEAR(DisplayWeightingDb(DisplayWeighting::A, Resolution::Octave, 5), 0.0, 0.01);
  EXPECT_NEAR(DisplayWeightingDb(DisplayWeighting::A, Resolution::Third, 17), 0.0, 0.01);
  EXPECT_NEAR(DisplayWeightingDb(DisplayWeighting::C, Resolution::Sixth, 34), 0.0, 0.01);
  EXPECT_EQ(DisplayWeightingDb(DisplayWeighting::Flat, Resolution::Twelfth, 3), 0.0);
  // 1/1 band 0 sits at grid index 8: 31.25 Hz.
  EXPECT_NEAR(DisplayWeightingDb(DisplayWeighting::A, Resolution::Octave, 0), AWeightingDb(31.25), 1e-12);
  EXPECT_NEAR(DisplayWeightingDb(DisplayWeighting::C, Resolution::Third, 1), CWeightingDb(24.803), 1e-3);
}

}  // namespace
}  // namespace apps::rm61
