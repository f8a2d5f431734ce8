// Tests of the sound level meter: levels of known sines, start-up phases,
// clip flag, peaks, dose quantities, settings and copies.
#include "measure/slm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace measure {
namespace {

// Phase-continuous sine, one block at a time.
class SineSource {
 public:
  SineSource(double frequencyHz, double amplitude)
      : step_(2.0 * std::numbers::pi * frequencyHz / SLM::kSampleRateHz), amplitude_(amplitude) {}
  const float* Next() {
    for (auto& x : block_) {
      x = static_cast<float>(amplitude_ * std::sin(phase_));
      phase_ = std::fmod(phase_ + step_, 2.0 * std::numbers::pi);
    }
    return block_.data();
  }
  void SetAmplitude(double amplitude) { amplitude_ = amplitude; }

 private:
  double step_;
  double amplitude_;
  double phase_ = 0.0;
  std::vector<float> block_ = std::vector<float>(SLM::kBlockSamples);
};

const float* Silence() {
  static const std::vector<float> zeros(SLM::kBlockSamples, 0.0f);
  return zeros.data();
}

float Word(const SLM::Result& r, int set, int index) { return r[set + index]; }

constexpr float kHalfAmplitudeDb = -9.0309f;  // 10 log10(0.125)

TEST(SlmTest, SineOfAmplitudeHalfReadsItsMeanSquareInZAndInTheOctaveBand) {
  SLM meter;  // offset 35 dB
  SineSource sine(1000.0, 0.5);
  for (int i = 0; i < 300; ++i) meter.ProcessBlock(sine.Next());
  meter.Reset();  // settled networks and rings carry on
  SLM::Result r{};
  // Band Slow has no start-up phase: 7 s bring it within 0.01 dB.
  for (int i = 0; i < 700; ++i) {
    meter.ProcessBlock(sine.Next());
    if (i % 10 == 9) meter.TakeResult(r);
  }
  const float expected = kHalfAmplitudeDb + 35.0f;
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kFast), expected, 0.02);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kSlow), expected, 0.02);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kImpulse), expected, 0.02);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kLeq), expected, 0.01);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kLeqInterval), expected, 0.01);
  // 1 kHz is the reference frequency of both weightings.
  EXPECT_NEAR(Word(r, SLM::kWordA, SLM::kLeq), expected, 0.1);
  EXPECT_NEAR(Word(r, SLM::kWordC, SLM::kLeq), expected, 0.1);
  // Peak of a sine: 3.01 dB above its mean square.
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kPeak), expected + 3.0103f, 0.02);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kPeakInterval), expected + 3.0103f, 0.02);
  // The 1 kHz octave band is stage 3; its neighbours see almost nothing.
  EXPECT_NEAR(r[SLM::kWordOctaveFast + 3], expected, 0.1);
  EXPECT_NEAR(r[SLM::kWordOctaveSlow + 3], expected, 0.1);
  EXPECT_NEAR(r[SLM::kWordOctaveLeq + 3], expected, 0.1);
  EXPECT_NEAR(r[SLM::kWordOctaveLeqInterval + 3], expected, 0.1);
  EXPECT_LT(r[SLM::kWordOctaveLeq + 2], expected - 40.0f);
  EXPECT_LT(r[SLM::kWordOctaveLeq + 4], expected - 40.0f);
  EXPECT_FALSE(SLM::ClipFlag(r.data()));
}

TEST(SlmTest, EachOctaveStageReadsASineAtItsCentre) {
  for (int stage = 0; stage < SLM::kStages; ++stage) {
    SCOPED_TRACE(stage);
    const double centreHz = 1000.0 * std::pow(2.0, 3 - stage);  // nominal 8 kHz .. 31.25 Hz
    SLM meter;
    SineSource sine(centreHz, 0.5);
    for (int i = 0; i < 400; ++i) meter.ProcessBlock(sine.Next());
    meter.Reset();
    for (int i = 0; i < 200; ++i) meter.ProcessBlock(sine.Next());
    SLM::Result r{};
    meter.TakeResult(r);
    EXPECT_NEAR(r[SLM::kWordOctaveLeq + stage], kHalfAmplitudeDb + 35.0f, 0.25);
    for (int other = 0; other < SLM::kStages; ++other) {
      if (other == stage) continue;
      EXPECT_LT(r[SLM::kWordOctaveLeq + other], kHalfAmplitudeDb + 35.0f - 30.0f);
    }
  }
}

