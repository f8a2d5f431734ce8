// Spekta's sound level meter: weighting and time constants at 64 kHz.
#include "apps/spekta/soundlevelmeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using apps::spekta::SoundLevelMeter;

// Fixed to the double digits of pi so the sine in Tone and the harmonic sums below use the same
// constant.
constexpr double kPi = 3.14159265358979323846;

// Builds seconds times the meter's rate samples of a sine rounded to the nearest integer; 3 s at
// 64 kHz gives 192000 samples. The amplitude must stay within 32767 for the int16_t cast to hold
// the value, and every caller here passes at most 20000.
std::vector<int16_t> Tone(double seconds, double frequencyHz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * SoundLevelMeter::kSampleRateHz));
  for (size_t n = 0; n < out.size(); ++n) {
    out[n] = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2.0 * kPi * frequencyHz * n / SoundLevelMeter::kSampleRateHz)));
  }
  return out;
}

// Uses a fresh meter for each call, so the flat and weighted readings of one tone share no
// averaging state and differ only by weighting and time mode.
double Reading(int weighting, int timeMode, const std::vector<int16_t>& samples) {
  SoundLevelMeter meter;
  meter.SetWeighting(weighting);
  meter.SetTimeMode(timeMode);
  meter.Process(samples.data(), static_cast<int>(samples.size()));
  return meter.GetLevel();
}

// A sine of amplitude 10000 has mean square 1e8 / 2 = 5e7, which is 76.99 dB; with the -49 dB
// offset the meter must read 27.99 dB within 0.05. A meter that has seen no samples reads exactly
// 0.0.
TEST(SoundLevelMeter, FlatReadingIsTheMeanSquarePlusTheOffset) {
  SoundLevelMeter meter;
  meter.SetWeighting(SoundLevelMeter::kWeightingFlat);
  meter.SetOffset(-49.0);
  const auto tone = Tone(3.0, 1000.0, 10000.0);
  meter.Process(tone.data(), static_cast<int>(tone.size()));
  EXPECT_NEAR(meter.GetLevel(), 10.0 * std::log10(1e8 / 2.0) - 49.0, 0.05);
  EXPECT_EQ(SoundLevelMeter().GetLevel(), 0.0);  // nothing measured yet
}

// The instantiation below passes weighting 0 and 1, which the name generator labels A and C;
// relativeDb is the expected weighted minus flat reading of one tone.
struct WeightingCase {
  int weighting;
  double frequencyHz;
  double relativeDb;  // the weighting's value of IEC 61672
  double toleranceDb;
};

class Weighting : public ::testing::TestWithParam<WeightingCase> {};

// Subtracting the flat reading of the same tone cancels its level, leaving only the weighting's
// gain at that frequency. Four seconds in slow mode lets the average settle.
TEST_P(Weighting, ToneReadsTheWeightingsValueAgainstTheFlatReading) {
  const auto c = GetParam();
  const auto tone = Tone(4.0, c.frequencyHz, 10000.0);
  const double flat = Reading(SoundLevelMeter::kWeightingFlat, SoundLevelMeter::kSlow, tone);
  const double weighted = Reading(c.weighting, SoundLevelMeter::kSlow, tone);
  EXPECT_NEAR(weighted - flat, c.relativeDb, c.toleranceDb);
}

// Tolerances widen where the curve is steep: 0.05 dB at 1 kHz, 0.5 dB at 31.5 Hz for A.
INSTANTIATE_TEST_SUITE_P(
    Iec61672, Weighting,
    ::testing::Values(WeightingCase{0, 1000.0, 0.0, 0.05}, WeightingCase{0, 31.5, -39.4, 0.5},
                      WeightingCase{0, 125.0, -16.1, 0.3}, WeightingCase{0, 500.0, -3.2, 0.2},
                      WeightingCase{0, 2000.0, 1.2, 0.2}, WeightingCase{0, 4000.0, 1.0, 0.2},
                      WeightingCase{0, 8000.0, -1.1, 0.3}, WeightingCase{1, 1000.0, 0.0, 0.05},
                      WeightingCase{1, 31.5, -3.0, 0.3}, WeightingCase{1, 8000.0, -3.0, 0.3}),
    [](const auto& info) {
      // The frequency is truncated to an int, so 31.5 Hz is named "A_31Hz".
      return std::string(info.param.weighting == 0 ? "A" : "C") + "_" +
             std::to_string(static_cast<int>(info.param.frequencyHz)) + "Hz";
    });

struct DecayCase {
  int timeMode;
  double dbPerSecond;
};

class Decay : public ::testing::TestWithParam<DecayCase> {};

