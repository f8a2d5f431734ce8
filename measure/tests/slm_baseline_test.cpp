// The meter against its first, scalar form (measure/reference): the
// networks run in passes and the vectorised decimators and band filters give
// Leqs, peaks and octave words identical to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "measure/reference/slm.h"
#include "measure/slm.h"

namespace measure {
namespace {

TEST(SlmBaseline, OctaveWordsAreIdenticalToTheScalarMeter) {
  SLM meter;
  reference::SLM reference;
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> block(SLM::kBlockSamples);
  SLM::Result a{};
  reference::SLM::Result b{};
  for (int n = 0; n < 400; ++n) {
    for (int i = 0; i < SLM::kBlockSamples; ++i) {
      block[i] = noise(rng) + 0.2f * static_cast<float>(std::sin(0.05 * (n * 640 + i)));
    }
    meter.ProcessBlock(block.data());
    reference.ProcessBlock(block.data());
    meter.TakeResult(a);
    reference.TakeResult(b);
    // The 8 kHz stage once read at most 640 samples a block, leaving the
    // rest of its backlog: from the second block on it took fewer outputs.
    const int firstStage = n == 0 ? 0 : 1;
    // The networks: Leqs and (once the old meter counts peaks) interval peaks.
    for (int set : {SLM::kWordA, SLM::kWordC, SLM::kWordZ}) {
      for (int i : {SLM::kLeq, SLM::kLeqInterval, SLM::kPeakInterval}) {
        if (i == SLM::kPeakInterval && n <= 11) continue;
        ASSERT_EQ(std::memcmp(&a[set + i], &b[set + i], sizeof(float)), 0) << "block " << n << " word " << set + i;
      }
    }
    for (int base : {SLM::kWordOctaveFast, SLM::kWordOctaveSlow, SLM::kWordOctaveLeq, SLM::kWordOctaveLeqInterval}) {
      for (int s = firstStage; s < SLM::kStages; ++s) {
        ASSERT_EQ(std::memcmp(&a[base + s], &b[base + s], sizeof(float)), 0) << "block " << n << " word " << base + s;
      }
    }
  }
}

}  // namespace
}  // namespace measure
