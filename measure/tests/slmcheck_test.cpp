// The meter against IEC 61672-1 and its octave bands against the class 1
// octave-filter limits: what the design achieves, and where it falls short.
#include "measure/slmcheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace measure::slmcheck {
namespace {

TEST(SlmCheckTest, AnalyticWeightingsMatchTheTabulatedValues) {
  struct Row {
    double frequencyHz, aDb, cDb;  // rounded as tabulated, 0.1 dB
  };
  const Row rows[] = {{10, -70.4, -14.3}, {31.5, -39.4, -3.0}, {100, -19.1, -0.3}, {1000, 0.0, 0.0},
                      {4000, 1.0, -0.8}, {8000, -1.1, -3.0}, {20000, -9.3, -11.2}};
  for (const Row& row : rows) {
    // Nominal frequencies stand for exact ones up to 1.2 %: allow 0.15 dB.
    EXPECT_NEAR(AnalyticA(row.frequencyHz), row.aDb, 0.15) << row.frequencyHz;
    EXPECT_NEAR(AnalyticC(row.frequencyHz), row.cDb, 0.15) << row.frequencyHz;
  }
  EXPECT_NEAR(AnalyticA(1000.0), 0.0, 0.001);
  EXPECT_NEAR(AnalyticC(1000.0), 0.0, 0.001);
}

TEST(SlmCheckTest, FrequencyWeightingsStayWellWithinClassOne) {
  const auto rows = MeasureFrequencyWeightings();
  ASSERT_EQ(rows.size(), 34u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.nominalHz);
    EXPECT_TRUE(row.APasses());
    EXPECT_TRUE(row.CPasses());
    // The design tracks the analytic curves to a few hundredths of a dB.
    EXPECT_NEAR(row.measuredADb, row.analyticADb, 0.08);
    EXPECT_NEAR(row.measuredCDb, row.analyticCDb, 0.08);
  }
}

TEST(SlmCheckTest, DecayRatesOfFastSlowAndImpulse) {
  const auto rows = MeasureDecayRates();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[0].measuredDbPerS, 34.74, 0.05);  // F
  EXPECT_NEAR(rows[1].measuredDbPerS, 4.34, 0.02);   // S
  EXPECT_NEAR(rows[2].measuredDbPerS, 3.01, 0.02);   // I, 0.9930925 per block
  for (const auto& row : rows) EXPECT_TRUE(row.Passes()) << row.weighting;
}

TEST(SlmCheckTest, ToneburstResponsesWithinClassOneForEveryBurstPosition) {
  const auto rows = MeasureTonebursts();
  EXPECT_EQ(rows.size(), 12u + 9u + 12u);
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.durationMs << " ms " << row.quantity);
    EXPECT_TRUE(row.Passes());
    // Block-wise updating reads short bursts a little low, never high.
    EXPECT_GE(row.minDb - row.goalDb, -0.4);
    EXPECT_LE(row.maxDb - row.goalDb, 0.05);
  }
}

TEST(SlmCheckTest, CPeaksOfSingleCyclesAndTheLowReadingAtEightKilohertz) {
  const auto rows = MeasureCPeaks();
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    if (std::string(row.signal) == "one cycle 8 kHz") {
      // Eight samples per cycle: between samples the three-sample envelope
      // estimate misses up to a few tenths of a dB (the former half-way
      // hold read 0.6 .. 0.8 dB low).
      EXPECT_LT(row.maxDb - row.goalDb, 0.05);
      EXPECT_GT(row.minDb - row.goalDb, -0.4);
    } else {
      EXPECT_NEAR(row.minDb, row.goalDb, 0.15);
      EXPECT_NEAR(row.maxDb, row.goalDb, 0.15);
    }
  }
}

TEST(SlmCheckTest, OctaveBandsWithBaseTwoMidbandsAreClassOne) {
  const auto rows = MeasureOctaveBands(false, 8);
  ASSERT_EQ(rows.size(), 9u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.midbandHz);
    EXPECT_TRUE(row.outside.empty());
    EXPECT_NEAR(row.attenuationDb[8], 0.0, 0.02);  // G^0
    EXPECT_GT(row.worstOutsideOneOctaveDb, 50.0);
    EXPECT_GT(row.worstOutsideTwoOctavesDb, 70.0);
  }
}

TEST(SlmCheckTest, OctaveBandsWithBaseTenMidbandsMissAtTheLowestUpperEdges) {
  const auto rows = MeasureOctaveBands(true, 8);
  ASSERT_EQ(rows.size(), 9u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.midbandHz);
    EXPECT_NEAR(row.attenuationDb[8], 0.0, 0.02);
    if (row.stage < 7) {
      EXPECT_TRUE(row.outside.empty());
    } else {
      // 63 Hz and 31.5 Hz: the filters sit 4.9 % .. 5.1 % above fm, and their
      // upper edges attenuate just over 5 dB.
      ASSERT_EQ(row.outside.size(), 1u);
      EXPECT_EQ(row.outside[0], "G^0.5");
      EXPECT_GT(row.attenuationDb[12], 5.0);
      EXPECT_LT(row.attenuationDb[12], 5.6);
    }
  }
}

// Thirty days of a steady level: the double sums keep Leq, LAVG, dose and
// exposure within 0.01 dB, and the single-precision Slow neither drifts nor
// stalls (it follows a 0.1 dB step).
TEST(SlmCheckTest, ThirtyDaysOfASteadyLevelStayWithinAHundredthOfADecibel) {
  const LongRunRow run = MeasureLongRun(30.0);
  for (double error : {run.leqErrorDb, run.lavgErrorDb, run.exposureErrorDb, run.doseErrorDb, run.slowErrorDb,
                       run.slowStepErrorDb}) {
    EXPECT_LT(std::fabs(error), 0.01);
  }
}

// The three-sample peak estimate reads a lone sample 2.5 dB low (9/16 of
// its square).
TEST(SlmCheckTest, SingleSampleImpulseReadsItsTruePeak) {
  // The half-way hold read it 2.5 dB low.
  EXPECT_NEAR(SingleSampleImpulsePeakDb(), 0.0, 0.01);
}

// LZpk of pink noise against its true peak, sampled at 64 kHz and recorded
// at 48 kHz then converted: within the few tenths a three-sample estimate
// misses between samples, never above; the conversion changes nothing.
TEST(SlmCheckTest, PinkNoisePeaksReadTheTruePeakWhateverTheRecordingRate) {
  for (const auto& row : MeasureZPeaks()) {
    SCOPED_TRACE(row.signal);
    EXPECT_LT(row.meter64Db, 0.05);
    EXPECT_GT(row.meter64Db, -0.3);
    EXPECT_NEAR(row.meter48Db, row.meter64Db, 0.05);
  }
}

}  // namespace
}  // namespace measure::slmcheck
