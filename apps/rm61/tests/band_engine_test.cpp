// Tests of the band filter design and the multirate band engine.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "apps/rm61/band_design.h"
#include "apps/rm61/band_engine.h"
#include "apps/rm61/conditioning_filter.h"
#include "measure/denormals.h"

namespace apps::rm61 {
namespace {

// A sine of amplitude amp at frequencyHz, fed to the engine in 640-sample
// chunks; keeps its phase across calls.
class SineFeeder {
 public:
  SineFeeder(double frequencyHz, double amp) : step_(2.0 * std::numbers::pi * frequencyHz / 64000.0), amp_(amp) {}
  void Feed(BandEngine& engine, int chunks) {
    float chunk[BandEngine::kChunkSamples];
    for (int c = 0; c < chunks; ++c) {
      for (float& x : chunk) {
        x = static_cast<float>(amp_ * std::sin(phase_));
        phase_ = std::fmod(phase_ + step_, 2.0 * std::numbers::pi);
      }
      engine.ProcessChunk(chunk, BandEngine::kChunkSamples);
    }
  }

 private:
  double step_;
  double amp_;
  double phase_ = 0.0;
};

double Db(double power) { return 10.0 * std::log10(power); }

// Mean of the current power of each band over chunks chunks.
std::vector<double> MeanCurrent(BandEngine& engine, SineFeeder& feeder, int chunks) {
  std::vector<double> sum(kBands, 0.0);
  for (int c = 0; c < chunks; ++c) {
    feeder.Feed(engine, 1);
    for (int b = 0; b < kBands; ++b) sum[b] += engine.CurrentPower()[b];
  }
  for (double& s : sum) s /= chunks;
  return sum;
}

TEST(BandDesign, StageZeroCoefficientsAreTheDesignedValues) {
  double w1 = 0.0;
  double w2 = 0.0;
  BandEdgesRad(kOctaveBand, w1, w2);
  BandDesign octave = DesignBandFilter(w1, w2);
  EXPECT_NEAR(octave.gain, -0.0478723, 1e-7);
  EXPECT_NEAR(octave.c1, 0.163280, 1e-6);
  EXPECT_NEAR(octave.c2, 0.458270, 1e-6);
  const double octaveD[4] = {0.318779, 0.877148, 0.218903, 0.554000};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(octave.d[i], octaveD[i], 1e-6) << i;

  BandEdgesRad(kFirstThird + 1, w1, w2);  // the third centred at 16 kHz
  BandDesign third = DesignBandFilter(w1, w2);
  EXPECT_NEAR(third.gain, -0.00225802, 1e-8);
  EXPECT_NEAR(third.c1, 0.019222, 1e-6);
  EXPECT_NEAR(third.c2, 0.801641, 1e-6);
  const double thirdD[4] = {0.039637, 1.715482, 0.035501, 0.806149};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(third.d[i], thirdD[i], 1e-6) << i;
}

TEST(BandDesign, EveryBandHasUnitCentreGainAndMinus4Point3DbEdges) {
  for (int k = 0; k < kBandsPerStage; ++k) {
    double w1 = 0.0;
    double w2 = 0.0;
    BandEdgesRad(k, w1, w2);
    const BandDesign d = DesignBandFilter(w1, w2);
    const double centreDb = 20.0 * std::log10(BandResponseMagnitude(d, std::sqrt(w1 * w2)));
    EXPECT_NEAR(centreDb, 0.0, k == kOctaveBand ? 0.1 : 0.04) << "k=" << k;
    EXPECT_NEAR(20.0 * std::log10(BandResponseMagnitude(d, w1)), -4.3, 0.05) << "k=" << k;
    EXPECT_NEAR(20.0 * std::log10(BandResponseMagnitude(d, w2)), -4.3, 0.05) << "k=" << k;
  }
}

TEST(BandDesign, CentresAndOrdering) {
  EXPECT_NEAR(BandCentreHz(1), 20158.7, 0.1);
  EXPECT_NEAR(BandCentreHz(2), 16000.0, 1e-9);
  EXPECT_NEAR(BandCentreHz(3), 12699.2, 0.1);
  EXPECT_NEAR(BandCentreHz(4 * kBandsPerStage), 1000.0, 1e-9);
  EXPECT_NEAR(BandCentreHz(10 * kBandsPerStage + kFirstTwelfth), 19.686, 0.001);
  for (int s = 0; s < kStages; ++s) {
    for (int k = 2; k < kBandsPerStage; ++k) {
      if (k == kFirstSixth || k == kFirstTwelfth) continue;
      EXPECT_LT(BandCentreHz(s * kBandsPerStage + k), BandCentreHz(s * kBandsPerStage + k - 1));
    }
  }
}

// The stage-0 filters against the recursion written out sample by sample:
// v = G x; w = v - 3 v[n-2] + 3 v[n-4] - v[n-6] - c1 w[n-1] - c2 w[n-2];
// y = w - d1 y[n-1] - d2 y[n-2] - d3 y[n-3] - d4 y[n-4]; power = mean of y^2.
TEST(BandEngine, StageZeroBandsFollowTheirRecursion) {
  BandEngine engine(nullptr);
  engine.SetTwelfthOctave(true);
  const auto& co = StageBandCoefficients();
  struct Ref {
    float v[7] = {};
    float w[3] = {};
    float y[5] = {};
  };
  std::vector<Ref> ref(kBandsPerStage);
  uint32_t seed = 12345;
  std::vector<float> chunk(BandEngine::kChunkSamples);
  for (int c = 0; c < 6; ++c) {
    for (float& x : chunk) {
      seed = seed * 1664525U + 1013904223U;
      x = static_cast<float>(static_cast<int32_t>(seed)) / 4.0e9F;
    }
    engine.ProcessChunk(chunk.data(), BandEngine::kChunkSamples);
    for (int k = 0; k < kBandsPerStage; ++k) {
      Ref& r = ref[k];
      float energy = 0.0F;
      for (float x : chunk) {
        for (int i = 6; i > 0; --i) r.v[i] = r.v[i - 1];
        for (int i = 2; i > 0; --i) r.w[i] = r.w[i - 1];
        for (int i = 4; i > 0; --i) r.y[i] = r.y[i - 1];
        r.v[0] = co[k].gain * x;
        r.w[0] = r.v[0] - 3.0F * r.v[2] + 3.0F * r.v[4] - r.v[6] - co[k].c1 * r.w[1] - co[k].c2 * r.w[2];
        r.y[0] = r.w[0] - co[k].d[0] * r.y[1] - co[k].d[1] * r.y[2] - co[k].d[2] * r.y[3] - co[k].d[3] * r.y[4];
        energy += r.y[0] * r.y[0];
      }
      EXPECT_FLOAT_EQ(engine.CurrentPower()[k], energy / 640.0F) << "chunk " << c << " k " << k;
    }
  }
}

TEST(BandEngine, OneKilohertzReadsTheSameInEveryResolution) {
  BandEngine engine;
  engine.SetTwelfthOctave(true);
  SineFeeder feeder(1000.0, 0.5);
  feeder.Feed(engine, 100);
  const std::vector<double> power = MeanCurrent(engine, feeder, 100);
  const double trueDb = Db(0.5 * 0.5 / 2.0);
  const int stage = 4;  // octave centre 1000 Hz
  for (int k : {kOctaveBand, 2, 6, 14}) {
    EXPECT_NEAR(Db(power[stage * kBandsPerStage + k]), trueDb, 0.1) << "k=" << k;
  }
}

// A sine at the centre of each octave and third of every stage reads its
// mean square: the decimators keep the level through all ten halvings.
TEST(BandEngine, OctavesAndThirdsReadTheirCentreSineAtEveryStage) {
  for (int s = 0; s < kStages; ++s) {
    for (int k = 0; k < 4; ++k) {
      const int band = s * kBandsPerStage + k;
      if (BandCentreHz(band) > 20000.0) continue;
      BandEngine engine;
      SineFeeder feeder(BandCentreHz(band), 0.1);
      // The slowest stages need a few seconds to settle and to average.
      const int settle = s >= 8 ? 400 : 100;
      feeder.Feed(engine, settle);
      const std::vector<double> power = MeanCurrent(engine, feeder, s >= 8 ? 800 : 100);
      EXPECT_NEAR(Db(power[band]), Db(0.005), 0.15) << "stage " << s << " k " << k;
    }
  }
}

TEST(BandEngine, StageTenUpdatesOnlyInChunksWhereSamplesArrive) {
  BandEngine engine;
  SineFeeder feeder(15.625, 0.3);
  feeder.Feed(engine, 500);
  const int band = 10 * kBandsPerStage + kOctaveBand;
  int samplesIn50Chunks = 0;
  int chunksWithSamples = 0;
  for (int c = 0; c < 50; ++c) {
    const float before = engine.CurrentPower()[band];
    feeder.Feed(engine, 1);
    const int n = engine.StageSamplesLastChunk(10);
    samplesIn50Chunks += n;
    if (n == 0) {
      EXPECT_EQ(engine.CurrentPower()[band], before);
    } else {
      ++chunksWithSamples;
      EXPECT_NE(engine.CurrentPower()[band], before);
    }
    EXPECT_LE(n, 1);
  }
  // 64000 / 1024 = 62.5 samples per second: 31 or 32 in half a second,
  // about 3 per 50 ms block.
  EXPECT_GE(samplesIn50Chunks, 30);
  EXPECT_LE(samplesIn50Chunks, 33);
  EXPECT_EQ(chunksWithSamples, samplesIn50Chunks);
  EXPECT_EQ(engine.StageSamplesLastChunk(0), 640);
}

TEST(BandEngine, TwelfthsFreezeWhenSwitchedOff) {
  BandEngine engine;
  engine.SetTwelfthOctave(true);
  SineFeeder first(1000.0, 0.5);
  first.Feed(engine, 100);
  const int twelfth = 4 * kBandsPerStage + 14;
  const int sixth = 4 * kBandsPerStage + 6;
  const float frozen = engine.CurrentPower()[twelfth];
  ASSERT_GT(frozen, 0.1F);

  engine.SetTwelfthOctave(false);
  SineFeeder second(4000.0, 0.5);
  second.Feed(engine, 100);
  EXPECT_EQ(engine.CurrentPower()[twelfth], frozen);
  EXPECT_LT(engine.CurrentPower()[sixth], 1e-4F);  // the sixths moved on
  // Smoothing keeps running on the frozen power and settles on it.
  EXPECT_NEAR(engine.SmoothedPower()[twelfth] / frozen, 1.0, 1e-3);
}

TEST(BandEngine, ResetSetsTheFloorAndSilenceStaysAtIt) {
  BandEngine engine;
  SineFeeder feeder(1000.0, 0.5);
  feeder.Feed(engine, 50);
  engine.Reset();
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(engine.CurrentPower()[b], 0.0F);
    EXPECT_EQ(engine.SmoothedPower()[b], BandEngine::kPowerFloor);
    EXPECT_EQ(engine.MaximumPower()[b], BandEngine::kPowerFloor);
  }
  for (int s = 0; s < kStages; ++s) EXPECT_EQ(engine.OctaveFast()[s], 0.0F);