TEST(SlmTest, LowestBandFlagOnceTheChainHasFilled) {
  SLM meter;
  int firstBlock = -1;
  int withOutput = 0;
  for (int i = 0; i < 200; ++i) {
    if (meter.ProcessBlock(Silence()) & SLM::kFlagLowBand) {
      if (firstBlock < 0) firstBlock = i;
      ++withOutput;
    }
  }
  // 119 samples at 250 Hz plus the decimators' wait: about half a second.
  EXPECT_GT(firstBlock, 40);
  EXPECT_LT(firstBlock, 120);
  // Afterwards 2.5 samples per block arrive and each gives output.
  EXPECT_EQ(withOutput, 200 - firstBlock);
}

TEST(SlmTest, TimeWeightingsLeaveStartUpAtTheirBlocks) {
  struct Row {
    uint8_t flag;
    int firstBlock;  // 1-based block count after Reset
  };
  const Row rows[] = {{SLM::kFlagImpulse, 4}, {SLM::kFlagFast, 13}, {SLM::kFlagSlow, 100}};
  SLM meter;
  SineSource sine(1000.0, 0.1);
  std::vector<uint8_t> flags;
  for (int i = 0; i < 120; ++i) flags.push_back(meter.ProcessBlock(sine.Next()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstBlock);
    for (int block = 1; block <= 120; ++block) {
      EXPECT_EQ((flags[block - 1] & row.flag) != 0, block >= row.firstBlock) << block;
    }
  }
}

TEST(SlmTest, FirstResultAfterTenBlocksShowsStartUpValues) {
  SLM meter;
  SineSource sine(1000.0, 0.01);
  for (int i = 0; i < 100; ++i) meter.ProcessBlock(sine.Next());
  meter.Reset();
  // A rising level, so that Impulse (running from block 4) differs from the
  // running mean that Fast and Slow still follow.
  for (int i = 0; i < 10; ++i) {
    sine.SetAmplitude(0.01 * (i + 1));
    meter.ProcessBlock(sine.Next());
  }
  SLM::Result r{};
  meter.TakeResult(r);
  const struct {
    int set;
    float correction;
  } sets[] = {{SLM::kWordA, SLM::kCorrectionA}, {SLM::kWordC, SLM::kCorrectionC}, {SLM::kWordZ, 0.0f}};
  for (const auto& s : sets) {
    SCOPED_TRACE(s.set);
    const float leq = Word(r, s.set, SLM::kLeq);
    EXPECT_NEAR(Word(r, s.set, SLM::kFast), leq, 1e-3);
    EXPECT_NEAR(Word(r, s.set, SLM::kSlow), leq, 1e-3);
    EXPECT_GT(Word(r, s.set, SLM::kImpulse), leq + 0.5f);
    for (int i : {SLM::kImpulseMin, SLM::kFastMin, SLM::kSlowMin}) {
      EXPECT_NEAR(Word(r, s.set, i), 300.0f + 35.0f + s.correction, 1e-3);
    }
    // The short-Leq extremes take the first result.
    EXPECT_EQ(Word(r, s.set, SLM::kLeqIntervalMin), Word(r, s.set, SLM::kLeqInterval));
    EXPECT_EQ(Word(r, s.set, SLM::kLeqIntervalMax), Word(r, s.set, SLM::kLeqInterval));
  }
}

TEST(SlmTest, ShortLeqMaximumFollowsLevelsBelowZeroDb) {
  SLM meter;
  meter.SetOffset(0.0f);
  SineSource sine(1000.0, 0.01);  // about -43 dB
  SLM::Result r{};
  for (int i = 0; i < 50; ++i) {
    meter.ProcessBlock(sine.Next());
    if (i % 10 == 9) meter.TakeResult(r);
  }
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kLeqIntervalMax), -43.0f, 0.1);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kLeqIntervalMin), -43.0f, 0.1);
}

TEST(SlmTest, MinimaStartAtBlockHundred) {
  SLM meter;
  SineSource sine(1000.0, 0.5);
  for (int i = 0; i < 99; ++i) meter.ProcessBlock(sine.Next());
  SLM::Result r{};
  meter.TakeResult(r);
  EXPECT_GT(Word(r, SLM::kWordZ, SLM::kFastMin), 300.0f);
  meter.ProcessBlock(sine.Next());
  meter.TakeResult(r);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kFastMin), kHalfAmplitudeDb + 35.0f, 0.1);
}

