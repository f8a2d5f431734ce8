// Tests of the level histogram: bins at the edges and percentiles.
#include "measure/lnstats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace measure {
namespace {

TEST(LnStatsTest, LevelsLandInTheirBins) {
  struct Row {
    float levelDb;
    int bin;  // -1: ignored
  };
  const Row rows[] = {{35.0f, 0},    {34.9f, 0},   {34.86f, 0},  {34.8f, -1}, {-1e30f, -1},
                      {35.04f, 0},   {35.06f, 1},  {60.0f, 250}, {134.9f, 999}, {200.0f, 999},
                      {1e30f, 999},  {NAN, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.levelDb);
    LNStats stats;
    stats.Reset(35.0f);
    stats.Add(row.levelDb);
    if (row.bin < 0) {
      EXPECT_EQ(stats.Count(), 0);
    } else {
      EXPECT_EQ(stats.Count(), 1);
      EXPECT_EQ(stats.Bin(row.bin), 1);
    }
  }
}

TEST(LnStatsTest, PercentilesOfTwoLevels) {
  LNStats stats;
  stats.Reset(35.0f);
  for (int i = 0; i < 10; ++i) stats.Add(60.0f);
  for (int i = 0; i < 10; ++i) stats.Add(70.0f);
  struct Row {
    float percent, expectedDb;
  };
  const Row rows[] = {{10.0f, 70.0f}, {49.0f, 70.0f}, {50.0f, 60.0f}, {90.0f, 60.0f},
                      {100.0f, 60.0f}, {0.0f, 70.0f},  {-5.0f, 70.0f}, {250.0f, 60.0f}};
  for (const Row& row : rows) {
    EXPECT_FLOAT_EQ(stats.Percentile(row.percent), row.expectedDb) << row.percent;
  }
}

TEST(LnStatsTest, FewerThanTwoLevelsGiveTheBase) {
  LNStats stats;
  stats.Reset(35.0f);
  EXPECT_EQ(stats.Percentile(50.0f), 35.0f);
  stats.Add(80.0f);
  for (float n : {0.0f, 10.0f, 50.0f, 90.0f, 100.0f}) EXPECT_EQ(stats.Percentile(n), 35.0f) << n;
}

TEST(LnStatsTest, ResetKeepsOrSetsTheBase) {
  LNStats stats;
  stats.Reset(35.0f);
  stats.Add(50.0f);
  stats.Add(55.0f);
  stats.Reset();
  EXPECT_EQ(stats.Count(), 0);
  EXPECT_EQ(stats.GetBase(), 35.0f);
  EXPECT_EQ(stats.Bin(150), 0);
  stats.Reset(20.0f);
  EXPECT_EQ(stats.GetBase(), 20.0f);
  stats.Add(30.0f);
  stats.Add(40.0f);
  EXPECT_FLOAT_EQ(stats.Percentile(10.0f), 40.0f);
}

TEST(LnStatsTest, SpreadOfLevelsGivesOrderedPercentiles) {
  // 1000 levels evenly from 40.0 to 139.9 dB: LN is 140 - N dB to 0.1 dB.
  LNStats stats;
  stats.Reset(35.0f);
  for (int i = 0; i < 1000; ++i) stats.Add(40.0f + i * 0.1f);
  EXPECT_NEAR(stats.Percentile(10.0f), 129.9f, 0.11);  // top levels share bin 999
  EXPECT_NEAR(stats.Percentile(50.0f), 89.9f, 0.11);
  EXPECT_NEAR(stats.Percentile(90.0f), 49.9f, 0.11);
}

}  // namespace
}  // namespace measure
