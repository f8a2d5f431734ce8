// The strip chart's recorder and the level choice allocate nothing per tick.
#include <gtest/gtest.h>

#include "apps/rm61/readouts/chart_recorder.h"
#include "apps/rm61/readouts/readouts.h"
#include "measure/testing/count_allocations.h"

namespace apps::rm61 {
namespace {

TEST(ReadoutsAllocations, ChartTicksAndReadoutsAllocateNothing) {
  ChartRecorder recorder;
  recorder.Configure(0, 800);
  recorder.Start(0, 0);
  ResultRecord record;
  ReadoutContext context;
  SeatToSeat seat;
  char text[32];
  const long before = test_support::allocations.load();
  double sum = 0;
  for (int64_t t = 0; t < 20 * 60000; t += 20) {  // 20 minutes, a full point ring and more
    const double level = DisplayedLevel(record, context) + (t % 1000) * 0.01;
    recorder.Tick(level, t);
    seat.Update(level);
    FormatVoltmeter(ReadoutUnit::VoltsRms, ReadoutValue(ReadoutUnit::VoltsRms, level, 8, 20), text, sizeof text);
    sum += recorder.ChartLevelDb();
  }
  EXPECT_EQ(test_support::allocations.load() - before, 0);
  EXPECT_GT(recorder.PointCount(), 0);
  EXPECT_NE(sum, 0);
}

}  // namespace
}  // namespace apps::rm61
