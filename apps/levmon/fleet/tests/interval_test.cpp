// Fleet intervals: sums that re-aggregate exactly, intervals closed by
// gaps and stops, maxima, statistical levels, and the message against the
// example in docs/fleet.md.
#include "apps/levmon/fleet/interval.h"

#include <gtest/gtest.h>

#include <cmath>

#include "apps/levmon/fleet/tests/schema_check.h"

namespace apps::levmon::fleet {
namespace {

using nlohmann::json;

// A record whose 100 ms Leqs (A, C, Z and every band) are levelDb; the
// meter's running fast maximum and minimum as given.
LevelRecord Record(float levelDb, float fastMax = 0, float fastMin = 0) {
  LevelRecord r;
  for (Weighting w : {kWeightA, kWeightC, kWeightZ}) {
    r.Level(w, kLevelLeqShort) = levelDb;
    r.Level(w, kLevelFast) = levelDb;
    r.Level(w, kLevelPeakShort) = levelDb + 10;
  }
  r.Level(kWeightA, kLevelFastMax) = fastMax;
  r.Level(kWeightA, kLevelFastMin) = fastMin;
  for (int b = 0; b < kBands; ++b) r.words[measure::SLM::kWordOctaveLeqInterval + b] = levelDb - b;
  return r;
}

TEST(FleetInterval, EnergySumsReaggregateAnySpanExactly) {
  IntervalAggregator aggregator(10);
  double truth = 0;
  for (int i = 0; i < 35; ++i) {
    const float level = 50.0f + static_cast<float>(i % 7) * 3.3f;
    truth += std::pow(10.0, level / 10.0);
    aggregator.Add(Record(level), 1000 + i * 100, i == 0);
  }
  aggregator.Flush();  // a stop: the last interval holds 5 records
  const auto intervals = aggregator.TakeReady();
  ASSERT_EQ(intervals.size(), 4u);
  EXPECT_EQ(intervals[3].records, 5);
  EXPECT_EQ(intervals[1].startUtcMs, 2000);
  double energy = 0, seconds = 0;
  for (const auto& iv : intervals) {
    energy += iv.energyA;
    seconds += iv.DurationS();
  }
  EXPECT_NEAR(EnergyLevelDb(energy, seconds), 10 * std::log10(truth / 35), 1e-9);
  // Bands: 31.5 Hz (stored last) comes first.
  EXPECT_NEAR(EnergyLevelDb(intervals[0].energyBand[0], 1.0),
              EnergyLevelDb(intervals[0].energyBand[8], 1.0) - 8.0, 1e-4);
}

TEST(FleetInterval, AGapClosesTheIntervalInProgress) {
  IntervalAggregator aggregator(10);
  for (int i = 0; i < 4; ++i) aggregator.Add(Record(60), i * 100, i == 0);
  aggregator.Add(Record(60), 90000, /*gap=*/true);
  auto ready = aggregator.TakeReady();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].records, 4);
  EXPECT_TRUE(ready[0].flags.gap);
  aggregator.MarkModuleAbsent();
  for (int i = 0; i < 9; ++i) aggregator.Add(Record(60), 90100 + i * 100, false);
  ready = aggregator.TakeReady();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].startUtcMs, 90000);
  EXPECT_TRUE(ready[0].flags.gap);
  EXPECT_TRUE(ready[0].flags.moduleAbsent);
}

