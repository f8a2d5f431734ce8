// Capture, noise-off detection and evaluation of reverberation decays.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "apps/rm61/rt60/rt60.h"

namespace apps::rm61 {
namespace {

// White noise decaying by 60 dB in rtS, from amplitude peak, with a steady
// background noise noiseBelowDb under the decay's starting RMS.
std::vector<float> Decay(size_t n, double rtS, double amplitude, double noiseBelowDb,
                         unsigned seed = 7) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double noise = amplitude * std::pow(10.0, -noiseBelowDb / 20.0);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRt60RateHz;
    x[i] = static_cast<float>(amplitude * std::pow(10.0, -3.0 * t / rtS) * gauss(random) +
                              noise * gauss(random));
  }
  return x;
}

std::unique_ptr<Rt60Process> Captured(int length, const std::vector<float>& x) {
  std::string message;
  auto process = Rt60Process::Create(length, message);
  EXPECT_TRUE(process);
  process->Arm();
  process->StartAt(x.data(), x.size());
  return process;
}

TEST(Rt60Bands, ListsAndDefaults) {
  const auto& octave = Rt60Bands(Rt60Resolution::Octave);
  const auto& third = Rt60Bands(Rt60Resolution::Third);
  ASSERT_EQ(octave.size(), 10u);
  ASSERT_EQ(third.size(), 31u);
  EXPECT_STREQ(octave[static_cast<size_t>(Rt60DefaultBand(Rt60Resolution::Octave))].label, "1kHz");
  EXPECT_EQ(third[static_cast<size_t>(Rt60DefaultBand(Rt60Resolution::Third))].frequencyHz, 1000.0);
  EXPECT_STREQ(third.front().label, "20Hz");
  EXPECT_STREQ(third.back().label, "20kHz");
  for (const auto& b : third) EXPECT_LE(std::string(b.label).size(), 6u) << b.label;
  EXPECT_EQ(Rt60CaptureSize(8), 32768u);
  EXPECT_EQ(Rt60CaptureSize(256), 1048576u);
  EXPECT_EQ(Rt60CaptureLengthCaption(8), "T=0.5 seconds");
  EXPECT_EQ(Rt60CaptureLengthCaption(256), "T=16 seconds");
}

TEST(Rt60Capture, ImpulseStartsAtFirstSampleAboveThresholdAndFillsUp) {
  // Scale 20..120 dB, C 66 dB, G 0: 10^(0.05 * 29) / 700.
  const double threshold = Rt60ImpulseThreshold(20, 120, 66, 0);
  EXPECT_NEAR(threshold, std::pow(10.0, 1.45) / 700.0, 1e-12);
  std::string message;
  auto process = Rt60Process::Create(8, message);
  ASSERT_TRUE(process);
  process->Arm();
  std::vector<float> quiet(6400, 0.01F);
  EXPECT_FALSE(process->OfferImpulse(quiet.data(), quiet.size(), threshold));
  std::vector<float> loud = quiet;
  loud[1234] = 0.5F;
  loud[3000] = 0.9F;
  ASSERT_TRUE(process->OfferImpulse(loud.data(), loud.size(), threshold));
  EXPECT_EQ(process->Captured(), 6400u - 1234u);
  EXPECT_EQ(process->Samples()[0], static_cast<int16_t>(std::lround(0.5 * 32767)));
  EXPECT_FALSE(process->Complete());
  std::vector<float> more(32768, 0.0F);
  EXPECT_EQ(process->Append(more.data(), more.size()), 32768u - (6400u - 1234u));
  EXPECT_TRUE(process->Complete());
  EXPECT_EQ(process->Append(more.data(), more.size()), 0u);
}

TEST(Rt60Capture, NoiseOffFoundInNewerOrOlderBlock) {
  // Noise that stops at index stop, then silence.
  for (size_t stop : {5000u, 3203u, 1500u}) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-0.3F, 0.3F);
    std::vector<float> x(6400, 0.0F);
    for (size_t i = 0; i < stop; ++i) x[i] = u(random);
    const size_t k = Rt60NoiseOffIndex(x.data(), x.size());
    if (stop - 3200 >= 7 && stop > 3200) {
      EXPECT_LE(k, stop) << stop;
      EXPECT_GE(k + 200, stop) << stop;
    } else {
      // Within the first five samples of the newer block the search goes on
      // in the older block.
      EXPECT_LT(k, 3200u) << stop;
      if (stop < 3200) {
        EXPECT_GE(k + 200, stop) << stop;
      }
    }
  }
}

TEST(Rt60Process, CannotCreateAnUnknownLength) {
  std::string message;
  EXPECT_FALSE(Rt60Process::Create(7, message));
  EXPECT_EQ(message, "Error Creating RT60 Process");
}

