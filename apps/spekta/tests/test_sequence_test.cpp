// The measuring loop: test length, completion, stop, clip flags and their
// indicator, the RTA feed and the average of tests.
#include "apps/spekta/test_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>


namespace {

using namespace apps::spekta;

std::vector<int16_t> Block(int amplitude) {
  std::vector<int16_t> block(kBlockSamples);
  for (int n = 0; n < kBlockSamples; ++n) {
    block[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * n / 64000.0)));
  }
  return block;
}

TEST(BlockClipFlags, PeakLimits) {
  struct Case { int peak; int flags; };
  for (const Case c : {Case{0, kClipUnder}, Case{10, kClipUnder}, Case{11, 0}, Case{31999, 0},
                       Case{32000, kClipOver}, Case{32767, kClipOver}}) {
    EXPECT_EQ(BlockClipFlags(c.peak), c.flags) << c.peak;
  }
}

TEST(TestSequence, FifteenSecondsCompleteOnTheHundredFiftiethBlock) {
  TestSequence seq;
  seq.SetRunTimeSeconds(15);
  ASSERT_TRUE(seq.StartTest());
  EXPECT_FALSE(seq.StartTest());  // one test at a time
  EXPECT_EQ(seq.RemainingSamples(), 960000);
  const auto block = Block(8000);
  for (int i = 0; i < 149; ++i) seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_TRUE(seq.Running());
  EXPECT_FALSE(seq.TestDone());
  EXPECT_EQ(seq.ProgressFrame(), 149 * 24 / 150);
  seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_FALSE(seq.Running());
  EXPECT_TRUE(seq.TestDone());
  const TestResults r = seq.Results();
  EXPECT_GT(r.bandLevel[3], r.bandLevel[0]);  // a 1 kHz tone is loudest in its band
  EXPECT_EQ(r.clipFlags, 0);
  // A steady tone has no modulation: STI 0, and valid (low) indices.
  EXPECT_LT(r.sti, 0.05);
  EXPECT_FALSE(r.questionable);
  // After the test, blocks no longer change the results.
  seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_EQ(seq.Results().totalLevel, r.totalLevel);
}

TEST(TestSequence, AGapInTheStreamMakesTheRunningTestQuestionable) {
  TestSequence seq;
  const auto block = Block(8000);
  seq.NoteStreamGap();  // before the test: forgotten with the next block
  seq.ProcessBlock(block.data(), kBlockSamples);
  seq.SetRunTimeSeconds(10);
  ASSERT_TRUE(seq.StartTest());
  seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_FALSE(seq.Questionable());
  seq.NoteStreamGap();
  seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_TRUE(seq.Questionable());
}

TEST(TestSequence, StopWithClearDropsTheResultsAndFlags) {
  TestSequence seq;
  seq.SetRunTimeSeconds(10);
  ASSERT_TRUE(seq.StartTest());
  const auto loud = Block(32767);
  seq.ProcessBlock(loud.data(), kBlockSamples);
  EXPECT_TRUE(seq.Questionable());
  EXPECT_EQ(seq.StickyFlags(), kClipOver);
  seq.StopTest(true);
  EXPECT_FALSE(seq.Running());
  EXPECT_FALSE(seq.TestDone());
  EXPECT_FALSE(seq.Questionable());
  EXPECT_EQ(seq.StickyFlags(), 0);
  EXPECT_TRUE(seq.StartTest());  // a stopped test frees the way for the next
}

TEST(TestSequence, OverloadIndicatorShowsEightTicksStickyFlagStays) {
  TestSequence seq;
  seq.SetRunTimeSeconds(10);
  ASSERT_TRUE(seq.StartTest());
  const auto loud = Block(32000);
  const auto normal = Block(8000);
  seq.ProcessBlock(loud.data(), kBlockSamples);
  seq.ProcessBlock(normal.data(), kBlockSamples);
  EXPECT_EQ(seq.OverCounter(), 1);
  EXPECT_EQ(seq.UnderCounter(), 0);
  for (int tick = 1; tick < kIndicatorTicks; ++tick) {
    seq.TickIndicators();
    EXPECT_NE(seq.OverCounter(), 0) << tick;
  }
  seq.TickIndicators();
  EXPECT_EQ(seq.OverCounter(), 0);
  EXPECT_EQ(seq.StickyFlags(), kClipOver);
  EXPECT_TRUE(seq.Questionable());
  seq.ClearStickyFlags();  // a tap on the indicator
  EXPECT_EQ(seq.StickyFlags(), 0);
  // Silence outside a test lights the under indicator but sets no sticky flag.
  seq.StopTest(false);
  const std::vector<int16_t> silence(kBlockSamples, 0);
  seq.ProcessBlock(silence.data(), kBlockSamples);
  EXPECT_EQ(seq.UnderCounter(), 1);
  EXPECT_EQ(seq.StickyFlags(), 0);
}

