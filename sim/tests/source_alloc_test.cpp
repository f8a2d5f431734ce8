// Proves that the module renders its sources without allocating (it does so
// under its lock, in the service's time-critical thread): this binary counts
// every operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "measure/testing/count_allocations.h"
#include "sim/scene.h"

using test_support::allocations;

namespace {

TEST(SimAllocationTest, TheFifoFillsFromEverySourceWithoutAllocating) {
  const long before = allocations.load();
  auto* probe = new std::vector<float>(10);
  delete probe;
  ASSERT_GE(allocations.load() - before, 2);  // counting works

  // Every kind of source, summed and settling, on the input the module hears.
  auto clock = std::make_shared<sim::ManualClock>();
  std::string error;
  sim::VirtualModuleOptions base;
  base.firmwareRunning = true;
  auto scene = sim::OpenSceneText(
      "mic 1: pink 70 dB + white 60 dB + sine 1 kHz 80 dB + multitone 100 200 Hz 50 dB\n"
      "line 2: calibrator 1 V + silence\n"
      "settle 100 ms\n",
      "alloc.scene", error, base, clock);
  ASSERT_TRUE(scene) << error;
  sim::VirtualModule& m = scene->Module();
  m.FifoFillBytes();
  const long start = allocations.load();
  for (int i = 0; i < 20; ++i) {
    clock->AdvanceMs(7);
    m.FifoFillBytes();  // renders the frames that became due
  }
  EXPECT_EQ(allocations.load() - start, 0);
  EXPECT_EQ(m.FifoFillBytes(), 65536u);  // 140 ms: full, and the overrun path ran too
}

}  // namespace
