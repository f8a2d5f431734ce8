// The displayed level, units, SPL colours, input ranges, seat-to-seat and
// the voltmeter's scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "apps/rm61/readouts/readouts.h"

namespace apps::rm61 {
namespace {

using Response = ReadoutContext::Response;

// Each network gets its own hundred (A in the 100s, C in the 200s, flat in the 300s) and each
// field its own units digit; the octave fast bands read 400 + i and the slow bands 500 + i.
ResultRecord DistinctRecord() {
  // Every value different, so a wrong choice shows.
  ResultRecord r;
  auto fill = [](NetworkLevels& n, float base) {
    n.peakMaxDb = base + 1;
    n.impulseDb = base + 2;
    n.fastDb = base + 3;
    n.slowDb = base + 4;
    n.impulseMaxDb = base + 5;
    n.fastMaxDb = base + 6;
    n.slowMaxDb = base + 7;
    n.peakBlockDb = base + 8;
  };
  fill(r.a, 100);
  fill(r.c, 200);
  fill(r.flat, 300);
  for (int i = 0; i < kStages; ++i) {
    r.octaveFastDb[i] = 400.0F + i;
    r.octaveSlowDb[i] = 500.0F + i;
  }
  return r;
}

TEST(DisplayedLevel, ChoosesTheValueOfWeightingResponseAndMaxima) {
  struct Case {
    int weighting;
    Response response;
    bool max;
    float expected;
  };
  // Codes 11 and 12 pick A and C, and code 0 picks flat; the unknown code 1 also reads flat. Peak
  // gives peakMaxDb with or without displayMax. Octave codes 3 to 8 map to index 10 − code, so 3
  // gives 7 and 8 gives 2. The octave bands have only fast and slow values, and Impulse and Peak
  // read the slow array.
  const Case cases[] = {
      {11, Response::Fast, false, 103},  {11, Response::Slow, false, 104}, {11, Response::Impulse, false, 102},
      {11, Response::Peak, false, 101},  {11, Response::Fast, true, 106},  {11, Response::Slow, true, 107},
      {11, Response::Impulse, true, 105}, {11, Response::Peak, true, 101}, {12, Response::Fast, false, 203},
      {0, Response::Slow, false, 304},   {1, Response::Fast, false, 303},  // unknown codes read flat
      // octave bands: 125 Hz is index 7 of the 16 kHz-first arrays, 4 kHz index 2
      {3, Response::Fast, false, 407},   {3, Response::Slow, false, 507},  {3, Response::Impulse, true, 507},
      {8, Response::Fast, false, 402},   {6, Response::Peak, false, 504},
  };
  const ResultRecord r = DistinctRecord();
  for (const Case& c : cases) {
    ReadoutContext ctx;
    ctx.weighting = c.weighting;
    ctx.response = c.response;
    ctx.displayMax = c.max;
    // Calibration and gain are zeroed so that the chosen raw value comes through unchanged.
    ctx.calibrationDb = 0;
    ctx.gainDb = 0;
    EXPECT_FLOAT_EQ(DisplayedLevel(r, ctx), c.expected) << "weighting " << c.weighting;
  }
}

TEST(DisplayedLevel, AddsCalibrationAndSubtractsGain) {
  ResultRecord r;
  r.a.fastDb = 30.0F;
  ReadoutContext ctx;
  ctx.weighting = 11;
  ctx.calibrationDb = 65.5F;
  ctx.gainDb = 20.0F;
  // 30 + 65.5 − 20 = 75.5; this relies on a default context reading the A fast value.
  EXPECT_FLOAT_EQ(DisplayedLevel(r, ctx), 75.5F);
}

TEST(Units, VoltagesAndTheGainStageCorrection) {
  struct Case {
    int type;
    int gain;
    double levelDb;
    ReadoutUnit unit;
    double expected;
  };
  // For type 8 at 20 dB gain, 120 dB is 1 V rms and 100 dB is 0.1 V, so 20 dB per decade of
  // voltage. Peak-to-peak is 2√2 times rms, 2.828, and dBu is referred to 0.775 V. Other type and
  // gain pairs scale the power by their own factor, hence the square roots.
  const Case cases[] = {
      {8, 20, 120.0, ReadoutUnit::VoltsRms, 1.0},
      {8, 20, 120.0, ReadoutUnit::VoltsPp, 2.828},
      {8, 20, 120.0, ReadoutUnit::Dbv, 0.0},
      {8, 20, 120.0, ReadoutUnit::Dbu, 20 * std::log10(1 / 0.775)},
      {8, 20, 100.0, ReadoutUnit::VoltsRms, 0.1},
      {7, 0, 120.0, ReadoutUnit::VoltsRms, std::sqrt(1.023)},
      {9, 40, 120.0, ReadoutUnit::VoltsRms, std::sqrt(0.966)},
      {1, 0, 120.0, ReadoutUnit::VoltsRms, std::sqrt(1.014)},
      {6, 40, 120.0, ReadoutUnit::VoltsRms, std::sqrt(0.972)},
      {3, 20, 94.0, ReadoutUnit::Db, 94.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ReadoutValue(c.unit, c.levelDb, c.type, c.gain), c.expected, 1e-9)
        << "type " << c.type << " gain " << c.gain;
  }
}

// The RTA cycle has five units, plain dB among them. The voltmeter cycle skips dB, returns to
// Volts ~ after four taps and uses its own wording for the labels.
TEST(Units, TapCyclesDifferOnTheVoltmeter) {
  ReadoutUnit u = ReadoutUnit::Db;
  const char* rta[] = {"V ~", "V PP", "dBu", "dBV", "dB", "V ~"};
  for (const char* label : rta) {
    u = NextUnit(u, false);
    EXPECT_STREQ(UnitLabel(u), label);
  }
  u = ReadoutUnit::VoltsRms;
  const char* volt[] = {"Peak PP", "dB u", "dB V", "Volts ~", "Peak PP"};
  for (const char* label : volt) {
    u = NextUnit(u, true);
    EXPECT_STREQ(VoltmeterUnitLabel(u), label);
  }
}

TEST(Units, LineInputAt120DbShowsOneVoltThenPeakToPeak) {
  char text[32];
  ReadoutUnit unit = ReadoutUnit::VoltsRms;
  FormatVoltmeter(unit, ReadoutValue(unit, 120.0, 8, 20), text, sizeof text);
  // Six characters wide, with volts shown to three decimals.
  EXPECT_STREQ(text, " 1.000");
  EXPECT_STREQ(VoltmeterUnitLabel(unit), "Volts ~");
  unit = NextUnit(unit, true);
  FormatVoltmeter(unit, ReadoutValue(unit, 120.0, 8, 20), text, sizeof text);
  EXPECT_STREQ(text, " 2.828");
  EXPECT_STREQ(VoltmeterUnitLabel(unit), "Peak PP");
  unit = NextUnit(unit, true);
  FormatVoltmeter(unit, ReadoutValue(unit, 120.0, 8, 20), text, sizeof text);
  // dBu is shown to one decimal: 20 × log10(1 / 0.775) ≈ 2.2.
  EXPECT_STREQ(text, "   2.2");
}

TEST(Spl, ColoursAndLabels) {
  // Each threshold belongs to the colour above it: below 70 is green, 70 up to under 85 is yellow,
  // and 85 and above is red.
  EXPECT_EQ(SplColour(69.9, 70, 85), WarningColour::Green);
  EXPECT_EQ(SplColour(70.0, 70, 85), WarningColour::Yellow);
  EXPECT_EQ(SplColour(84.99, 70, 85), WarningColour::Yellow);
  EXPECT_EQ(SplColour(85.0, 70, 85), WarningColour::Red);
  const std::pair<int, const char*> labels[] = {{11, "dB(A)"}, {12, "dB(C)"}, {0, "dB(F)"},  {3, "dB(125)"},
                                                {4, "dB(250)"}, {5, "dB(500)"}, {6, "dB(1k)"}, {7, "dB(2k)"},
                                                {8, "dB(4k)"}};
  for (const auto& [code, label] : labels) EXPECT_STREQ(WeightingLabel(code), label);
}

TEST(Spl, LevelBarSegments) {
  // 440 pixels: 40 segments of 11 px, 2.5 dB each.
  EXPECT_EQ(SplSegmentCount(440), 40);
  EXPECT_DOUBLE_EQ(SplSegmentLevelDb(0, 440), 0.0);
  EXPECT_DOUBLE_EQ(SplSegmentLevelDb(39, 440), 97.5);
  EXPECT_EQ(SplLitSegments(-10.0, 440), 0);
  // A segment lights only when the level is above its start. 50.0 lights segments 0 to 19, and
  // 50.1 also lights segment 20, which starts at 50. The count caps at 40.
  EXPECT_EQ(SplLitSegments(50.0, 440), 20);
  EXPECT_EQ(SplLitSegments(50.1, 440), 21);
  EXPECT_EQ(SplLitSegments(150.0, 440), 40);
  // Too narrow for a single 11 px segment.
  EXPECT_EQ(SplSegmentCount(10), 0);
}

TEST(InputRanges, GainUpAndDownWalkTheSixRanges) {
  struct Case {
    int gain;
    bool half;
    bool up;
    int gainAfter;
    bool halfAfter;
    bool sent;
  };
  // Six ranges: 0, 20 and 40 dB, each in full and half range. Up goes from full to half at the
  // same gain, then from half to full at the next gain; down mirrors this. The return value is
  // true only when the gain itself changes, as in 20 half up to 40 full. At 40 half going up, and
  // at 0 full going down, nothing moves.
  const Case cases[] = {
      {0, false, true, 0, true, false},   {0, true, true, 20, false, true},  {20, false, true, 20, true, false},
      {20, true, true, 40, false, true},  {40, false, true, 40, true, false}, {40, true, true, 40, true, false},
      {40, true, false, 40, false, false}, {40, false, false, 20, true, true}, {20, false, false, 0, true, true},
      {0, true, false, 0, false, false},  {0, false, false, 0, false, false},
  };
  for (const Case& c : cases) {
    InputRange r{c.gain, c.half};
    const bool sent = c.up ? GainUp(r) : GainDown(r);
    EXPECT_EQ(r.gainDb, c.gainAfter) << c.gain << (c.half ? " half " : " full ") << (c.up ? "up" : "down");
    EXPECT_EQ(r.halfRange, c.halfAfter) << c.gain << (c.up ? " up" : " down");
    EXPECT_EQ(sent, c.sent);
  }
  EXPECT_FALSE(GainUpEnabled({40, false}));
  EXPECT_TRUE(GainUpEnabled({20, true}));
  EXPECT_FALSE(GainDownEnabled({0, true}));
  EXPECT_TRUE(GainDownEnabled({20, false}));
}

TEST(SeatToSeat, ReferenceExtremesAndTheDisplayLimit) {
  SeatToSeat seat;
  seat.Enter(70.0);
  EXPECT_DOUBLE_EQ(seat.ReferenceDb(), 70.0);
  // The first Enter set the reference.
  seat.Enter(80.0);  // a reference exists: kept
  EXPECT_DOUBLE_EQ(seat.ReferenceDb(), 70.0);
  seat.Update(85.0);
  EXPECT_DOUBLE_EQ(seat.DifferenceDb(), 15.0);
  // 85 − 70 = 15 dB is shown clamped to ±12, while the extremes keep the true value.
  EXPECT_DOUBLE_EQ(seat.DisplayedDifferenceDb(), 12.0);
  EXPECT_DOUBLE_EQ(seat.LargestDb(), 15.0);
  seat.Update(50.0);
  EXPECT_DOUBLE_EQ(seat.DisplayedDifferenceDb(), -12.0);
  // 50 − 70 = −20.
  EXPECT_DOUBLE_EQ(seat.SmallestDb(), -20.0);
  EXPECT_DOUBLE_EQ(seat.LargestDb(), 15.0);
  // Reset takes a new reference and forgets the extremes, so the next update becomes both the
  // largest and the smallest.
  seat.Reset(60.0);
  EXPECT_FALSE(seat.HasExtremes());
  seat.Update(61.0);
  EXPECT_DOUBLE_EQ(seat.LargestDb(), 1.0);
  EXPECT_DOUBLE_EQ(seat.SmallestDb(), 1.0);
}

TEST(Voltmeter, ScalesFollowUnitGainAndHalfRange) {
  struct Case {
    ReadoutUnit unit;
    int gain;
    bool half;
    double low;
    double high;
  };
  // Volts rms full scale is 10, 1 and 0.1 V at 0, 20 and 40 dB gain, and half range divides it by
  // 3.33333. The dB scales span 50 dB and move down 20 dB per gain step; half range moves them
  // down 10 dB more.
  const Case cases[] = {
      {ReadoutUnit::VoltsRms, 0, false, 0, 10},     {ReadoutUnit::VoltsRms, 20, false, 0, 1},
      {ReadoutUnit::VoltsRms, 40, false, 0, 0.1},   {ReadoutUnit::VoltsRms, 20, true, 0, 1 / 3.33333},
      {ReadoutUnit::VoltsPp, 20, false, 0, 3},      {ReadoutUnit::VoltsPp, 0, true, 0, 30 / 3.33333},
      {ReadoutUnit::Dbv, 20, false, -50, 0},        {ReadoutUnit::Dbv, 20, true, -60, -10},
      {ReadoutUnit::Dbu, 0, false, -28, 22},        {ReadoutUnit::Dbu, 40, true, -78, -28},
  };
  for (const Case& c : cases) {
    // Types 1 and 8 must give the same scale.
    for (int type : {1, 8}) {
      const MeterScale s = VoltmeterScale(c.unit, type, c.gain, c.half);
      EXPECT_NEAR(s.low, c.low, 1e-9);
      EXPECT_NEAR(s.high, c.high, 1e-9);
    }
  }
}

TEST(Voltmeter, NeedleAndTicksSpanTheArc) {
  const MeterScale s{0.0, 1.0};
  // The needle runs from 135° at the low end of the scale to 45° at the high end, with 90° at
  // mid-scale. Values outside the scale pin to the nearer end, and NaN pins to the low end.
  EXPECT_DOUBLE_EQ(NeedleAngleDeg(0.0, s), 135.0);
  EXPECT_DOUBLE_EQ(NeedleAngleDeg(0.5, s), 90.0);
  EXPECT_DOUBLE_EQ(NeedleAngleDeg(1.0, s), 45.0);
  EXPECT_DOUBLE_EQ(NeedleAngleDeg(7.0, s), 45.0);
  EXPECT_DOUBLE_EQ(NeedleAngleDeg(-3.0, s), 135.0);
  EXPECT_DOUBLE_EQ(NeedleAngleDeg(std::nan(""), s), 135.0);
  // Ticks 0 to 50 step 1.8° each across the same arc; ticks 0 and 50 are long.
  EXPECT_DOUBLE_EQ(TickAngleDeg(0), 135.0);
  EXPECT_DOUBLE_EQ(TickAngleDeg(25), 90.0);
  EXPECT_DOUBLE_EQ(TickAngleDeg(50), 45.0);
  EXPECT_TRUE(IsLongTick(0));
  EXPECT_FALSE(IsLongTick(1));
  EXPECT_TRUE(IsLongTick(50));
}

}  // namespace
}  // namespace apps::rm61