TEST(SlmTest, ClipSetsBlockFlagAndResultFlagUntilReset) {
  struct Row {
    float sample;
    bool clips;
  };
  const Row rows[] = {{0.995f, true}, {-0.995f, true}, {0.99f, false}, {-0.99f, false}, {0.5f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sample);
    SLM meter;
    std::vector<float> block(SLM::kBlockSamples, 0.0f);
    block[317] = row.sample;
    EXPECT_EQ((meter.ProcessBlock(block.data()) & SLM::kFlagClip) != 0, row.clips);
    EXPECT_EQ(meter.ProcessBlock(Silence()) & SLM::kFlagClip, 0);
    SLM::Result r{};
    for (int result = 0; result < 3; ++result) {
      meter.ProcessBlock(Silence());
      meter.TakeResult(r);
      EXPECT_EQ(SLM::ClipFlag(r.data()), row.clips);
    }
    meter.Reset();
    meter.ProcessBlock(Silence());
    meter.TakeResult(r);
    EXPECT_FALSE(SLM::ClipFlag(r.data()));
  }
}

TEST(SlmTest, PeaksOfTheFirstElevenBlocksAreIgnored) {
  struct Row {
    int burstBlock;  // 0-based block after Reset carrying the burst
    bool counted;
  };
  const Row rows[] = {{0, false}, {10, false}, {11, true}, {30, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.burstBlock);
    SLM meter;
    meter.SetOffset(0.0f);
    std::vector<float> burst(SLM::kBlockSamples, 0.0f);
    for (int i = 100; i < 200; ++i) burst[i] = 0.8f * std::sin(2.0 * std::numbers::pi * i / 16.0);
    for (int i = 0; i < 40; ++i) meter.ProcessBlock(i == row.burstBlock ? burst.data() : Silence());
    SLM::Result r{};
    meter.TakeResult(r);
    if (row.counted) {
      EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kPeak), 20.0f * std::log10(0.8f), 0.05);
    } else {
      EXPECT_LT(Word(r, SLM::kWordZ, SLM::kPeak), -150.0f);
    }
  }
}

// Short A Leq of a silent meter (every network output exactly 0) after ten
// blocks at the given offset.
float SilentShortLeq(float offsetDb) {
  SLM meter;
  meter.SetOffset(offsetDb);
  for (int i = 0; i < 10; ++i) meter.ProcessBlock(Silence());
  SLM::Result r{};
  meter.TakeResult(r);
  return Word(r, SLM::kWordA, SLM::kLeqInterval);
}

TEST(SlmTest, DoseCountsShortLeqsAtOrAboveTheThreshold) {
  // A silent meter's short A Leq is the -200 dB floor plus offset and A
  // correction, so the offset places it at any level without signal noise.
  enum Threshold { k80, kAtReading, kJustAboveReading };
  struct Row {
    int exchangeRateDb;
    float levelDb;
    Threshold threshold;
    bool counted;
  };
  const Row rows[] = {{3, 79.9f, k80, false},         {3, 80.0f, k80, true},
                      {3, 80.0f, kAtReading, true},   {3, 80.0f, kJustAboveReading, false},
                      {4, 79.9f, k80, false},         {4, 80.0f, kAtReading, true},
                      {5, 79.9f, k80, false},         {5, 80.0f, kAtReading, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.exchangeRateDb << " dB rate, " << row.levelDb << " dB, "
                                    << row.threshold);
    // 80.0 itself is not reachable exactly in float; the nearest reading
    // above it stands in for it against the 80 dB threshold.
    float offset = row.levelDb + 200.0f - SLM::kCorrectionA;
    while (row.levelDb == 80.0f && SilentShortLeq(offset) < 80.0f) offset = std::nextafter(offset, 1e9f);
    const float reading = SilentShortLeq(offset);
    ASSERT_NEAR(reading, row.levelDb, 1e-4);
    const float threshold = row.threshold == k80          ? 80.0f
                            : row.threshold == kAtReading ? reading
                                                          : std::nextafter(reading, 1e9f);
    SLM meter;  // silent from construction: every network output is exactly 0
    meter.SetExchangeRate(row.exchangeRateDb);
    meter.SetThreshold(threshold);
    meter.SetOffset(offset);
    for (int i = 0; i < 10; ++i) meter.ProcessBlock(Silence());
    SLM::Result r{};
    meter.TakeResult(r);
    ASSERT_EQ(Word(r, SLM::kWordA, SLM::kLeqInterval), reading);
    const double q = row.exchangeRateDb == 3 ? 10.0 : row.exchangeRateDb == 4 ? 13.288 : 16.61;
    // One result: LAVG is the level itself, or the empty sum's floor.
    const double lavg = row.counted ? reading : q * -20.0;
    EXPECT_NEAR(r[SLM::kWordLavg], lavg, 1e-3);
    const double projected = 100.0 * std::pow(10.0, (lavg - 85.0) / q);
    EXPECT_NEAR(r[SLM::kWordProjectedDose], projected, projected * 1e-4);
    EXPECT_NEAR(r[SLM::kWordDose], 0.1 / 3600.0 * projected * 0.125, projected * 1e-8);
  }
}

