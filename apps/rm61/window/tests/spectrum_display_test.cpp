// The spectrum screens' arithmetic on known spectra: band levels with
// calibration and gain, maximum hold, power and arithmetic averaging in
// both forms, the cursor readout, the broadband level and average, and the
// multichannel sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "apps/rm61/window/spectrum_display.h"

namespace apps::rm61::window {
namespace {

// Every band's smoothed and maximum power is set to one value, so any band index at any resolution
// reads the same level; the record's other fields keep their defaults.
ResultRecord Flat(float power) {
  ResultRecord r;
  r.smoothedPower.fill(power);
  r.maximumPower.fill(power);
  return r;
}

// Band power of a full-scale sine's amplitude 2917270 on the 2^-23 scale:
// 60.06 dB.
const double kOffsetDb = 20.0 * std::log10(2917270.0) - 230.0 * std::log10(2.0);

// The displayed level of a band power with C = 10 dB and G = 20 dB.
double Level(double power) { return 10.0 * std::log10(power) + kOffsetDb + 10.0 - 20.0; }

TEST(SpectrumDisplay, LevelsMaximumAndResolution) {
  SpectrumDisplay d;
  d.Configure(Resolution::Octave, DisplayWeighting::Flat);
  EXPECT_EQ(d.BandCount(), 10);
  EXPECT_EQ(d.Live(0), kNoLevelDb);  // nothing yet
  // The Update arguments 10.0 and 20 are the C and G of Level. At 1e-4 a band reads -40 + 60.06 +
  // 10 - 20 = 10.06 dB; the next tick at 1e-6 reads -9.94 dB, while the maximum holds 10.06 dB.
  d.Update(Flat(1e-4F), 10.0, 20, 0.0);
  EXPECT_NEAR(d.Live(5), Level(1e-4), 1e-4);
  d.Update(Flat(1e-6F), 10.0, 20, 0.0);
  EXPECT_NEAR(d.Live(5), Level(1e-6), 1e-4);
  EXPECT_NEAR(d.Maximum(5), Level(1e-4), 1e-4);
  // Other resolutions show the same engine levels; the maximum stays.
  d.Configure(Resolution::Twelfth, DisplayWeighting::Flat);
  // Band 120 is the last of the 121 bands. With no new Update it still shows the 1e-6 live level,
  // and band 0 shows the held maximum.
  EXPECT_EQ(d.BandCount(), 121);
  EXPECT_NEAR(d.Live(120), Level(1e-6), 1e-4);
  EXPECT_NEAR(d.Maximum(0), Level(1e-4), 1e-4);
  d.ClearMaximum();
  EXPECT_EQ(d.Maximum(0), kNoLevelDb);
  // A band without power shows -99.
  d.Update(Flat(0.0F), 10.0, 20, 0.0);
  EXPECT_EQ(d.Live(3), kNoLevelDb);
  // The A display weighting lands on the band: at 31.25 Hz it is 39.7 dB.
  d.Configure(Resolution::Octave, DisplayWeighting::A);
  // Octave band 0 is 31.25 Hz and band 5 is 1000 Hz, as the cursor test reads it, so the weighting
  // is -39.7 dB on the first band and 0 dB on the second.
  d.Update(Flat(1e-4F), 10.0, 20, 0.0);
  EXPECT_NEAR(d.Live(0) - Level(1e-4), -39.7, 0.05);
  EXPECT_NEAR(d.Live(5) - Level(1e-4), 0.0, 0.05);
}

TEST(SpectrumDisplay, PowerAndArithmeticAveraging) {
  struct Case {
    AverageKind kind;
    double expect;  // level of the mean of 1e-4 and 1e-6
  };
  // Worked for both ticks: the power mean 5.05e-5 is -42.97 dB and lands at -42.97 + 60.06 + 10 -
  // 20 = 7.09 dB. The arithmetic mean of 10.06 and -9.94 dB is 0.06 dB.
  const Case cases[] = {
      {AverageKind::Power, 10.0 * std::log10((1e-4 + 1e-6) / 2.0) + kOffsetDb - 10.0},
      {AverageKind::Arithmetic, (Level(1e-4) + Level(1e-6)) / 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind == AverageKind::Power ? "power" : "arithmetic");
    SpectrumDisplay d;
    d.Configure(Resolution::Third, DisplayWeighting::Flat);
    d.StartAveraging(c.kind, false);
    EXPECT_EQ(d.Count(), 0);
    d.Update(Flat(1e-4F), 10.0, 20, 80.0);
    d.Update(Flat(1e-6F), 10.0, 20, 60.0);
    EXPECT_EQ(d.Count(), 2);
    EXPECT_NEAR(d.Average(17), c.expect, 1e-3);
    EXPECT_NEAR(d.AverageBandDb(0), c.expect, 1e-3);
    // The broadband values 80 and 60 dB average to 70 dB arithmetically, and to 10 log10(5.05e7),
    // about 77.03 dB, by power.
    const double broadband = c.kind == AverageKind::Power ? 10.0 * std::log10((1e8 + 1e6) / 2.0) : 70.0;
    EXPECT_NEAR(d.AverageBroadbandDb(), broadband, 1e-9);
    // Paused: ticks leave the average alone.
    d.SetPaused(true);
    d.Update(Flat(1.0F), 10.0, 20, 100.0);
    EXPECT_EQ(d.Count(), 2);
    EXPECT_NEAR(d.Average(17), c.expect, 1e-3);
    // Stopping clears all three: the count goes to 0, the band average to kNoLevelDb and the
    // broadband average to 0.0.
    d.StopAveraging();
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.Average(17), kNoLevelDb);
    EXPECT_EQ(d.AverageBroadbandDb(), 0.0);
  }
}

// With the triggered flag, Update only refreshes the latest record, and each AddMeasurement adds
// that record. So the two plain ticks count nothing, the first add takes the 1e-4 tick and the
// second the 1e-6 tick.
TEST(SpectrumDisplay, TriggeredAveragingAddsOnlyOnAdd) {
  SpectrumDisplay d;
  d.StartAveraging(AverageKind::Arithmetic, true);
  d.Update(Flat(1e-4F), 10.0, 20, 0.0);
  d.Update(Flat(1e-4F), 10.0, 20, 0.0);
  EXPECT_EQ(d.Count(), 0);
  d.AddMeasurement();
  d.Update(Flat(1e-6F), 10.0, 20, 0.0);
  d.AddMeasurement();
  EXPECT_EQ(d.Count(), 2);
  EXPECT_NEAR(d.Average(10), (Level(1e-4) + Level(1e-6)) / 2.0, 1e-3);
}

// The zero-power tick must enter the arithmetic mean as kPowerFloor; the logarithm of zero would
// make the mean infinite.
TEST(SpectrumDisplay, AnEmptyBandDoesNotSpoilAnArithmeticAverage) {
  SpectrumDisplay d;
  d.StartAveraging(AverageKind::Arithmetic, false);
  d.Update(Flat(0.0F), 10.0, 20, 0.0);
  d.Update(Flat(1e-6F), 10.0, 20, 0.0);
  const double average = d.Average(5);
  ASSERT_TRUE(std::isfinite(average));
  EXPECT_NEAR(average, (Level(SpectrumDisplay::kPowerFloor) + Level(1e-6)) / 2.0, 1e-3);
}

// Twelfth-octave band 69 is one step above band 68 at 1000 Hz: 1000 × 2^(1/12) ≈ 1059.5, printed
// as 1059 Hz. Every band gives the same level text because the spectrum is flat.
TEST(SpectrumDisplay, CursorReadout) {
  struct Case {
    Resolution resolution;
    int band;
    const char* hz;
  };
  const Case cases[] = {{Resolution::Octave, 5, "1000 Hz"}, {Resolution::Third, 17, "1000 Hz"},
                        {Resolution::Third, 0, "20 Hz"},     {Resolution::Sixth, 60, "20000 Hz"},
                        {Resolution::Twelfth, 68, "1000 Hz"}, {Resolution::Twelfth, 69, "1059 Hz"}};
  for (const Case& c : cases) {
    SpectrumDisplay d;
    d.Configure(c.resolution, DisplayWeighting::Flat);
    d.Update(Flat(1e-4F), 10.0, 20, 0.0);
    char hz[16];
    char db[16];
    d.CursorText(c.band, CursorKind::Decay, hz, db);
    EXPECT_STREQ(hz, c.hz);
    EXPECT_STREQ(db, "10.1 dB");  // -40 + 60.06 + 10 - 20
  }
  // Each cursor follows its curve.
  SpectrumDisplay d;
  d.StartAveraging(AverageKind::Power, false);
  d.Update(Flat(1e-4F), 10.0, 20, 0.0);
  d.Update(Flat(1e-6F), 10.0, 20, 0.0);
  // The three curves differ here: Decay reads the live tick at -9.94 dB, Maximum the held 10.06
  // dB, and Average the power mean at 7.09 dB.
  EXPECT_NEAR(d.CursorLevel(3, CursorKind::Decay), Level(1e-6), 1e-4);
  EXPECT_NEAR(d.CursorLevel(3, CursorKind::Maximum), Level(1e-4), 1e-4);
  EXPECT_NEAR(d.CursorLevel(3, CursorKind::Average), 10.0 * std::log10((1e-4 + 1e-6) / 2) + kOffsetDb - 10.0, 1e-3);
}

// Each case expects its chosen field plus 10 dB under the arguments 50.0 and 40, so a wrong pick
// shows as a different whole number. Impulse on weighting 8 reads the slow octave field, and Peak
// on weighting 0 reads the flat peak maximum even with max false.
TEST(SpectrumDisplay, BroadbandLevelChoice) {
  ResultRecord r;
  r.a.fastDb = 1;
  r.a.fastMaxDb = 2;
  r.a.slowDb = 3;
  r.a.slowMaxDb = 4;
  r.c.impulseDb = 5;
  r.c.impulseMaxDb = 6;
  r.flat.peakMaxDb = 7;
  r.octaveFastDb[7] = 8;   // 125 Hz
  r.octaveSlowDb[2] = 9;   // 4 kHz
  struct Case {
    int weighting;
    Response response;
    bool max;
    double expect;
  };
  const Case cases[] = {{11, Response::Fast, false, 1}, {11, Response::Fast, true, 2},
                        {11, Response::Slow, false, 3}, {11, Response::Slow, true, 4},
                        {12, Response::Impulse, false, 5}, {12, Response::Impulse, true, 6},
                        {0, Response::Peak, false, 7},  {3, Response::Fast, false, 8},
                        {8, Response::Slow, false, 9},  {8, Response::Impulse, false, 9}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(BroadbandLevelDb(r, c.weighting, c.response, c.max, 50.0, 40), c.expect + 10.0)
        << c.weighting;
  }
}

// A first press turns the caption from TEST to Testing. A second press returns false and stores
// the display's current average for that channel. After the ninth channel the caption wraps to
// TEST L, and ClearAll drops the stored levels but leaves the caption there.
TEST(MultichannelSequence, CaptionsStoreAndWrap) {
  SpectrumDisplay d;
  MultichannelSequence seq;
  const char* names[9] = {"L", "C", "R", "LS", "RS", "LR", "RR", "SW", "All"};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(std::string(seq.Caption()), std::string("TEST ") + names[k]);
    ASSERT_TRUE(seq.Press(d));
    EXPECT_EQ(std::string(seq.Caption()), std::string("Testing ") + names[k]);
    d.StartAveraging(AverageKind::Arithmetic, false);
    d.Update(Flat(static_cast<float>(1e-6 * (k + 1))), 10.0, 20, 0.0);
    EXPECT_FALSE(seq.Press(d));
    d.StopAveraging();
    EXPECT_TRUE(seq.Stored(k));
    EXPECT_NEAR(seq.Level(k, 100), Level(1e-6 * (k + 1)), 1e-3);
  }
  EXPECT_STREQ(seq.Caption(), "TEST L");
  seq.ClearAll();
  EXPECT_FALSE(seq.Stored(4));
  EXPECT_STREQ(seq.Caption(), "TEST L");
}

}  // namespace
}  // namespace apps::rm61::window