// Uses the time mode's value as the index, so kImpulse, kFast and kSlow must be 0, 1 and 2 in that
// order.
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
  // Four seconds of a loud tone bring even the slow average to its steady level before the step.
  const auto loud = Tone(4.0, 1000.0, 20000.0);
  const auto quiet = Tone(2.0, 1000.0, 20.0);  // 60 dB down
  meter.Process(loud.data(), static_cast<int>(loud.size()));
  const double before = meter.GetLevel();
  // Fast mode is timed over 0.1 s so that its fall of about 3.5 dB stays far above the quiet
  // tone's level 60 dB down; slow and impulse are timed over 1 s.
  const int span = c.timeMode == SoundLevelMeter::kFast ? 6400 : 64000;  // 0.1 s or 1 s
  meter.Process(quiet.data(), 6400);  // let the filters settle: 0.1 s
  const double start = meter.GetLevel();
  meter.Process(quiet.data() + 6400, span);
  const double end = meter.GetLevel();
  // Scales the drop to dB per second: a fast drop of 3.474 dB over 6400 samples gives 3.474 *
  // 64000 / 6400 = 34.74. The reading must match within 5 % of the expected rate.
  const double rate = (start - end) * 64000.0 / span;
  EXPECT_NEAR(rate, c.dbPerSecond, 0.05 * c.dbPerSecond);
  // Also checks that the level did fall below the loud tone's reading at all.
  EXPECT_LT(end, before);
}

// 4.343 is 10 log10(e) over a 1 s constant, and 34.74 is the same over 0.125 s.
INSTANTIATE_TEST_SUITE_P(TimeModes, Decay,
                         ::testing::Values(DecayCase{SoundLevelMeter::kSlow, 4.343},
                                           DecayCase{SoundLevelMeter::kFast, 34.74},
                                           DecayCase{SoundLevelMeter::kImpulse, 3.0}),
                         DecayName);

// 64000 samples in pieces of 37 leave a last piece of 27 samples, which is not a multiple of any
// power of two. The exact equality holds only if the meter's state and result do not depend on
// where the blocks split.
TEST(SoundLevelMeter, PiecesOfAnySizeGiveTheSameReading) {
  const auto tone = Tone(1.0, 440.0, 5000.0);
  SoundLevelMeter whole, odd;
  whole.Process(tone.data(), static_cast<int>(tone.size()));
  for (size_t done = 0; done < tone.size(); done += 37) {
    odd.Process(tone.data() + done, static_cast<int>(std::min<size_t>(37, tone.size() - done)));
  }
  EXPECT_EQ(odd.GetLevel(), whole.GetLevel());
}

// IEC 61672's A weighting, dB.
double AWeightingDb(double f) {
  // Works in f squared throughout; the 2.0 dB added at the end brings the curve to 0 dB at 1 kHz.
  const double f2 = f * f;
  const double r = 12194.0 * 12194.0 * f2 * f2 /
                   ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                    (f2 + 12194.0 * 12194.0));
  return 20.0 * std::log10(r) + 2.0;
}

// A full-scale 1 kHz square wave reads what its harmonics (the periodic
// signal's exact Fourier series, of 64 samples a period) give through the A
// weighting: 90.31 dB, as much as its flat mean square (the weighting's gain
// at 2 - 5 kHz makes up for its loss above). Filters that overflowed would
// read far off.
TEST(SoundLevelMeter, FullScaleSquareWaveReadsItsWeightedHarmonics) {
  // A period of 64 samples at 64 kHz is a 1 kHz square wave.
  constexpr int kPeriod = 64;
  std::vector<int16_t> square(6 * 64000);  // slow settles to 0.01 dB in 6 s
  // Each half period is 32 samples long: samples 0 to 31 are -32768 and samples 32 to 63 are
  // 32767.
  for (size_t n = 0; n < square.size(); ++n) square[n] = (n / (kPeriod / 2)) % 2 ? 32767 : -32768;
  double weighted = 0;
  // Harmonics 1 to 31 of 1 kHz lie below the 32 kHz Nyquist frequency; k = 0, the constant offset
  // of the uneven levels, is skipped.
  for (int k = 1; k < kPeriod / 2; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < kPeriod; ++n) {
      re += square[static_cast<size_t>(n)] * std::cos(2 * kPi * k * n / kPeriod);
      im -= square[static_cast<size_t>(n)] * std::sin(2 * kPi * k * n / kPeriod);
    }
    // A one-period DFT bin of magnitude |X| belongs to a sine of amplitude 2|X| / 64, whose mean
    // square is amplitude squared over 2 (the next line).
    const double amplitude = 2.0 * std::hypot(re, im) / kPeriod;  // of the harmonic's sine
    weighted += amplitude * amplitude / 2.0 * std::pow(10.0, AWeightingDb(1000.0 * k) / 10.0);
  }
  // The A-weighted mean square in dB, with no offset, which is what a default meter reads.
  const double truth = 10.0 * std::log10(weighted);
  SoundLevelMeter meter;
  // Processes with the default weighting, so the test relies on that default being A.
  ASSERT_EQ(meter.GetWeighting(), SoundLevelMeter::kWeightingA);
  meter.Process(square.data(), static_cast<int>(square.size()));
  std::printf("full-scale square wave: A-weighted truth %.2f dB, read %.2f dB\n", truth, meter.GetLevel());
  EXPECT_NEAR(meter.GetLevel(), truth, 0.3);
}

// SetOffset shifts the current reading by exactly 10 dB without clearing the average. SetWeighting
// clears it, so the meter then reads 0.0, the same as one that has measured nothing.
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