TEST(Rt60Evaluate, NoiseEstimateOfHalfSecondCaptureIsItsLast6553Samples) {
  const size_t n = Rt60CaptureSize(8);
  std::vector<float> energy(n, 0.0F), curve(n);
  // Energy 1 in the last 6553 samples and 1000 in the one sample before:
  // z must come out exactly 1, leaving the sample before it at 1e-12 + 999.
  for (size_t i = n - 6553; i < n; ++i) energy[i] = 1.0F;
  energy[n - 6554] = 1000.0F;
  const Rt60Result r = Rt60EvaluateEnergy(energy.data(), curve.data(), n, 0.0);
  EXPECT_DOUBLE_EQ(r.noise, 1.0);
  EXPECT_FLOAT_EQ(curve[n - 6554], 999.0F);
  EXPECT_FLOAT_EQ(curve[n - 6553], 1.0e-12F);
  EXPECT_FLOAT_EQ(curve[n - 1], 1.0e-12F);
}

TEST(Rt60Evaluate, KnownDecaysGiveTheirTimes) {
  struct Case {
    int length;
    double rtS;
    double frequencyHz;
    Rt60Resolution resolution;
  } cases[] = {{16, 0.3, 1000, Rt60Resolution::Octave},
               {32, 0.8, 250, Rt60Resolution::Octave},
               {64, 2.0, 4000, Rt60Resolution::Octave},
               {32, 0.8, 630, Rt60Resolution::Third},
               {32, 0.8, 500, Rt60Resolution::Third}};
  for (const Case& c : cases) {
    const auto x = Decay(Rt60CaptureSize(c.length), c.rtS, 0.3, 90);
    auto process = Captured(c.length, x);
    const Rt60Result r =
        process->Evaluate(c.frequencyHz, Rt60BandwidthOctaves(c.resolution), 66.0, 0.0);
    // One noise decay in a third-octave band strays by several per cent;
    // the maximum (t0) is the loudest instant of its first 6 dB.
    const double tolerance = c.resolution == Rt60Resolution::Octave ? 0.06 : 0.12;
    EXPECT_NEAR(r.iso20S, c.rtS, tolerance * c.rtS) << c.rtS << " s at " << c.frequencyHz;
    EXPECT_NEAR(r.iso30S, c.rtS, tolerance * c.rtS) << c.rtS << " s at " << c.frequencyHz;
    EXPECT_NEAR(r.earlyS, c.rtS, 0.3 * c.rtS) << c.rtS << " s at " << c.frequencyHz;
    EXPECT_LT(static_cast<double>(r.t[0]), 0.1 * c.rtS * kRt60RateHz);
    EXPECT_EQ(r.regressionStart, r.t[1]);
    EXPECT_EQ(r.regressionEnd, r.t[5]);
  }
}

// An exact exponential energy decay, falling 60 dB in its time and gone
// into nothing long before the capture's last fifth: every reading is that
// time, Early (0 to -10 dB from the maximum) as much as ISO-20 and ISO-30,
// to within the crossings' one-sample steps.
TEST(Rt60Evaluate, ExactExponentialDecayGivesItsTimeInEveryReading) {
  for (const double rtS : {0.3, 0.8, 2.0}) {
    const size_t n = static_cast<size_t>(2.0 * rtS * kRt60RateHz);
    std::vector<float> energy(n), curve(n);
    for (size_t i = 0; i < n; ++i) {
      energy[i] = static_cast<float>(std::pow(10.0, -6.0 * static_cast<double>(i) / (rtS * kRt60RateHz)));
    }
    const Rt60Result r = Rt60EvaluateEnergy(energy.data(), curve.data(), n, 0.0);
    EXPECT_EQ(r.t[0], 0u) << rtS;
    EXPECT_NEAR(r.earlyS, rtS, 0.01 * rtS) << rtS;
    EXPECT_NEAR(r.iso20S, rtS, 0.01 * rtS) << rtS;
    EXPECT_NEAR(r.iso30S, rtS, 0.01 * rtS) << rtS;
  }
}

TEST(Rt60Evaluate, DecayIntoNoiseGivesIso20ButNoIso30) {
  // Background 40 dB under the start: at -35 dB the decay is only 5 dB
  // above the noise, too little for a crossing to count.
  const auto x = Decay(Rt60CaptureSize(32), 0.5, 0.3, 40);
  auto process = Captured(32, x);
  const Rt60Result r = process->Evaluate(1000, 1.0, 66.0, 0.0);
  EXPECT_NEAR(r.iso20S, 0.5, 0.05);
  EXPECT_EQ(r.iso30S, 0.0);
  EXPECT_EQ(Rt60Iso30Cell(r.iso30S), "------");
  EXPECT_EQ(Rt60GraphText("ISO-30", r.iso30S, true), "ISO-30: ----");
}

