// What the engines take, refuse or clamp of their settings and chunk
// lengths, as their headers say: a setting outside its range never leaves
// an engine in a state its getters do not show, and a long chunk loses no
// sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "apps/rm61/band_engine.h"
#include "apps/rm61/broadband_meter.h"
#include "measure/slm.h"

namespace apps::rm61 {
namespace {

TEST(EngineSettings, SettersTakeRefuseOrClampAsDocumented) {
  struct Row {
    const char* setting;
    int value;
    int reads;  // what the getter gives afterwards
  };
  // The meter's exchange rate: 3, 4 or 5 dB; anything else is taken as 3.
  const Row exchange[] = {{"exchange rate", 3, 3}, {"exchange rate", 4, 4}, {"exchange rate", 5, 5},
                          {"exchange rate", 0, 3}, {"exchange rate", 6, 3}, {"exchange rate", -5, 3}};
  for (const Row& r : exchange) {
    measure::SLM meter;
    meter.SetExchangeRate(r.value);
    EXPECT_EQ(meter.GetExchangeRate(), r.reads) << r.setting << " " << r.value;
  }
  // The band engine's decay: 1, 2 or 3; anything else is refused and the
  // decay set before (2 here) stays, with its smoothing.
  const Row decay[] = {{"decay", 1, 1}, {"decay", 3, 3}, {"decay", 0, 2}, {"decay", 4, 2}, {"decay", -1, 2}};
  for (const Row& r : decay) {
    BandEngine engine(nullptr);
    engine.SetDecay(2);
    const float alpha2 = engine.SmoothingFactor();
    engine.SetDecay(r.value);
    EXPECT_EQ(engine.Decay(), r.reads) << r.setting << " " << r.value;
    if (r.reads == 2) {
      EXPECT_EQ(engine.SmoothingFactor(), alpha2) << r.value;
    }
  }
}

// count samples in one call against the same samples in chunks of at most
// 640: the band powers and the broadband levels are identical to the bit.
TEST(EngineSettings, ChunksLongerThanTheBlockAreTakenWhole) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0F, 0.1F);
  std::vector<float> x(64000);
  for (float& v : x) v = noise(rng);
  for (int count : {0, -3, 1, 640, 1000, 1280, 6400}) {
    SCOPED_TRACE(count);
    BandEngine whole;
    BandEngine pieces;
    for (int done = 0; done < 20000; done += std::max(count, 640)) {
      whole.ProcessChunk(x.data() + done, count);
      for (int at = 0; at < count; at += BandEngine::kChunkSamples) {
        pieces.ProcessChunk(x.data() + done + at, std::min(BandEngine::kChunkSamples, count - at));
      }
    }
    EXPECT_EQ(std::memcmp(whole.SmoothedPower().data(), pieces.SmoothedPower().data(),
                          sizeof(float) * kBands), 0);
    EXPECT_EQ(std::memcmp(whole.MaximumPower().data(), pieces.MaximumPower().data(), sizeof(float) * kBands), 0);
    ResultRecord a, b;
    whole.Publish(a);
    pieces.Publish(b);
    EXPECT_EQ(a.flat.leqDb, b.flat.leqDb);
    EXPECT_EQ(a.a.fastMaxDb, b.a.fastMaxDb);
    if (count <= 0) {
      // Nothing was taken: the powers stay at their floor.
      EXPECT_EQ(whole.MaximumPower()[0], BandEngine::kPowerFloor);
    }
  }
}

}  // namespace
}  // namespace apps::rm61