  BandEngine quiet;
  const std::vector<float> zeros(BandEngine::kChunkSamples, 0.0F);
  for (int c = 0; c < 200; ++c) quiet.ProcessChunk(zeros.data(), BandEngine::kChunkSamples);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(quiet.CurrentPower()[b], 0.0F);
    EXPECT_EQ(quiet.MaximumPower()[b], BandEngine::kPowerFloor);
    EXPECT_LT(quiet.SmoothedPower()[b], BandEngine::kPowerFloor);
  }
}

TEST(BandEngine, SmoothingFollowsTheDecaySetting) {
  BandEngine engine;
  EXPECT_FLOAT_EQ(engine.SmoothingFactor(), 0.0672F);
  engine.SetDecay(2);
  EXPECT_FLOAT_EQ(engine.SmoothingFactor(), 0.01125F);
  engine.SetDecay(3);
  EXPECT_FLOAT_EQ(engine.SmoothingFactor(), 0.0028F);
  engine.SetDecay(7);
  EXPECT_EQ(engine.Decay(), 3);

  // With a steady sine the smoothed power closes on the current power by
  // alpha per chunk: after n chunks the floor's share is (1 - alpha)^n.
  engine.SetDecay(1);
  SineFeeder feeder(1000.0, 0.5);
  feeder.Feed(engine, 30);
  engine.Reset();
  feeder.Feed(engine, 10);
  const int band = 4 * kBandsPerStage;
  const double p = engine.CurrentPower()[band];
  EXPECT_NEAR(engine.SmoothedPower()[band] / p, 1.0 - std::pow(1.0 - 0.0672, 10), 0.02);
  EXPECT_EQ(engine.MaximumPower()[band], engine.SmoothedPower()[band]);
}

