// The band engine and its meter allocate nothing while they process and
// publish: every buffer is sized when they are built.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "apps/rm61/band_engine.h"
#include "measure/testing/count_allocations.h"

using test_support::allocations;

namespace apps::rm61 {
namespace {

TEST(BandEngineAllocations, NoneWhileProcessingAndPublishing) {
  BandEngine engine;
  engine.SetTwelfthOctave(true);
  std::vector<float> chunk(BandEngine::kChunkSamples);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(0.3 * std::sin(0.1 * i));
  ResultRecord record;
  const long before = allocations.load();
  for (int c = 0; c < 500; ++c) {
    engine.ProcessChunk(chunk.data(), c % 7 == 0 ? 100 : BandEngine::kChunkSamples);
    if (c % 5 == 4) engine.Publish(record);
  }
  engine.Reset();
  engine.Publish(record);
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
}  // namespace apps::rm61
