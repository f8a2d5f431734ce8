// Tests of the strip chart and bar chart drawings on the offscreen platform.
#include <QSet>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

#include "skin_tests.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/skin/bar_chart.h"
#include "ui/skin/strip_chart.h"

using namespace ui::skin;
namespace harness = ui::platform::testing;

namespace {

std::unique_ptr<CStripChart> LevmonChart(int width) {
  auto chart = std::make_unique<CStripChart>();
  chart->resize(width, 220);
  chart->SetYRange(20, 110);
  chart->SetXRange(0, 50);
  chart->SetGrid(6, 15);
  chart->SetGridDotted(false, true);
  return chart;
}

int CountColour(const QImage& image, QRgb colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
  return n;
}

bool ColumnHas(const QImage& image, int x, QRgb colour) {
  for (int y = 0; y < image.height(); ++y)
    if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
  return false;
}

// Levmon's strip buffer: at most 1000 values, 300 dropped past 950.
struct StripFeed {
  std::vector<float> values;
  int offset = 0;
  int produced = 0;
  void Add(int n) {
    for (int i = 0; i < n; ++i, ++produced) {
      values.push_back(static_cast<float>(65 + 20 * std::sin(produced * 0.05) + 8 * std::sin(produced * 0.71)));
    }
  }
  bool DropIfFull() {
    if (values.size() <= 950) return false;
    values.erase(values.begin(), values.begin() + 300);
    offset += 300;
    return true;
  }
};

}  // namespace

void ChartTest::ShiftedTraceMatchesAFullRedraw() {
  // 586 px: 1.164 px per value; 500 px: 0.992 px per value.
  for (int width : {586, 500}) {
    QTest::qWait(0);
    auto chart = LevmonChart(width);
    StripFeed feed;
    struct Mark { int position, number; };
    std::vector<Mark> marks;
    for (int tick = 1; tick <= 700; ++tick) {
      feed.Add(1 + tick % 2);
      const bool dropped = feed.DropIfFull();
      chart->SetData(feed.values.data(), int(feed.values.size()), 0.1, feed.offset);
      if (dropped) {
        chart->ShiftMarkers(300);
        std::vector<Mark> kept;
        for (Mark m : marks)
          if (m.position >= 300) kept.push_back({m.position - 300, m.number});
        marks = kept;
      }
      if (tick % 97 == 0) {
        const int at = int(feed.values.size()) - 1;
        chart->AddMarker(at, tick % 10);
        marks.push_back({at, tick % 10});
      }
      const QImage shifted = chart->Render();
      QVERIFY(chart->TraceCached());
      if (tick % 50 != 0 && tick != 1) continue;
      auto fresh = LevmonChart(width);
      fresh->SetData(feed.values.data(), int(feed.values.size()), 0.1, feed.offset);
      for (Mark m : marks) fresh->AddMarker(m.position, m.number);
      const QImage whole = fresh->Render();
      if (shifted != whole) {
        harness::SaveScreenshot(chart.get(), QString("strip_mismatch_shifted_%1").arg(width));
        harness::SaveScreenshot(fresh.get(), QString("strip_mismatch_whole_%1").arg(width));
      }
      QVERIFY2(shifted == whole, qPrintable(QString("width %1 tick %2").arg(width).arg(tick)));
    }
    QVERIFY(feed.offset > 0);  // the drop of 300 was exercised
  }
}

void ChartTest::MarkersAfterAShiftOf300() {
  CStripChart chart;
  chart.AddMarker(310, 1);
  chart.AddMarker(250, 2);
  chart.AddMarker(300, 3);
  chart.ShiftMarkers(300);
  std::vector<std::pair<int, int>> left;
  for (const CStripMarker& m : chart.Markers()) left.push_back({m.position, m.number});
  // Newest first.
  QCOMPARE(left, (std::vector<std::pair<int, int>>{{0, 3}, {10, 1}}));
  chart.Clear();
  QVERIFY(chart.Markers().empty());
}

void ChartTest::MarkerTappedAtTheEndIsDrawn() {
  auto chart = LevmonChart(504);
  StripFeed feed;
  feed.Add(200);
  chart->SetData(feed.values.data(), 200, 0.1, 0);
  QImage before = chart->Render();
  QVERIFY(!ColumnHas(before, 502, qRgb(255, 255, 0)));
  chart->AddMarker(199, 4);
  QImage after = chart->Render();
  QVERIFY(ColumnHas(after, 502, qRgb(255, 255, 0)));  // newest value at W - 2
  // 504 px shows 499 values: the first of 600 visible ones lands at column 4.
  feed.Add(400);
  chart->SetData(feed.values.data(), 600, 0.1, 0);
  chart->AddMarker(600 - 499, 5);   // oldest visible value
  chart->AddMarker(600 - 500, 6);   // just out of view
  const QImage view = chart->Render();
  QVERIFY(ColumnHas(view, 4, qRgb(255, 255, 0)));
  QVERIFY(!ColumnHas(view, 3, qRgb(255, 255, 0)));
}