TEST(BandEngine, PublishConvertsOctavesAndCopiesBandPowers) {
  BandEngine engine;
  SineFeeder feeder(1000.0, 0.5);
  feeder.Feed(engine, 700);
  ResultRecord record;
  engine.Publish(record);
  // Octave Slow of the 1 kHz stage has settled after 7 s.
  EXPECT_NEAR(record.octaveFastDb[4], Db(0.125) + 60.0, 0.1);
  EXPECT_NEAR(record.octaveSlowDb[4], Db(0.125) + 60.0, 0.1);
  EXPECT_NEAR(record.octaveFastDb[0], 10.0 * std::log10(engine.OctaveFast()[0] + 1e-20) + 60.0, 1e-3);
  EXPECT_EQ(record.smoothedPower, engine.SmoothedPower());
  EXPECT_EQ(record.maximumPower, engine.MaximumPower());
}

}  // namespace
}  // namespace apps::rm61

// On a silent input the conditioning filter's impulse response decays
// through the subnormal range; the filter flushes it to zero instead (the
// slow path would stall the analysis) and leaves the caller's float mode as
// it found it.
TEST(ConditioningFilter, DecaysToZeroWithoutSubnormalsAndKeepsTheCallersMode) {
  const uint64_t callers = measure::ReadFloatControl();
  apps::rm61::ConditioningFilter filter;
  std::vector<float> x(4000, 0.0F);
  x[0] = 1.0F;
  filter.Process(x.data(), static_cast<int>(x.size()));
  EXPECT_EQ(measure::ReadFloatControl(), callers);
  int zeros = 0;
  for (float v : x) {
    EXPECT_FALSE(std::fpclassify(v) == FP_SUBNORMAL) << v;
    if (v == 0.0F) ++zeros;
  }
  EXPECT_GT(zeros, 3000);  // the tail has reached zero
  EXPECT_NE(x[100], 0.0F);
}
