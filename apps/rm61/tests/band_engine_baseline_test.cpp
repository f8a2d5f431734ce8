// The band engine against its first, scalar form (apps/rm61/reference): the
// vectorised band filters give every band power identical to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "apps/rm61/band_engine.h"
#include "apps/rm61/reference/band_engine.h"

namespace apps::rm61 {
namespace {

// Every vector width the processor offers (4, 8 and 16 lanes where it has
// AVX and AVX-512) against the scalar engine.
TEST(BandEngineBaseline, EveryBandPowerIsIdenticalToTheScalarEngine) {
  for (int limit : {4, 8, 0}) {
    BandEngine::LimitLanes(limit);
    SCOPED_TRACE("band filters in " + std::to_string(BandEngine::Lanes()) + " lanes");
    BandEngine engine(nullptr);
    reference::BandEngine reference(nullptr);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0F, 0.1F);
    float chunk[BandEngine::kChunkSamples];
    for (int c = 0; c < 700; ++c) {
      // Twelfths off for a while and on again; chunks of odd sizes too.
      const bool twelfths = c < 200 || c >= 300;
      engine.SetTwelfthOctave(twelfths);
      reference.SetTwelfthOctave(twelfths);
      const int count = c % 7 == 3 ? 333 : BandEngine::kChunkSamples;
      for (int i = 0; i < count; ++i) {
        chunk[i] = noise(rng) + 0.3F * static_cast<float>(std::sin(0.013 * (c * 640 + i)));
      }
      engine.ProcessChunk(chunk, count);
      reference.ProcessChunk(chunk, count);
      ASSERT_EQ(std::memcmp(engine.CurrentPower().data(), reference.CurrentPower().data(), sizeof(float) * kBands),
                0)
          << "chunk " << c;
      ASSERT_EQ(
          std::memcmp(engine.SmoothedPower().data(), reference.SmoothedPower().data(), sizeof(float) * kBands), 0);
      ASSERT_EQ(std::memcmp(engine.OctaveSlow().data(), reference.OctaveSlow().data(), sizeof(float) * kStages), 0);
    }
  }
  BandEngine::LimitLanes(0);
}

}  // namespace
}  // namespace apps::rm61
