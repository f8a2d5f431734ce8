// Spekta's sound level meter: weighting and time constants at 64 kHz.
#include "apps/spekta/soundlevelmeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using apps::spekta::SoundLevelMeter;

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Tone(double seconds, double frequencyHz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * SoundLevelMeter::kSampleRateHz));
  for (size_t n = 0; n < out.size(); ++n) {
    out[n] = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2.0 * kPi * frequencyHz * n / SoundLevelMeter::kSampleRateHz)));
  }
  return out;
}

double Reading(int weighting, int timeMode, const std::vector<int16_t>& samples) {
  SoundLevelMeter meter;
  meter.SetWeighting(weighting);
  meter.SetTimeMode(timeMode);
  meter.Process(samples.data(), static_cast<int>(samples.size()));
  return meter.GetLevel();
}

TEST(SoundLevelMeter, FlatReadingIsTheMeanSquarePlusTheOffset) {
  SoundLevelMeter meter;
  meter.SetWeighting(SoundLevelMeter::kWeightingFlat);
  meter.SetOffset(-49.0);
  const auto tone = Tone(3.0, 1000.0, 10000.0);
  meter.Process(tone.data(), static_cast<int>(tone.size()));
  EXPECT_NEAR(meter.GetLevel(), 10.0 * std::log10(1e8 / 2.0) - 49.0, 0.05);
  EXPECT_EQ(SoundLevelMeter().GetLevel(), 0.0);  // nothing measured yet
}

struct WeightingCase {
  int weighting;
  double frequencyHz;
  double relativeDb;  // the weighting's value of IEC 61672
  double toleranceDb;
};

class Weighting : public ::testing::TestWithParam<WeightingCase> {};

TEST_P(Weighting, ToneReadsTheWeightingsValueAgainstTheFlatReading) {
  const auto c = GetParam();
  const auto tone = Tone(4.0, c.frequencyHz, 10000.0);
  const double flat = Reading(SoundLevelMeter::kWeightingFlat, SoundLevelMeter::kSlow, tone);
  const double weighted = Reading(c.weighting, SoundLevelMeter::kSlow, tone);
  EXPECT_NEAR(weighted - flat, c.relativeDb, c.toleranceDb);
}

INSTANTIATE_TEST_SUITE_P(
    Iec61672, Weighting,
    ::testing::Values(WeightingCase{0, 1000.0, 0.0, 0.05}, WeightingCase{0, 31.5, -39.4, 0.5},
                      WeightingCase{0, 125.0, -16.1, 0.3}, WeightingCase{0, 500.0, -3.2, 0.2},
                      WeightingCase{0, 2000.0, 1.2, 0.2}, WeightingCase{0, 4000.0, 1.0, 0.2},
                      WeightingCase{0, 8000.0, -1.1, 0.3}, WeightingCase{1, 1000.0, 0.0, 0.05},
                      WeightingCase{1, 31.5, -3.0, 0.3}, WeightingCase{1, 8000.0, -3.0, 0.3}),
    [](const auto& info) {
      return std::string(info.param.weighting == 0 ? "A" : "C") + "_" +
             std::to_string(static_cast<int>(info.param.frequencyHz)) + "Hz";
    });

struct DecayCase {
  int timeMode;
  double dbPerSecond;
};

class Decay : public ::testing::TestWithParam<DecayCase> {};

std::string DecayName(const ::testing::TestParamInfo<DecayCase>& info) {
  static const char* const kNames[] = {"Impulse", "Fast", "Slow"};
  return kNames[info.param.timeMode];
}

// After a step down the reading falls at 10 log10(e) / tau dB per second
// (slow 4.34, fast 34.7), the held peak of impulse at 3 dB per second.
TEST_P(Decay, StepDownFallsAtTheTimeConstantsRate) {
  const auto c = GetParam();
  SoundLevelMeter meter;
  meter.SetWeighting(SoundLevelMeter::kWeightingA);
  meter.SetTimeMode(c.timeMode);
  const auto loud = Tone(4.0, 1000.0, 20000.0);
  const auto quiet = Tone(2.0, 1000.0, 20.0);  // 60 dB down
  meter.Process(loud.data(), static_cast<int>(loud.size()));
  const double before = meter.GetLevel();
  const int span = c.timeMode == SoundLevelMeter::kFast ? 6400 : 64000;  // 0.1 s or 1 s
  meter.Process(quiet.data(), 6400);  // let the filters settle: 0.1 s
  const double start = meter.GetLevel();
  meter.Process(quiet.data() + 6400, span);
  const double end = meter.GetLevel();
  const double rate = (start - end) * 64000.0 / span;
  EXPECT_NEAR(rate, c.dbPerSecond, 0.05 * c.dbPerSecond);
  EXPECT_LT(end, before);
}

INSTANTIATE_TEST_SUITE_P(TimeModes, Decay,
                         ::testing::Values(DecayCase{SoundLevelMeter::kSlow, 4.343},
                                           DecayCase{SoundLevelMeter::kFast, 34.74},
                                           DecayCase{SoundLevelMeter::kImpulse, 3.0}),
                         DecayName);

TEST(SoundLevelMeter, PiecesOfAnySizeGiveTheSameReading) {
  const auto tone = Tone(1.0, 440.0, 5000.0);
  SoundLevelMeter whole, odd;
  whole.Process(tone.data(), static_cast<int>(tone.size()));
  for (size_t done = 0; done < tone.size(); done += 37) {
    odd.Process(tone.data() + done, static_cast<int>(std::min<size_t>(37, tone.size() - done)));
  }
  EXPECT_EQ(odd.GetLevel(), whole.GetLevel());
}

TEST(SoundLevelMeter, FullScaleSquareWaveDoesNotOverflowTheFilters) {
  std::vector<int16_t> square(64000);
  for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 32) % 2 ? 32767 : -32768;
  SoundLevelMeter meter;
  meter.Process(square.data(), static_cast<int>(square.size()));
  EXPECT_GT(meter.GetLevel(), 85.0);
  EXPECT_LT(meter.GetLevel(), 95.0);
}

TEST(SoundLevelMeter, ChangingWeightingClearsTheAverageButOffsetDoesNot) {
  const auto tone = Tone(0.5, 1000.0, 5000.0);
  SoundLevelMeter meter;
  meter.Process(tone.data(), static_cast<int>(tone.size()));
  const double level = meter.GetLevel();
  meter.SetOffset(10.0);
  EXPECT_NEAR(meter.GetLevel(), level + 10.0, 1e-9);
  meter.SetWeighting(SoundLevelMeter::kWeightingC);
  EXPECT_EQ(meter.GetLevel(), 0.0);
}

}  // namespace
