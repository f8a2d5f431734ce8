// Tests of the octave chain's sample ring: mirror, readers left behind,
// push limit and the half-band decimator.
#include "measure/cbuf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace measure {
namespace {

std::vector<float> Ramp(int n, float start) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
  return v;
}

TEST(CBufTest, ReaderReadsAcrossTheEndThroughTheMirror) {
  CBuf ring;
  // Bring reader 1 close to the end, then write over the wrap.
  for (int i = 0; i < 2; ++i) {
    const auto block = Ramp(1000, 1000.0f * i);
    ring.Push(block.data(), 1000);
    ring.Consume(1, 1000);
  }
  const auto wrap = Ramp(300, 2000.0f);
  ring.Push(wrap.data(), 300);
  ASSERT_EQ(ring.Available(1), 300);
  const float* x = ring.ReadPointer(1);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(x[i], 2000.0f + i) << i;
}

TEST(CBufTest, ReaderLeftBehindJumpsToTheOldestRetainedSample) {
  CBuf ring;
  int written = 0;
  for (int i = 0; i < 3; ++i) {
    const auto block = Ramp(1000, static_cast<float>(written));
    ring.Push(block.data(), 1000);
    written += 1000;
  }
  // 3000 samples written, none read: the ring keeps the newest 2048.
  for (int r = 0; r < CBuf::kReaders; ++r) {
    EXPECT_EQ(ring.Available(r), CBuf::kCapacity);
    EXPECT_EQ(ring.ReadPointer(r)[0], static_cast<float>(written - CBuf::kCapacity));
  }
  // Reading on from there gives the data in order.
  ring.Consume(1, 500);
  EXPECT_EQ(ring.Available(1), CBuf::kCapacity - 500);
  EXPECT_EQ(ring.ReadPointer(1)[0], static_cast<float>(written - CBuf::kCapacity + 500));
  EXPECT_EQ(ring.ReadPointer(1)[511], static_cast<float>(written - CBuf::kCapacity + 1011));
}

TEST(CBufTest, PushTakesAtMostHalfTheRing) {
  CBuf ring;
  const auto block = Ramp(1500, 0.0f);
  ring.Push(block.data(), 1500);
  EXPECT_EQ(ring.Available(0), CBuf::kMaxPush);
  EXPECT_EQ(ring.ReadPointer(0)[CBuf::kMaxPush - 1], CBuf::kMaxPush - 1.0f);
}

TEST(CBufTest, HalfBandDesign) {
  CBuf ring;
  const auto& h = ring.HalfBandCoefficients();
  EXPECT_NEAR(h[0], 0.63465869f, 2e-7);
  EXPECT_NEAR(h[1], -0.20638381f, 2e-7);
  EXPECT_NEAR(h[2], 0.11781642f, 2e-7);
  EXPECT_NEAR(ring.HalfBandGain(), 2.0f, 1e-6);
}

TEST(CBufTest, DecimatorOutputCountAndRates) {
  CBuf ring, next;
  std::vector<float> dc(640, 0.25f);
  ring.Push(dc.data(), 640);
  // (640 - 75) / 2 outputs; 75 samples always wait for the window.
  EXPECT_EQ(ring.DecimateInto(next), 282);
  EXPECT_EQ(ring.Available(0), 640 - 2 * 282);
  EXPECT_EQ(next.Available(0), 282);
  // Gain 1 at 0 Hz (to 2.3e-5: the gain counts two taps that are not applied).
  for (int i = 0; i < 282; ++i) EXPECT_NEAR(next.ReadPointer(1)[i], 0.25f, 1e-5);
  // In steady flow each push of 640 gives 320 outputs.
  ring.Push(dc.data(), 640);
  EXPECT_EQ(ring.DecimateInto(next), 320);
  // Nothing without a full window.
  CBuf empty, sink;
  std::vector<float> few(76, 0.0f);
  empty.Push(few.data(), 76);
  EXPECT_EQ(empty.DecimateInto(sink), 0);
}

TEST(CBufTest, DecimatorPassesLowAndStopsHighFrequencies) {
  struct Row {
    double cyclesPerSample;  // at the input rate
    double minGainDb, maxGainDb;
  };
  // Pass band up to 0.18 (where the octave bands of the next stage end),
  // stop band beyond 0.32, whose images would fall into them.
  const Row rows[] = {{0.02, -0.01, 0.01}, {0.18, -0.05, 0.05}, {0.32, -200.0, -50.0},
                      {0.45, -200.0, -60.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cyclesPerSample);
    CBuf ring, next;
    std::vector<float> x(640);
    double phase = 0.0;
    double outPower = 0.0;
    int outCount = 0;
    for (int block = 0; block < 6; ++block) {
      for (auto& v : x) {
        v = static_cast<float>(std::sin(phase));
        phase = std::fmod(phase + 2.0 * std::numbers::pi * row.cyclesPerSample, 2.0 * std::numbers::pi);
      }
      ring.Push(x.data(), 640);
      const int n = ring.DecimateInto(next);
      if (block >= 2) {
        for (int i = 0; i < n; ++i) {
          const float y = next.ReadPointer(1)[i];
          outPower += y * y;
        }
        outCount += n;
      }
      next.Consume(1, n);
    }
    const double gainDb = 10.0 * std::log10(outPower / outCount / 0.5 + 1e-30);
    EXPECT_GE(gainDb, row.minGainDb);
    EXPECT_LE(gainDb, row.maxGainDb);
  }
}

}  // namespace
}  // namespace measure
