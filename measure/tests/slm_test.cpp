// Tests of the sound level meter: levels of known sines, start-up phases,
// clip flag, peaks, dose quantities, settings and copies.
#include "measure/slm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

// The chain's fill, counted from its rules: each block brings 640 samples
// to the 8 kHz stage; a half-band decimator gives one output per two
// samples once 75 + 2 wait, and keeps the 75 of its span; the 31.5 Hz
// band filter (119 taps, hop 1) gives output once 120 samples wait. The
// counts alone decide the block: the chain is deterministic.
int FirstBlockOfTheLowestBand() {
  constexpr int kSpan = 75, kTaps = 119;
  int decimatorWaiting[SLM::kStages] = {}, filterWaiting = 0;
  for (int block = 0;; ++block) {
    decimatorWaiting[0] += SLM::kBlockSamples;
    for (int s = 0; s + 1 < SLM::kStages; ++s) {
      const int outputs = std::min((decimatorWaiting[s] - kSpan) / 2, 320);
      if (outputs < 1) continue;
      decimatorWaiting[s] -= 2 * outputs;
      decimatorWaiting[s + 1] += outputs;
      if (s + 1 == SLM::kStages - 1) filterWaiting += outputs;
    }
    if (filterWaiting >= kTaps + 1) return block;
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
  // 119 samples at 250 Hz plus the decimators' wait: 0.78 s.
  EXPECT_EQ(FirstBlockOfTheLowestBand(), 77);
  EXPECT_EQ(firstBlock, FirstBlockOfTheLowestBand());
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

// After Reset the weightings rise from rest: the first result reads what an
// exponential weighting gives for 0.1 s of a steady sine (Fast 1 - e^-0.8 of
// it, Slow 1 - e^-0.1), and no minimum has started. After a reset that keeps
// the weightings, the same steady sine reads right at once and its minima
// start from the settled level.
TEST(SlmTest, TimeWeightingsRiseFromRestOrCarryOnAcrossAReset) {
  const float steady = kHalfAmplitudeDb + 35.0f;
  struct Row {
    bool keep;
    float fastDb, slowDb;  // relative to the steady level
    bool minimaStarted;
  };
  const Row rows[] = {{false, static_cast<float>(10.0 * std::log10(1.0 - std::pow(1.0 - 0.07688, 10))),
                       static_cast<float>(10.0 * std::log10(1.0 - std::pow(1.0 - 0.00995, 10))), false},
                      {true, 0.0f, 0.0f, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keep);
    SLM meter;
    SineSource sine(1000.0, 0.5);
    for (int i = 0; i < 1000; ++i) meter.ProcessBlock(sine.Next());
    if (row.keep) {
      meter.ResetKeepingTimeWeightings();
    } else {
      meter.Reset();
    }
    for (int i = 0; i < 10; ++i) meter.ProcessBlock(sine.Next());
    SLM::Result r{};
    meter.TakeResult(r);
    EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kLeq), steady, 0.01);
    EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kFast), steady + row.fastDb, 0.02);
    EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kSlow), steady + row.slowDb, 0.02);
    // The maxima are the weightings' own values, never above them.
    EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kFastMax), steady + row.fastDb, 0.02);
    EXPECT_NEAR(Word(r, SLM::kWordZ, SLM::kSlowMax), steady + row.slowDb, 0.02);
    for (int i : {SLM::kImpulseMin, SLM::kFastMin, SLM::kSlowMin}) {
      if (row.minimaStarted) {
        EXPECT_NEAR(Word(r, SLM::kWordZ, i), steady, 0.02);
      } else {
        EXPECT_NEAR(Word(r, SLM::kWordZ, i), 300.0f + 35.0f, 1e-3);
      }
    }
    // The short-Leq extremes take the first result.
    EXPECT_EQ(Word(r, SLM::kWordZ, SLM::kLeqIntervalMin), Word(r, SLM::kWordZ, SLM::kLeqInterval));
    EXPECT_EQ(Word(r, SLM::kWordZ, SLM::kLeqIntervalMax), Word(r, SLM::kWordZ, SLM::kLeqInterval));
  }
}

