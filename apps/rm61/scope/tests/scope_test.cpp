// Scope scale, trigger, readouts and the polarity decision.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "apps/rm61/generator/generator.h"
#include "apps/rm61/scope/scope.h"

namespace apps::rm61 {
namespace {

TEST(ScopeScale, VoltsPerDivStepsAndTheGainThatFollows) {
  Scope scope(600, 400);
  EXPECT_DOUBLE_EQ(scope.VoltsPerDiv(), 10.0);
  EXPECT_EQ(scope.VoltsDown(), 0);
  EXPECT_DOUBLE_EQ(scope.VoltsPerDiv(), 5.0);
  scope.VoltsDown();
  EXPECT_EQ(scope.VoltsDown(), 20);
  EXPECT_DOUBLE_EQ(scope.VoltsPerDiv(), 1.0);
  scope.VoltsDown();
  scope.VoltsDown();
  EXPECT_EQ(scope.VoltsDown(), 40);
  EXPECT_DOUBLE_EQ(scope.VoltsPerDiv(), 0.1);
  // Off the list: snaps to the step at or below first.
  EXPECT_DOUBLE_EQ(VoltsPerDivDown(0.3), 0.2);
  EXPECT_DOUBLE_EQ(VoltsPerDivUp(0.3), 0.2);
  EXPECT_DOUBLE_EQ(VoltsPerDivDown(0.001), 0.001);
  EXPECT_DOUBLE_EQ(VoltsPerDivUp(50), 50);
  EXPECT_EQ(GainForVoltsPerDiv(2), 0);
  EXPECT_EQ(GainForVoltsPerDiv(0.2), 20);
  EXPECT_EQ(GainForVoltsPerDiv(0.05), 40);
}

TEST(ScopeScale, OneVoltLineToneIs2Point83VoltsPeakToPeak) {
  // The analyser's line calibration reads 1 V as 120 dB: with C = 68.97 dB
  // at G = 0 dB (module gain 0 dB, 1 V rms is 0.5 full-scale peak).
  Scope scope(600, 400);
  while (scope.VoltsPerDiv() > 1.0) scope.VoltsDown();
  const double c = 68.97, g = 0.0;
  scope.ApplyScale(c, g);
  std::vector<float> tone(6400), none(6400, 0.0F);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 64000.0));
  }
  scope.Sweep(tone.data(), none.data(), 1, 0);
  const auto trace = scope.Trace(1);
  int top = 1000, bottom = -1;
  for (const auto& p : trace) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const double ppVolts = (bottom - top) * scope.VoltsPerPixel();
  EXPECT_NEAR(ppVolts, 2.83, 0.03);
  EXPECT_NEAR((scope.Largest(0) - scope.Smallest(0)) * VoltsPerUnit(c, g), 2 * std::sqrt(2.0), 0.005);
  EXPECT_EQ(scope.VoltsText(), " 1.0 V/Div");
  // Zero stays where it was (top and bottom scaled alike).
  EXPECT_NEAR(scope.Top() / scope.Bottom(), 32767.0 / -32768.0, 1e-9);
}

// The readout says the time of one grid division as the sweep draws it:
// each table row's text read back as a number is within its rounding of
// the division's time.
TEST(ScopeTime, ReadoutIsTheDivisionsTime) {
  const struct {
    int widthPx, samplesPerPixel;
    const char* text;
  } cases[] = {{600, 6, "9.38 mS/Div"}, {600, 1, "1.56 mS/Div"}, {650, 2, "3.28 mS/Div"},
               {768, 10, "19.5 mS/Div"}, {480, 4, "5 mS/Div"}, {960, 2, "5 mS/Div"}};
  for (const auto& c : cases) {
    const double ms = TimePerDivS(c.widthPx, c.samplesPerPixel) * 1000.0;
    const std::string text = TimePerDivText(ms / 1000.0);
    EXPECT_EQ(text, c.text) << c.widthPx << " px, " << c.samplesPerPixel << " samples per pixel";
    EXPECT_NEAR(std::stod(text), ms, 0.0051 * ms) << text;
  }
}

TEST(ScopeTime, SamplesPerPixelTimeDivAndReadouts) {
  Scope scope(600, 400);
  EXPECT_EQ(scope.SamplesPerPixel(), 6);
  EXPECT_NEAR(TimePerDivS(600, 6), 0.009375, 1e-12);
  EXPECT_EQ(scope.TimeText(), "9.38 mS/Div");  // not "9": the readout is the grid's time
  scope.ZoomOut();
  EXPECT_EQ(scope.SamplesPerPixel(), 6);
  for (int i = 0; i < 10; ++i) scope.ZoomIn();
  EXPECT_EQ(scope.SamplesPerPixel(), 1);
  scope.Later();
  EXPECT_EQ(scope.ViewStart(), 1);
  scope.Earlier();
  scope.Earlier();
  EXPECT_EQ(scope.ViewStart(), 0);
  EXPECT_EQ(VoltsPerDivText(0.05, 100), "50 mV/Div");
  EXPECT_EQ(VoltsPerDivText(20, 100), "20.0 V/Div");
  EXPECT_EQ(VoltsPerDivText(1, 28001), "+");
  EXPECT_EQ(VoltsPerDivText(1, -1), "-");
  EXPECT_STREQ(scope.ChannelCaption(), "Channel 1");
  scope.ToggleChannel();
  EXPECT_STREQ(scope.ChannelCaption(), "Channel 2");
  scope.SetXy(true);
  EXPECT_STREQ(scope.XyCaption(), "XY (Ch 1 vs. Ch 2)");
}

