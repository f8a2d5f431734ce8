// Tests of the skin and chart geometry without a window: scales, visible
// values, axis labels, bars, text runs and the keypad entry.
#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>

#include "ui/skin/geometry.h"

namespace ui::skin {
namespace {

TEST(StripGeometry, FiftySecondsAtATenthShowTheValuesThatFit) {
  struct Case {
    int widthPx;
    int count;
    int visible;
  };
  // 504 px: 10 px per second, 1 px per value, (504 - 5) / 1 = 499.
  // 500 px: 9.92 px per second, 495 / 0.992 = 498.99 -> 498.
  const Case cases[] = {{504, 1000, 499}, {500, 1000, 498}, {504, 120, 120},
                        {504, 0, 0},      {586, 950, 499}, {5, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widthPx);
    const ChartScale s = ChartScaleFor(c.widthPx, 220, 0, 50, 20, 110);
    EXPECT_EQ(VisibleValueCount(c.count, c.widthPx, 0.1, s.xScale), c.visible);
  }
  EXPECT_DOUBLE_EQ(ChartScaleFor(504, 220, 0, 50, 0, 100).xScale, 10.0);
}

TEST(StripGeometry, ValuesMapToRowsFromTheBottom) {
  // H = 224: 2.5 px per dB over 20..100 dB.
  const ChartScale s = ChartScaleFor(300, 224, 0, 50, 20, 100);
  EXPECT_DOUBLE_EQ(s.yScale, 2.75);
  EXPECT_EQ(ChartRow(20, 224, 20, s.yScale), 224);
  EXPECT_EQ(ChartRow(100, 224, 20, s.yScale), 4);
  EXPECT_EQ(ChartRow(60, 224, 20, s.yScale), 114);
  // Far out of range stays a usable number.
  EXPECT_LT(ChartRow(1e30, 224, 20, s.yScale), -1000);
}

TEST(StripGeometry, ValueColumnsAreWholeAndAdditive) {
  // 0.1 s per value at 10 px/s: exactly one column per value, with no
  // rounding slip at large indices.
  for (long long i : {0LL, 1LL, 7LL, 999LL, 123456LL}) EXPECT_EQ(ValueColumn(i, 1.0), i);
  EXPECT_EQ(ValueColumn(10, 0.1 * 10.0), 10);
  // 1.164 px per value: columns rise by 1 or 2.
  for (long long i = 0; i < 2000; ++i) {
    const long long step = ValueColumn(i + 1, 1.164) - ValueColumn(i, 1.164);
    ASSERT_TRUE(step == 1 || step == 2) << i;
  }
}

TEST(StripGeometry, GridAndTimeLabels) {
  // Levmon's chart: 20..110 dB, grid 15 dB; 0..50 s, grid 6 s.
  const ChartScale s = ChartScaleFor(586, 220, 0, 50, 20, 110);
  const auto lines = YGridLines(220, 20, 110, 15, s.yScale);
  ASSERT_EQ(lines.size(), 5u);  // 35, 50, 65, 80, 95 (110 is not below 110)
  EXPECT_EQ(lines.front().text, "35");
  EXPECT_EQ(lines.back().text, "95");
  EXPECT_EQ(lines.front().pos, ChartRow(35, 220, 20, s.yScale));
  const auto times = TimeAxisLabels(586, 0, 50, 6, s.xScale);
  ASSERT_EQ(times.size(), 8u);  // 6 .. 48
  EXPECT_EQ(times.front().text, "0:06");
  EXPECT_EQ(times.back().text, "0:48");
  EXPECT_EQ(times.front().pos, static_cast<int>(586 - 6 * s.xScale - 6));
  EXPECT_GT(times.front().pos, times.back().pos);  // right to left
  EXPECT_TRUE(YGridLines(220, 20, 110, 0, s.yScale).empty());
}

TEST(StripGeometry, BandAxisLabelsEveryFifteenBands) {
  const auto labels = BandAxisLabels(0, 144, 15, 4.0);
  QStringList texts;
  for (const auto& l : labels) texts << l.text;
  EXPECT_EQ(texts.join(","), "6 Hz,14 Hz,33 Hz,79 Hz,187 Hz,445 Hz,1 kHz,3 kHz,6 kHz,14 kHz");
  EXPECT_EQ(BandLabel(137), "16 kHz");
}

// Each label of the band axis stands where the chart draws its band: its
// column maps back through the chart's own inverse to a band whose
// frequency is the label's. Ohmra's chart: 144 bands on 512 pixels.
TEST(StripGeometry, BandAxisLabelsStandOnTheirBands) {
  const struct {
    int widthPx;
    double x0, x1, step;
  } charts[] = {{512, 0, 144, 15}, {700, 0, 144, 12}, {300, 10, 130, 20}};
  for (const auto& c : charts) {
    const double xScale = ChartScaleFor(c.widthPx, 200, c.x0, c.x1, 0, 100).xScale;
    for (const AxisLabel& label : BandAxisLabels(c.x0, c.x1, c.step, xScale)) {
      const double band = BandAtColumn(label.pos, c.x0, xScale);
      const double hz = 16000.0 * std::pow(2.0, (band - 137.0) / 12.0);
      // The label's number, in Hz.
      const double shown = label.text.split(' ')[0].toDouble() * (label.text.endsWith("kHz") ? 1000.0 : 1.0);
      // Half a pixel of rounding, and the label's rounding to whole units.
      const double unit = label.text.endsWith("kHz") ? 1000.0 : 1.0;
      EXPECT_NEAR(band, label.value, 0.5 / xScale) << label.text.toStdString();
      EXPECT_NEAR(hz, shown, 0.5 * unit + hz * (std::pow(2.0, 0.5 / xScale / 12.0) - 1.0))
          << label.text.toStdString() << " at column " << label.pos;
    }
  }
  // The last label of a narrow chart is kept inside it.
  EXPECT_EQ(CentredLabelLeft(508, 40, 512), 470);
  EXPECT_EQ(CentredLabelLeft(2, 30, 512), 2);
  EXPECT_EQ(CentredLabelLeft(100, 30, 512), 85);
}

TEST(BarGeometry, HalfWidthAndCentres) {
  // Levmon's octave chart: 579 px wide, nine bars 11 units apart on 0..100.
  const int b = BarHalfWidth(579, 9);
  EXPECT_EQ(b, 25);  // 567 / 22.5 = 25.2
  const double xScale = ChartScaleFor(579, 218, 0, 100, 0, 100).xScale;
  EXPECT_EQ(BarCentre(0, 11, xScale, b), 35);
  EXPECT_EQ(BarCentre(8, 11, xScale, b), static_cast<int>(88 * xScale + 35));
  EXPECT_LT(BarCentre(8, 11, xScale, b) + b, 579);
  EXPECT_EQ(BarHalfWidth(40, 20), 0);  // too narrow: a one-pixel line
  EXPECT_EQ(BarHalfWidth(579, 0), 0);
}

TEST(TextRuns, ControlCharactersSwitchFonts) {
  const auto runs = SplitRuns(QString("LA") + QChar(3) + "EQs" + QChar(2) + "Max" + QChar(1) + "!");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].kind, RunKind::Normal);
  EXPECT_EQ(runs[0].text, "LA");
  EXPECT_EQ(runs[1].kind, RunKind::Lowered);
  EXPECT_EQ(runs[1].text, "EQs");
  EXPECT_EQ(runs[2].kind, RunKind::Raised);
  EXPECT_EQ(runs[3].kind, RunKind::Normal);
  EXPECT_TRUE(SplitRuns(QString(QChar(2))).empty());
  // Centring uses each run's own font width.
  EXPECT_EQ(CentredStart({100, 0, 200, 20}, 30, 20), 125);
  EXPECT_EQ(CentredStart({100, 0, 200, 20}, 30, 0), 135);
}

TEST(Keypad, EntryKeepsTheLastTwoDigits) {
  KeypadEntry entry(-1);
  EXPECT_EQ(entry.Text(), "");
  for (int d : {1, 2, 3}) entry.Digit(d);
  EXPECT_EQ(entry.Text(), "23");
  EXPECT_EQ(entry.Value(), 23);
  entry.Clear();
  EXPECT_EQ(entry.Value(), 0);
  KeypadEntry start(80);
  EXPECT_EQ(start.Text(), "80");
  start.Digit(5);
  EXPECT_EQ(start.Text(), "05");
  EXPECT_EQ(start.Value(), 5);
  KeypadEntry zero(0);
  EXPECT_EQ(zero.Text(), "0");
}

}  // namespace
}  // namespace ui::skin
