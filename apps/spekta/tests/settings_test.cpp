// Settings load rules, the password and the calibration figures.
#include "apps/spekta/settings.h"

#include <gtest/gtest.h>

namespace {

using namespace apps::spekta;

TEST(SpektaSettings, LoadRules) {
  struct Case { int target, ambient, range, runTime; int wantTarget, wantAmbient, wantRange, wantRunTime; };
  // Target is held to 6000..11000 and range to 500..1500; a run time outside 10..20 becomes 20
  // rather than the nearer limit; ambient goes to 7000 from 9000, to 4000 from 3000 and to 4500
  // from 4600.
  for (const Case c : {Case{12000, 6000, 1000, 25, 11000, 6000, 1000, 20},
                       Case{8000, 6000, 400, 12, 8000, 6000, 500, 12},
                       Case{8500, 9000, 1600, 9, 8500, 7000, 1500, 20},
                       Case{5000, 3000, 1000, 10, 6000, 4000, 1000, 10},
                       Case{6000, 4600, 1000, 20, 6000, 4500, 1000, 20}}) {
    SpektaSettings s;
    s.targetSpl = c.target;
    s.maxAmbientSpl = c.ambient;
    s.targetSplRange = c.range;
    s.runTime = c.runTime;
    ApplyLoadRules(s);
    EXPECT_EQ(s.targetSpl, c.wantTarget) << c.target;
    EXPECT_EQ(s.maxAmbientSpl, c.wantAmbient) << c.ambient;
    EXPECT_EQ(s.targetSplRange, c.wantRange) << c.range;
    EXPECT_EQ(s.runTime, c.wantRunTime) << c.runTime;
  }
  SpektaSettings s;
  s.playSound = 5;
  s.voice = 2;
  s.colorScheme = 3;
  s.input = 8;
  // Out-of-range flags fall back to defaults: playSound and showDiag to 1, voice, colorScheme and
  // input to 0, and a password with a letter to empty.
  s.showDiag = -1;
  s.password = "12a4";
  ApplyLoadRules(s);
  EXPECT_EQ(s.playSound, 1);
  EXPECT_EQ(s.voice, 0);
  EXPECT_EQ(s.colorScheme, 0);
  EXPECT_EQ(s.input, 0);
  EXPECT_EQ(s.showDiag, 1);
  EXPECT_EQ(s.password, "");
}

TEST(SpektaSettings, GainFollowsTheTarget) {
  // Gain steps at the target: 11000 and up gives -20 dB, 9000 to 10999 gives 0, and below 9000
  // gives +20.
  EXPECT_EQ(GainForTarget(11000), -20);
  EXPECT_EQ(GainForTarget(10999), 0);
  EXPECT_EQ(GainForTarget(9000), 0);
  EXPECT_EQ(GainForTarget(8999), 20);
  EXPECT_EQ(GainForTarget(8000), 20);
}

TEST(SpektaSettings, InputTypes) {
  const int want[kInputs] = {0, 0, 0, 0, 1, 0, 2, 2};
  for (int i = 0; i < kInputs; ++i) EXPECT_EQ(InputType(i), want[i]) << i;
}

TEST(SpektaSettings, PasswordRulesAndScrambling) {
  // A valid password is empty or exactly four digits; its scrambled form is eight characters that
  // do not contain it, and malformed stored strings read back as empty.
  for (const char* bad : {"12 4", "123", "12a4", "12345"}) EXPECT_FALSE(IsValidPassword(bad)) << bad;
  EXPECT_TRUE(IsValidPassword(""));
  EXPECT_TRUE(IsValidPassword("0427"));
  const std::string stored = ScramblePassword("0427");
  EXPECT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored.find("0427"), std::string::npos);
  EXPECT_EQ(UnscramblePassword(stored), "0427");
  EXPECT_EQ(ScramblePassword(""), "");
  for (const char* none : {"", "1234", "ABCDEF0", "ABCDEF012", "GGGGGGGG"}) {
    EXPECT_EQ(UnscramblePassword(none), "") << none;
  }
}

TEST(SpektaSettings, CalibrationFigures) {
  // With a 94 dB calibrator the constant moves by the difference: 1.0 + 94.0 - 91.5 = 3.5; a
  // figure of 75 comes back as 75.
  EXPECT_NEAR(CalibratedConstant(1.0, 94.0, 91.5), 3.5, 1e-12);
  EXPECT_EQ(CalibratedConstant(1.0, 75.0, 91.5), 75.0);
  EXPECT_NEAR(EngineCalibrationDb(2.0, 20), 2.0 - 49.0 + 55.08 - 20.0, 1e-5);
  EXPECT_EQ(MeterOffsetDb(2.0), -47.0);
  std::array<double, kInputs> k{0.0, 1.5, -2.25, 3, 4, 5, 6, 7.125};
  unsigned char page[32];
  ConstantsToPage(k, page);
  EXPECT_EQ(page[4 * 7 + 3], 0x40);  // 7.125f = 0x40E40000, little-endian
  EXPECT_EQ(ConstantsFromPage(page), k);
  std::fill(page, page + 32, 0xff);  // NaN words read as 0 dB, not as NaN
  for (double v : ConstantsFromPage(page)) EXPECT_EQ(v, 0.0);
}

TEST(SpektaSettings, TargetReferenceCorrectionOrder) {
  struct Case { double t, r, a; double wt, wr, wa; };
  // Worked cases: range 20 comes down to 15 and ambient 30 goes up to 40; target 60 goes up to 65
  // and range 3 to 5; target 120 comes down to 110 and ambient 100 to 95.
  for (const Case c : {Case{85, 10, 60, 85, 10, 60}, Case{85, 20, 30, 85, 15, 40},
                       Case{60, 3, 50, 65, 5, 50}, Case{120, 10, 100, 110, 10, 95}}) {
    double t = c.t, r = c.r, a = c.a;
    CorrectTargetReference(t, r, a);
    EXPECT_DOUBLE_EQ(t, c.wt);
    EXPECT_DOUBLE_EQ(r, c.wr);
    EXPECT_DOUBLE_EQ(a, c.wa);
  }
}

}  // namespace