TEST(SlmTest, DoseAndExposureOfASteadyLevel) {
  SLM meter;
  // Offset chosen so that the sine reads about 94 dB(A): 1 Pa^2.
  meter.SetOffset(94.0f - kHalfAmplitudeDb);
  SineSource sine(1000.0, 0.5);
  for (int i = 0; i < 300; ++i) meter.ProcessBlock(sine.Next());
  meter.Reset();
  SLM::Result r{};
  const int blocks = 3600;  // 36 s
  for (int i = 0; i < blocks; ++i) {
    meter.ProcessBlock(sine.Next());
    if (i % 10 == 9) meter.TakeResult(r);
  }
  const float laeq = Word(r, SLM::kWordA, SLM::kLeq);
  EXPECT_NEAR(laeq, 94.0f, 0.1);
  const double hours = blocks * 0.01 / 3600.0;
  EXPECT_NEAR(r[SLM::kWordExposure], hours * std::pow(10.0, (laeq - 94.0) / 10.0), 1e-6);
  // Every short Leq is the same, so LAVG is that level.
  EXPECT_NEAR(r[SLM::kWordLavg], laeq, 0.01);
  const double projected = 100.0 * std::pow(10.0, (r[SLM::kWordLavg] - 85.0) / 16.61);
  EXPECT_NEAR(r[SLM::kWordProjectedDose], projected, projected * 1e-4);
  EXPECT_NEAR(r[SLM::kWordDose], hours / 8.0 * projected, projected * 1e-6);
}

TEST(SlmTest, SettersStoreAndReset) {
  struct Row {
    const char* name;
    void (*set)(SLM&);
    bool (*check)(const SLM&);
  };
  const Row rows[] = {
      {"offset", [](SLM& m) { m.SetOffset(12.5f); }, [](const SLM& m) { return m.GetOffset() == 12.5f; }},
      {"criterion", [](SLM& m) { m.SetCriterion(90.0f); },
       [](const SLM& m) { return m.GetCriterion() == 90.0f; }},
      {"threshold", [](SLM& m) { m.SetThreshold(75.0f); },
       [](const SLM& m) { return m.GetThreshold() == 75.0f; }},
      {"exchange rate", [](SLM& m) { m.SetExchangeRate(3); },
       [](const SLM& m) { return m.GetExchangeRate() == 3; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SLM meter;
    EXPECT_EQ(meter.GetOffset(), 35.0f);
    EXPECT_EQ(meter.GetCriterion(), 85.0f);
    EXPECT_EQ(meter.GetThreshold(), 80.0f);
    EXPECT_EQ(meter.GetExchangeRate(), 5);
    for (int i = 0; i < 5; ++i) meter.ProcessBlock(Silence());
    row.set(meter);
    EXPECT_TRUE(row.check(meter));
    EXPECT_EQ(meter.BlocksSinceReset(), 0);
  }
}

TEST(SlmTest, SilenceReadsTheFloor) {
  SLM meter;
  for (int i = 0; i < 10; ++i) meter.ProcessBlock(Silence());
  SLM::Result r{};
  meter.TakeResult(r);
  EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kLeq), -200.0f + 35.0f, 1e-3);
  EXPECT_NEAR(Word(r, SLM::kWordA, SLM::kFast), -200.0f + 35.0f + SLM::kCorrectionA, 1e-3);
  EXPECT_NEAR(r[SLM::kWordOctaveFast], -200.0f + 35.0f, 1e-3);
}

TEST(SlmTest, CopyCarriesOnExactlyLikeTheOriginal) {
  SLM original;
  SineSource sine(440.0, 0.3);
  for (int i = 0; i < 150; ++i) original.ProcessBlock(sine.Next());
  SLM copy = original;
  SLM::Result a{}, b{};
  for (int i = 0; i < 50; ++i) {
    const float* block = sine.Next();
    EXPECT_EQ(original.ProcessBlock(block), copy.ProcessBlock(block));
  }
  original.TakeResult(a);
  copy.TakeResult(b);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0);
}

}  // namespace
}  // namespace measure