TEST(ScopeTrigger, SilenceNeverTriggersAStepDoes) {
  std::vector<int16_t> x(4096, 0);
  EXPECT_EQ(FindTrigger(x.data(), 4096), -1);
  for (auto& v : x) v = 100;  // sums of 1000: not above 1000
  EXPECT_EQ(FindTrigger(x.data(), 4096), -1);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(101 + i);
  EXPECT_EQ(FindTrigger(x.data(), 4096), 10);
  Scope scope(600, 400);
  scope.ToggleTrigger();
  std::vector<float> quiet(4096, 0.0F);
  scope.Sweep(quiet.data(), quiet.data(), 1, 0);
  EXPECT_FALSE(scope.Triggered());
  EXPECT_EQ(scope.Trace(1).front().x, 0);
}

TEST(ScopeSweep, AutoScaleSwapAndPersistence) {
  Scope scope(600, 400);
  scope.SetAutoScale(true);
  std::vector<float> a(4096, 0.1F), b(4096, -0.2F);
  for (int i = 0; i < 200; ++i) scope.Sweep(a.data(), b.data(), 1, i);
  // The top settles within 200 units above the largest sample.
  EXPECT_GE(scope.Top() - 0.1 * 32768, -1);
  EXPECT_LE(scope.Top() - 0.1 * 32768, 201);
  EXPECT_LT(scope.Bottom(), scope.Top());
  // Input types 7 and 9 put the second channel on trace 1.
  scope.Sweep(a.data(), b.data(), 7, 0);
  EXPECT_EQ(scope.Largest(0), static_cast<int>(std::lround(-0.2 * 32768)));
  Scope persistent(600, 400);
  persistent.IncreasePersistence();
  persistent.IncreasePersistence();
  persistent.IncreasePersistence();
  for (long t = 0; t < 1000; t += 50) persistent.Sweep(a.data(), b.data(), 1, t);
  EXPECT_EQ(persistent.PersistentTraces().size(), 2u);
}

// A block of the ramp as the module hears it: 64000 Hz samples of the
// generator's 44100 Hz buffer, through a path of gain sign whose band
// ends near 12 kHz (a four-sample mean), as sound cards and loudspeakers
// spread an edge over a few samples; a perfect one-sample step casts no
// vote.
std::vector<float> RampBlock(double sign, size_t offset) {
  Generator generator(nullptr);
  generator.SelectPolarityRamp();
  generator.Fill();
  const auto ramp = generator.Buffer();
  std::vector<float> x(6400);
  for (size_t i = 0; i < x.size(); ++i) {
    double sum = 0;
    for (size_t j = 0; j < 4; ++j) {
      const size_t k = static_cast<size_t>(static_cast<double>(i + offset + 4 - j) * 44100.0 / 64000.0) % ramp.size();
      sum += ramp[k];
    }
    x[i] = static_cast<float>(sign * sum / 4 / 32768.0 * 0.3);
  }
  return x;
}

TEST(PolarityTest, StraightPathPositiveInvertingPathNegative) {
  Polarity straight, inverting;
  for (size_t block = 0; block < 5; ++block) {
    EXPECT_EQ(straight.Add(RampBlock(1.0, block * 6400).data(), 6400), 1);
    EXPECT_EQ(inverting.Add(RampBlock(-1.0, block * 6400).data(), 6400), -1);
  }
  EXPECT_STREQ(straight.Verdict(), "POSITIVE Polarity");
  EXPECT_STREQ(inverting.Verdict(), "NEGATIVE Polarity");
}

TEST(PolarityTest, StepsTooSmallOrSpreadAndTheLock) {
  // A step of height h from a flat level, spread over w samples.
  auto step = [](int width, double h) {
    std::vector<float> x(6400, 0.0F);
    for (int i = 3000; i < 6400; ++i) x[static_cast<size_t>(i)] = static_cast<float>(h);
    for (int k = 1; k < width; ++k) x[static_cast<size_t>(3000 + k - 1)] = static_cast<float>(h * k / width);
    return x;
  };
  EXPECT_EQ(Polarity::Vote(step(1, 0.3).data(), 6400), 0);
  EXPECT_EQ(Polarity::Vote(step(2, 0.3).data(), 6400), 0);
  EXPECT_EQ(Polarity::Vote(step(3, 0.3).data(), 6400), -1);   // rises: inverted
  EXPECT_EQ(Polarity::Vote(step(3, -0.3).data(), 6400), 1);
  Polarity p;
  p.AddVote(1);
  p.AddVote(1);
  p.AddVote(0);
  p.AddVote(0);
  p.AddVote(0);
  EXPECT_STREQ(p.Verdict(), "No Lock");
}

}  // namespace
}  // namespace apps::rm61