// A short burst reads the same whenever it comes after a Reset: its peak is
// never dropped and its time-weighted maxima are not inflated by a start-up.
TEST(SlmTest, ABurstReadsTheSameAtAnyTimeAfterReset) {
  const int burstMs[] = {0, 5, 50, 95, 500};
  float reference[4] = {};
  for (int at : burstMs) {
    SCOPED_TRACE(at);
    SLM meter;
    meter.SetOffset(0.0f);
    for (int i = 0; i < 100; ++i) meter.ProcessBlock(Silence());
    meter.Reset();
    // 5 ms of a 4 kHz sine of amplitude 0.8 starting at the given time.
    std::vector<float> signal(64 * 700, 0.0f);
    for (int i = 0; i < 320; ++i) signal[64 * at + i] = 0.8f * std::sin(2.0 * std::numbers::pi * i / 16.0);
    for (size_t b = 0; b < signal.size(); b += SLM::kBlockSamples) meter.ProcessBlock(&signal[b]);
    SLM::Result r{};
    meter.TakeResult(r);
    const float got[4] = {Word(r, SLM::kWordZ, SLM::kPeak), Word(r, SLM::kWordZ, SLM::kFastMax),
                          Word(r, SLM::kWordZ, SLM::kSlowMax), Word(r, SLM::kWordZ, SLM::kImpulseMax)};
    EXPECT_NEAR(got[0], 20.0f * std::log10(0.8f), 0.05);
    if (at == 0) {
      std::copy(got, got + 4, reference);
    } else {
      // Within a block the burst's place shifts the weightings' sampling a
      // little; start-up faults were 11 dB.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], reference[i], 0.3) << i;
    }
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

// Minima start once the weightings have risen from rest: block 100 for
// Impulse and Fast, 700 for Slow; the first minima are the settled level.
TEST(SlmTest, MinimaStartOnceTheWeightingsHaveSettled) {
  struct Row {
    int index;
    int firstBlock;
  };
  const Row rows[] = {{SLM::kImpulseMin, 100}, {SLM::kFastMin, 100}, {SLM::kSlowMin, 700}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    SLM meter;
    SineSource sine(1000.0, 0.5);
    for (int i = 0; i < row.firstBlock - 1; ++i) meter.ProcessBlock(sine.Next());
    SLM::Result r{};
    meter.TakeResult(r);
    EXPECT_GT(Word(r, SLM::kWordZ, row.index), 300.0f);
    meter.ProcessBlock(sine.Next());
    meter.TakeResult(r);
    EXPECT_NEAR(Word(r, SLM::kWordZ, row.index), kHalfAmplitudeDb + 35.0f, 0.01);
  }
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

// A meter left running for more than 248 days counts past 2^31 blocks:
// Leq, LAVG, dose and exposure go on from the stretched run without a jump.
TEST(SlmTest, CountersRunPastTwoToTheThirtyOneBlocks) {
  const int64_t starts[] = {std::numeric_limits<int32_t>::max() - 150, int64_t{100} * 86400 * 366};
  for (int64_t start : starts) {
    SCOPED_TRACE(start);
    SLM meter;
    meter.SetOffset(100.0f);  // the sine reads 90.97 dB Z, 92.6 dB A
    SineSource sine(1000.0, 0.5);
    SLM::Result r{};
    for (int i = 0; i < 300; ++i) meter.ProcessBlock(sine.Next());
    meter.Reset();
    for (int i = 0; i < 1000; ++i) {
      meter.ProcessBlock(sine.Next());
      if (i % 10 == 9) meter.TakeResult(r);
    }
    const float leqA = Word(r, SLM::kWordA, SLM::kLeq);
    const float lavg = r[SLM::kWordLavg];
    meter.StretchRunForTest(start);
    for (int i = 0; i < 300; ++i) {
      meter.ProcessBlock(sine.Next());
      if (i % 10 == 9) meter.TakeResult(r);
    }
    EXPECT_EQ(meter.BlocksSinceReset(), start + 300);
    EXPECT_NEAR(Word(r, SLM::kWordA, SLM::kLeq), leqA, 0.001);
    EXPECT_NEAR(r[SLM::kWordLavg], lavg, 0.001);
    const double hours = static_cast<double>(start + 300) * 0.01 / 3600.0;
    EXPECT_NEAR(r[SLM::kWordExposure] / (hours * std::pow(10.0, (leqA - 94.0) / 10.0)), 1.0, 1e-4);
    const double projected = 100.0 * std::pow(10.0, (lavg - 85.0) / 16.61);
    EXPECT_NEAR(r[SLM::kWordDose] / (hours * projected * 0.125), 1.0, 1e-4);
  }
}

// The 8 kHz stage gets 640 samples a block and reads them all: a tone that
// starts in a block shows in that block's band level, after minutes as at
// the start (the stage once read at most 636 a block and fell 22-32 ms
// behind).
TEST(SlmTest, EightKilohertzBandKeepsUpWithItsInput) {
  SLM meter;
  SLM::Result r{};
  for (int i = 0; i < 30000; ++i) {
    meter.ProcessBlock(Silence());
    if (i % 10 == 9) meter.TakeResult(r);
  }
  SineSource tone(SLM::BandCentreHz(0), 0.5);
  meter.ProcessBlock(tone.Next());
  meter.TakeResult(r);
  // The block's band outputs, all but the filter's last 60 samples centred
  // in the tone, read close to its level.
  EXPECT_NEAR(r[SLM::kWordOctaveLeqInterval + 0], kHalfAmplitudeDb + 35.0f, 0.5);
  for (int i = 0; i < 50; ++i) meter.ProcessBlock(tone.Next());
  meter.TakeResult(r);
  EXPECT_NEAR(r[SLM::kWordOctaveLeqInterval + 0], kHalfAmplitudeDb + 35.0f, 0.05);
}

// Without the octave chain every other word is the same to the last bit;
// the octave words stay at (or, for the Leq since reset, below) the silent
// floor.
TEST(SlmTest, OctaveChainOffLeavesTheRestExactlyAsItWas) {
  SLM with, without;
  without.SetOctaveBands(false);
  SineSource sine(440.0, 0.3);
  SLM::Result a{}, b{};
  for (int i = 0; i < 300; ++i) {
    const float* block = sine.Next();
    with.ProcessBlock(block);
    without.ProcessBlock(block);
    if (i % 10 == 9) {
      with.TakeResult(a);
      without.TakeResult(b);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * SLM::kWordOctaveFast), 0) << i;
    }
  }
  for (int w = SLM::kWordOctaveFast; w < SLM::kWordOctaveLeqInterval + SLM::kStages; ++w) {
    EXPECT_LE(b[w], -200.0f + 35.0f + 1e-3f) << w;  // the Leq since reset divides the floor too
  }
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