TEST(Rt60Evaluate, ThirtyFiveDbPointInLastFifthGivesNoIso30) {
  // A slow fall whose last sample before the noise estimate still holds
  // more than 10^-3.5 of the integral: the -35 dB point is where the
  // curve drops to 1e-12, at 80 % of the capture.
  const size_t n = 32768, body = n - n / 5;
  std::vector<float> energy(n, 0.0F), curve(n);
  for (size_t i = 0; i < body; ++i) energy[i] = static_cast<float>(std::pow(10.0, -2.5 * i / body));
  energy[0] = 100.0F;
  energy[body - 1] = 5.0F;
  const Rt60Result r = Rt60EvaluateEnergy(energy.data(), curve.data(), n, 0.0);
  EXPECT_EQ(r.t[7], 0u);
  EXPECT_EQ(r.iso30S, 0.0);
  EXPECT_GT(r.t[1], 0u);
}

TEST(Rt60Evaluate, FoldsNegativeCurveForDisplay) {
  const size_t n = 1000;
  std::vector<float> energy(n, 0.0F), curve(n);
  for (size_t i = n - n / 5; i < n; ++i) energy[i] = 2.0F;  // z = 2
  energy[0] = 1.0F;                                         // I goes below 0
  Rt60EvaluateEnergy(energy.data(), curve.data(), n, 0.0);
  for (size_t i = 0; i < n; ++i) EXPECT_GT(curve[i], 0.0F) << i;
}

TEST(Rt60Text, CellsAndGraphLines) {
  struct {
    double s;
    const char* cell;
  } rows[] = {{0.0, "0ms"}, {0.4567, "457ms"}, {0.999, "999ms"}, {1.0, "1.00"}, {2.345, "2.35"}, {12.5, "12.50"}};
  for (const auto& row : rows) EXPECT_EQ(Rt60Cell(row.s), row.cell) << row.s;
  EXPECT_EQ(Rt60Iso30Cell(0.0), "------");
  EXPECT_EQ(Rt60GraphText("Early", 0.85, false), "Early: 850ms");
  EXPECT_EQ(Rt60GraphText("ISO-20", 1.2, false), "ISO-20: 1.20");
  EXPECT_EQ(Rt60GraphText("User", 0.0, false), "User: 0ms");
}

TEST(Rt60Display, ZoomTopAndSamplesPerPixel) {
  Rt60DisplayGeometry g;
  g.spanS = 1.0;
  g.widthPx = 605;  // 60 whole pixels per division
  EXPECT_EQ(g.SamplesPerPixel(), 6400 / 60);
  EXPECT_TRUE(g.ZoomIn());
  EXPECT_TRUE(g.ZoomIn());
  EXPECT_DOUBLE_EQ(g.spanS, 0.25);
  EXPECT_FALSE(g.ZoomIn());
  // 1 s capture: doubles while below 2 s.
  EXPECT_TRUE(g.ZoomOut(64000));
  EXPECT_TRUE(g.ZoomOut(64000));
  EXPECT_TRUE(g.ZoomOut(64000));
  EXPECT_DOUBLE_EQ(g.spanS, 2.0);
  EXPECT_FALSE(g.ZoomOut(64000));
  g.topDb = 30;
  EXPECT_TRUE(g.TopDown());
  EXPECT_FALSE(g.TopDown());
  g.topDb = 130;
  EXPECT_TRUE(g.TopUp());
  EXPECT_FALSE(g.TopUp());
}

TEST(Rt60Cursors, UserRangeFromCursors) {
  Rt60Cursors cursors(10);
  const long spp = 100;
  cursors.Reset(spp);
  EXPECT_EQ(cursors.UserSeconds(5, 100, 200, spp), 0.0);  // no horizontal position yet
  EXPECT_STREQ(cursors.Caption(), "Left Cursor");
  // The left cursor stops one pixel before the right one.
  cursors.MoveRight(5, spp, 64000);
  EXPECT_EQ(cursors.LeftSample(), 0);
  cursors.Toggle();
  EXPECT_STREQ(cursors.Caption(), "Right Cursor");
  for (int i = 0; i < 63; ++i) cursors.MoveRight(5, spp, 64000);
  EXPECT_EQ(cursors.RightSample(), 6400);
  // Left at 100 dB * (200 - 40) / 200 = 80 dB, right at 50 dB: 30 dB in
  // 64 pixels of 100 samples = 0.1 s: 60 / 30 * 0.1 = 0.2 s.
  cursors.SetVertical(5, 40, 100);
  EXPECT_NEAR(cursors.UserSeconds(5, 100, 200, spp), 0.2, 1e-12);
  EXPECT_EQ(cursors.UserSeconds(4, 100, 200, spp), 0.0);
  for (int i = 0; i < 1000; ++i) cursors.MoveRight(5, spp, 64000);
  EXPECT_EQ(cursors.RightSample(), 63999);
  for (int i = 0; i < 1000; ++i) cursors.MoveLeft(5, spp, 64000);
  EXPECT_GT(cursors.RightSample(), cursors.LeftSample());
}

}  // namespace
}  // namespace apps::rm61