TEST(FleetInterval, MaximaMinimaPeaksAndStatisticalLevels) {
  IntervalAggregator aggregator(20);
  // The meter's running maximum rises to 80 in record 3 (a 10 ms burst the
  // fast level at the record's end no longer shows), then stays.
  for (int i = 0; i < 20; ++i) {
    const float level = 40.0f + static_cast<float>(i);  // 40 .. 59
    aggregator.Add(Record(level, i >= 3 ? 80.0f : 42.0f, 30.0f), i * 100, i == 0);
  }
  auto ready = aggregator.TakeReady();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FLOAT_EQ(ready[0].lafMaxDb, 80.0f);
  EXPECT_FLOAT_EQ(ready[0].lafMinDb, 30.0f);  // first record: since the reset
  EXPECT_FLOAT_EQ(ready[0].lcPeakDb, 69.0f);
  // Nearest rank over 40..59: L10 is the 2nd highest, L50 the 10th, L90 the 18th.
  EXPECT_FLOAT_EQ(ready[0].lnDb[1], 58.0f);
  EXPECT_FLOAT_EQ(ready[0].lnDb[2], 50.0f);
  EXPECT_FLOAT_EQ(ready[0].lnDb[3], 42.0f);
  // A later interval where the running maximum stays at 80: its maximum is
  // its own fast level, not the run's.
  for (int i = 0; i < 20; ++i) aggregator.Add(Record(45.0f, 80.0f, 30.0f), 2000 + i * 100, false);
  ready = aggregator.TakeReady();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FLOAT_EQ(ready[0].lafMaxDb, 45.0f);
  EXPECT_FLOAT_EQ(ready[0].lafMinDb, 45.0f);
}

TEST(FleetInterval, MessagesMatchTheDocumentedExamples) {
  const json intervalExample = testing::DocExample(FLEET_DOC, "interval-example");
  const json healthExample = testing::DocExample(FLEET_DOC, "health-example");
  ASSERT_TRUE(intervalExample.is_object());
  ASSERT_TRUE(healthExample.is_object());

  IntervalAggregator aggregator(10);
  for (int i = 0; i < 10; ++i) aggregator.Add(Record(62.0f, 65.0f, 59.0f), 1797149700000 + i * 100, i == 0);
  const auto ready = aggregator.TakeReady();
  ASSERT_EQ(ready.size(), 1u);
  const json message =
      json::parse(EncodeInterval("site-a-01", 48213, ready[0], {"RM61M", 42.8, 1796108531000}));
  EXPECT_EQ(testing::SchemaDifferences(intervalExample, message), std::vector<std::string>{});
  EXPECT_EQ(message["start"], "2026-12-13T08:15:00.000Z");
  EXPECT_EQ(message["seq"], 48213);
  EXPECT_DOUBLE_EQ(message["laeq_db"].get<double>(), 62.0);
  EXPECT_DOUBLE_EQ(message["duration_s"].get<double>(), 1.0);
  EXPECT_EQ(message["flags"]["gap"], true);

  // The example's own figures agree with each other: its Leqs follow from
  // its energies.
  const double d = intervalExample["duration_s"];
  for (const char* w : {"a", "c", "z"}) {
    const std::string key = std::string("l") + w + "eq_db";
    EXPECT_NEAR(EnergyLevelDb(intervalExample["energy"][w], d), intervalExample[key].get<double>(), 0.01) << key;
  }
  for (auto& [band, energy] : intervalExample["energy"]["octave"].items()) {
    EXPECT_NEAR(EnergyLevelDb(energy, d), intervalExample["octave_leq_db"][band].get<double>(), 0.01) << band;
  }

  // A silent record has no level: null, not a number JSON cannot hold.
  IntervalAggregator silent(1);
  silent.Add(Record(-std::numeric_limits<float>::infinity()), 0, true);
  const json quiet = json::parse(EncodeInterval("n", 1, silent.TakeReady().at(0), {}));
  EXPECT_TRUE(quiet["laeq_db"].is_null());
  EXPECT_EQ(quiet["energy"]["a"], 0.0);
  EXPECT_EQ(testing::SchemaDifferences(intervalExample, quiet), std::vector<std::string>{});

  Health health;
  health.timeUtcMs = 1797149700512;
  health.calibration = {"RM61M", 42.8, -1};
  const json h = json::parse(EncodeHealth("site-a-01", health));
  EXPECT_EQ(testing::SchemaDifferences(healthExample, h), std::vector<std::string>{});
  EXPECT_EQ(h["time"], "2026-12-13T08:15:00.512Z");
}

}  // namespace
}  // namespace apps::levmon::fleet
