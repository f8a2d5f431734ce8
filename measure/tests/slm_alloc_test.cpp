// Proves that the meter and the histogram allocate nothing while they
// measure: this binary counts every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "measure/lnstats.h"
#include "measure/slm.h"
#include "measure/testing/count_allocations.h"

using test_support::allocations;

namespace measure {
namespace {

TEST(SlmAllocationTest, CountingWorks) {
  const long before = allocations.load();
  auto* v = new std::vector<float>(10);
  delete v;
  EXPECT_GE(allocations.load() - before, 2);
}

TEST(SlmAllocationTest, ProcessingAllocatesNothing) {
  SLM meter;
  LNStats stats;
  stats.Reset(0.0f);
  std::vector<float> block(SLM::kBlockSamples);
  SLM::Result result{};
  for (int i = 0; i < SLM::kBlockSamples; ++i) block[i] = 0.5f * std::sin(0.1f * i);

  const long before = allocations.load();
  // Long enough for every stage of the octave chain to fill, wrap and
  // produce band output, with results, resets and settings in between.
  for (int i = 0; i < 1500; ++i) {
    meter.ProcessBlock(block.data());
    if (i % 10 == 9) {
      meter.TakeResult(result);
      stats.Add(result[SLM::kWordA + SLM::kFast]);
    }
    if (i == 700) meter.Reset();
    if (i == 900) meter.SetExchangeRate(3);
  }
  const float l10 = stats.Percentile(10.0f);
  const long during = allocations.load() - before;
  EXPECT_EQ(during, 0);
  EXPECT_GT(l10, 20.0f);  // the sine reads about 26 dB
}

}  // namespace
}  // namespace measure