TEST(TestSequence, RtaLevelsFollowTheInputOnlyInRtaModeOutsideTests) {
  TestSequence seq;
  const auto block = Block(8000);
  seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_EQ(seq.RtaLevel(3), 0.0);
  seq.SetRtaMode(true);
  for (int i = 0; i < 20; ++i) seq.ProcessBlock(block.data(), kBlockSamples);
  EXPECT_GT(seq.RtaLevel(3), seq.RtaLevel(0) + 20.0);
  EXPECT_FALSE(seq.MarksValid());
  seq.MarkOctaveLevels();
  EXPECT_TRUE(seq.MarksValid());
  EXPECT_EQ(seq.MarkedLevel(3), seq.RtaLevel(3));
  seq.DropMarks();
  EXPECT_FALSE(seq.MarksValid());
}

TEST(TestSequence, DbasReadingIsTheMeterLessTheGain) {
  TestSequence a, b;
  a.SetCalibration(0.0, 0);
  b.SetCalibration(0.0, 20);
  const auto block = Block(8000);
  for (int i = 0; i < 30; ++i) {
    a.ProcessBlock(block.data(), kBlockSamples);
    b.ProcessBlock(block.data(), kBlockSamples);
  }
  // 1 kHz sine of amplitude 8000 with offset -49 + 1.4 (A at 1 kHz).
  EXPECT_NEAR(a.Dbas(), 10.0 * std::log10(8000.0 * 8000.0 / 2.0) - 49.0, 0.6);
  EXPECT_NEAR(a.Dbas() - b.Dbas(), 20.0, 1e-9);
}

// Settings applied again (Set Target SPL Reference, Preferences) leave a
// steady reading steady: the same calibration changes nothing, a new
// constant moves the reading by its difference at once, a new gain reads
// the same level again within a block. The input carries an offset, as a
// converter's does.
TEST(TestSequence, SettingsAppliedAgainKeepTheReadingSteady) {
  TestSequence seq;
  seq.SetCalibration(40.0, 20);
  std::vector<int16_t> block = Block(2000);
  for (auto& v : block) v = static_cast<int16_t>(v + 12000);
  for (int i = 0; i < 40; ++i) seq.ProcessBlock(block.data(), kBlockSamples);
  const double steady = seq.Dbas();
  const struct {
    double constantDb;
    int gainDb;
    double expectDb;  // against the steady reading
  } cases[] = {{40.0, 20, 0.0}, {43.0, 20, 3.0}, {40.0, 20, 0.0}, {40.0, 0, 20.0}, {40.0, 20, 0.0}};
  for (const auto& c : cases) {
    seq.SetCalibration(c.constantDb, c.gainDb);
    for (int i = 0; i < 10; ++i) {
      seq.ProcessBlock(block.data(), kBlockSamples);
      // Same samples, so a new gain shows as the gain's difference here.
      EXPECT_NEAR(seq.Dbas(), steady + c.expectDb, 0.1)
          << "constant " << c.constantDb << " gain " << c.gainDb << " block " << i;
    }
  }
}

TEST(StiAverage, TwoTestsMeanAndDeviation) {
  StiAverage avg;
  EXPECT_TRUE(avg.Empty());
  TestResults t1, t2;
  t1.sti = 0.60;
  t2.sti = 0.62;
  t1.totalLevel = 70.0;
  t2.totalLevel = 72.0;
  t1.lowIndex[0] = 1.2;
  t2.lowIndex[0] = 1.5;  // average 1.35: invalid band
  t2.questionable = true;
  avg.Add(t1);
  avg.Add(t2);
  EXPECT_EQ(avg.Count(), 2u);
  EXPECT_NEAR(avg.Sti(), 0.61, 1e-12);
  EXPECT_NEAR(avg.StdDev(), 0.01, 1e-9);
  EXPECT_NEAR(avg.TotalLevel(), 71.0, 1e-12);
  EXPECT_FALSE(avg.BandValid(0));
  EXPECT_TRUE(avg.BandValid(1));
  EXPECT_TRUE(avg.Questionable());
  avg.Clear();
  EXPECT_EQ(avg.Count(), 0u);
  EXPECT_EQ(avg.Sti(), 0.0);
  EXPECT_FALSE(avg.BandValid(1));
  EXPECT_FALSE(avg.Questionable());
  // Equal tests: the deviation is 0, never the root of a rounding's negative.
  for (int i = 0; i < 3; ++i) avg.Add(t1);
  EXPECT_GE(avg.StdDev(), 0.0);
  EXPECT_NEAR(avg.StdDev(), 0.0, 1e-6);
}

}  // namespace

namespace {

// The detector's band levels and the dBAS reading share one calibration: a
// 1 kHz tone reads the same in its band as on the meter.
TEST(TestSequence, BandLevelOfA1kHzToneMatchesTheDbasReading) {
  using namespace apps::spekta;
  for (const int gain : {0, 20}) {
    TestSequence seq;
    seq.SetRunTimeSeconds(10);
    seq.SetCalibration(84.7, gain);
    ASSERT_TRUE(seq.StartTest());
    const auto block = Block(8000);
    while (seq.Running()) seq.ProcessBlock(block.data(), kBlockSamples);
    const TestResults r = seq.Results();
    std::printf("gain %d: 1 kHz band %.2f dB, dBAS %.2f\n", gain, r.bandLevel[3], seq.Dbas());
    EXPECT_NEAR(r.bandLevel[3], seq.Dbas(), 0.3) << gain;
  }
}

}  // namespace
