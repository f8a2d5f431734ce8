// Tests of the broadband meter inside the band engine and of the range
// flags it drives.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/band_engine.h"
#include "apps/rm61/broadband_meter.h"

namespace apps::rm61 {
namespace {

// Feeds blocks of five 640-sample chunks of dc + amp sin(2 pi f t) and
// publishes after each block, as the acquisition loop does.
class Signal {
 public:
  Signal(double frequencyHz, double amp, double dc = 0.0)
      : step_(2.0 * std::numbers::pi * frequencyHz / 64000.0), amp_(amp), dc_(dc) {}
  void Blocks(BandEngine& engine, ResultRecord& record, int blocks) {
    float chunk[BandEngine::kChunkSamples];
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < 5; ++c) {
        for (float& x : chunk) {
          x = static_cast<float>(dc_ + amp_ * std::sin(phase_));
          phase_ = std::fmod(phase_ + step_, 2.0 * std::numbers::pi);
        }
        engine.ProcessChunk(chunk, BandEngine::kChunkSamples);
      }
      engine.Publish(record);
    }
  }

 private:
  double step_;
  double amp_;
  double dc_;
  double phase_ = 0.0;
};

TEST(BroadbandMeter, OneKilohertzReadsTheSameFlatAndInTheBands) {
  BandEngine engine;
  engine.SetTwelfthOctave(true);
  ResultRecord record;
  Signal sine(1000.0, 0.5);
  sine.Blocks(engine, record, 40);
  engine.Reset();
  sine.Blocks(engine, record, 60);  // 3 s: Slow has left its start-up
  const double trueDb = 10.0 * std::log10(0.125) + 60.0;
  EXPECT_NEAR(record.flat.fastDb, trueDb, 0.1);
  EXPECT_NEAR(record.flat.slowDb, trueDb, 0.1);
  EXPECT_NEAR(record.flat.leqDb, trueDb, 0.1);
  EXPECT_NEAR(record.flat.leqBlockDb, trueDb, 0.1);
  EXPECT_NEAR(record.a.leqDb, trueDb, 0.2);
  EXPECT_NEAR(record.c.leqDb, trueDb, 0.2);
  // Peak of a sine: its squared amplitude, 3 dB over the mean square.
  EXPECT_NEAR(record.flat.peakBlockDb, trueDb + 3.01, 0.2);
  for (int k : {0, 2, 6, 14}) {
    const double bandDb = 10.0 * std::log10(record.smoothedPower[4 * kBandsPerStage + k]) + 60.0;
    EXPECT_NEAR(bandDb, record.flat.leqDb, 0.1) << "k=" << k;
  }
  EXPECT_FALSE(record.overload);
}

TEST(BroadbandMeter, FlatNetworkBlocksDirectCurrent) {
  BandEngine engine;
  ResultRecord record;
  Signal offset(1000.0, 0.1, 0.3);
  offset.Blocks(engine, record, 20);
  engine.Reset();
  offset.Blocks(engine, record, 20);
  EXPECT_NEAR(record.flat.leqDb, 10.0 * std::log10(0.005) + 60.0, 0.1);
}

TEST(BroadbandMeter, OverloadHoldsUntilResetAndBlockLeqRestarts) {
  BandEngine engine;
  ResultRecord record;
  Signal loud(1000.0, 0.995);
  loud.Blocks(engine, record, 4);
  EXPECT_TRUE(record.overload);
  const float loudLeq = record.flat.leqDb;
  Signal quiet(1000.0, 0.01);
  quiet.Blocks(engine, record, 1);
  EXPECT_TRUE(record.overload);
  EXPECT_LT(record.flat.leqBlockDb, loudLeq - 30.0F);  // the last block only
  EXPECT_GT(record.flat.leqDb, loudLeq - 8.0F);        // since reset
  quiet.Blocks(engine, record, 1);
  // Peaks: the loud sine's squared amplitude stays as the highest peak; the
  // block peak is the quiet sine's.
  EXPECT_NEAR(record.flat.peakMaxDb, 20.0 * std::log10(0.995) + 60.0, 0.1);
  EXPECT_NEAR(record.flat.peakBlockDb, 20.0 * std::log10(0.01) + 60.0, 0.5);

  // A publish with no chunk since the last one keeps the last levels.
  ResultRecord again;
  engine.Publish(again);
  EXPECT_EQ(again.flat.leqDb, record.flat.leqDb);

  engine.Reset();
  quiet.Blocks(engine, record, 1);
  EXPECT_FALSE(record.overload);
}

TEST(BroadbandMeter, RangeFlagsFromTheLevels) {
  class SineSource : public BlockSource {
   public:
    explicit SineSource(double amp) : amp_(amp) {}
    bool ReadBlock(float* ch1, float* ch2, uint16_t& status) override {
      for (int i = 0; i < kBlockFrames; ++i, ++n_) {
        ch1[i] = static_cast<float>(amp_ * std::sin(2.0 * std::numbers::pi * 1000.0 * n_ / 64000.0));
        ch2[i] = ch1[i];
      }
      status = 0x0010;
      return true;
    }

   private:
    double amp_;
    int64_t n_ = 0;
  };
  struct Case {
    int type;
    double amp;
    float calibrationDb;
    bool overRange;
    bool underRange;
  };
  // A 0.5 sine reads about 51 dB Slow: with constant 100 and gain 20 a
  // microphone of type 1 or 2 is 131 dB, over 120.
  const Case cases[] = {
      {1, 0.5, 100.0F, true, false}, {2, 0.5, 100.0F, true, false}, {3, 0.5, 100.0F, false, false},
      {1, 0.5, 80.0F, false, false}, {1, 0.0, 100.0F, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    struct NoClock : Clock {
      int64_t NowMs() override { return 0; }
      void SleepMs(int) override {}
    } clock;
    Acquisition acq(MakeBroadbandMeter(), clock, nullptr);
    SineSource source(c.amp);
    acq.SetSource(&source);
    acq.SetInputType(c.type);
    acq.SetCalibrationDb(c.calibrationDb);
    for (int b = 0; b < 60; ++b) ASSERT_TRUE(acq.RunOnce());
    ResultRecord record;
    DisplayFlags flags;
    acq.CopyResult(record, flags);
    EXPECT_EQ(flags.overRange, c.overRange);
    EXPECT_EQ(flags.underRange, c.underRange);
    EXPECT_FALSE(acq.HardwareClip());
  }
}

}  // namespace
}  // namespace apps::rm61