void ChartTest::RangeChangeRedrawsTheGridLabels() {
  auto chart = LevmonChart(586);
  const QImage middle = chart->Render();
  chart->SetYRange(5, 95);
  const QImage low = chart->Render();
  QVERIFY(middle != low);
  auto fresh = LevmonChart(586);
  fresh->SetYRange(5, 95);
  QCOMPARE(fresh->Render(), low);
}

void ChartTest::EmptyChartDrawsTheGridOnly() {
  auto chart = LevmonChart(586);
  const QImage grid = chart->Render();
  QCOMPARE(CountColour(grid, qRgb(255, 0, 0)), 0);
  QVERIFY(CountColour(grid, qRgb(200, 200, 120)) > 0);  // labels
  StripFeed feed;
  feed.Add(50);
  chart->SetData(feed.values.data(), 50, 0.1, 0);
  QVERIFY(CountColour(chart->Render(), qRgb(255, 0, 0)) > 0);
  chart->Clear();
  chart->SetData(nullptr, 0, 0.1, 50);
  QCOMPARE(chart->Render(), grid);
}

void ChartTest::BarChartDrawsBarsAndHighlight() {
  CBarChart chart;
  chart.resize(579, 218);
  chart.SetYRange(20, 110);
  chart.SetGrid(20, 15);
  chart.SetBarSpacing(11);
  const float values[9] = {40, 50, 60, 70, 80, 90, 100, 30, 10};
  chart.SetData(values, 9);
  chart.SetHighlight(6);
  const QImage picture = chart.Render();
  const double yScale = (218 - 4) / 90.0;
  const double xScale = (579 - 4) / 100.0;
  const int b = 25;
  const int centre0 = int(0 * 11 * xScale + b + 10);
  const int row40 = int(std::lround(218 - (40 - 20) * yScale));
  QCOMPARE(picture.pixelColor(centre0, row40 + 2), QColor(255, 0, 0));
  QVERIFY(picture.pixelColor(centre0, row40 - 3) != QColor(255, 0, 0));
  const int centre6 = int(6 * 11 * xScale + b + 10);
  QCOMPARE(picture.pixelColor(centre6, 0), QColor(255, 255, 0));
  QCOMPARE(picture.pixelColor(centre6, 200), QColor(255, 255, 0));
  // A value below the range draws no bar.
  const int centre8 = int(8 * 11 * xScale + b + 10);
  QVERIFY(picture.pixelColor(centre8, 210) != QColor(255, 0, 0));
}

// The PNG written for a chart holds exactly what the chart draws on screen,
// and that is a picture (more than one colour), not an empty widget.
static void ExpectScreenshotOf(QWidget* widget, const QString& name) {
  const QString path = harness::SaveScreenshot(widget, name);
  QVERIFY(!path.isEmpty());
  const QImage saved = QImage(path).convertToFormat(QImage::Format_RGB32);
  const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(saved.size(), widget->size());
  QVERIFY(saved == shown);
  QSet<QRgb> colours;
  for (int y = 0; y < saved.height() && colours.size() < 3; y += 3)
    for (int x = 0; x < saved.width(); x += 3) colours.insert(saved.pixel(x, y));
  QVERIFY(colours.size() >= 3);
}

void ChartTest::ScreenshotsOfTheCharts() {
  auto strip = LevmonChart(586);
  StripFeed feed;
  feed.Add(700);
  strip->SetData(feed.values.data(), 700, 0.1, 0);
  strip->AddMarker(400, 1);
  strip->AddMarker(620, 2);
  strip->show();
  ExpectScreenshotOf(strip.get(), "skin_strip_chart");
  CBarChart bars;
  bars.resize(579, 218);
  bars.SetYRange(20, 110);
  bars.SetGrid(20, 15);
  bars.SetBarSpacing(11);
  const float values[9] = {48, 55, 61, 66, 70, 68, 63, 57, 49};
  bars.SetData(values, 9);
  bars.SetHighlight(7);
  bars.show();
  ExpectScreenshotOf(&bars, "skin_bar_chart");
}
