// Geometry of the readout screens at the three window sizes.
#include <gtest/gtest.h>

#include <cmath>

#include "apps/rm61/panels/panel_geometry.h"
#include "apps/rm61/readouts/chart_recorder.h"
#include "apps/rm61/readouts/readouts.h"

namespace apps::rm61 {
namespace {

struct Size {
  int w;
  int h;
};
// Content areas of 800x480, 1024x600 and 600x1024 windows below and beside
// their buttons, and a small one.
const Size kSizes[] = {{640, 400}, {860, 520}, {600, 860}, {240, 160}};

TEST(PanelGeometry, SplBarAndNumberShareTheAreaWithoutOverlap) {
  for (const Size s : kSizes) {
    const QRect bar = SplBarRect(s.w, s.h);
    const QRect number = SplNumberRect(s.w, s.h);
    EXPECT_TRUE(QRect(0, 0, s.w, s.h).contains(bar)) << s.w;
    EXPECT_FALSE(bar.intersects(number)) << s.w;
    // Segments stack from the bottom, 11 px apart, inside the bar.
    const int n = SplSegmentCount(bar.height());
    ASSERT_GT(n, 0);
    EXPECT_EQ(SplSegmentRect(bar, 0).bottom(), bar.bottom() - 2);
    EXPECT_EQ(SplSegmentRect(bar, 0).top() - SplSegmentRect(bar, 1).top(), kSplSegmentPx);
    EXPECT_GE(SplSegmentRect(bar, n - 1).top(), bar.top());
  }
}

TEST(PanelGeometry, SeatBarMapsPlusMinusTwelveDecibels) {
  const QRect bar = SeatBarRect(640, 400);
  EXPECT_EQ(SeatBarX(bar, -12.0), bar.left());
  EXPECT_EQ(SeatBarX(bar, 12.0), bar.right());
  EXPECT_EQ(SeatBarX(bar, 15.0), bar.right());
  EXPECT_EQ(SeatBarX(bar, -40.0), bar.left());
  EXPECT_NEAR(SeatBarX(bar, 0.0), (bar.left() + bar.right()) / 2.0, 1.0);
}

TEST(PanelGeometry, MeterArcTicksAndNeedleStayInTheArea) {
  for (const Size s : kSizes) {
    const MeterGeometry m = VoltmeterMeter(s.w, s.h);
    const QRectF area(0, 0, s.w, s.h);
    for (int i = 0; i < kMeterPoints; ++i) {
      const QLineF tick = MeterTick(m, i);
      EXPECT_TRUE(area.contains(tick.p1())) << s.w << " tick " << i;
      EXPECT_NEAR(tick.length(), m.radius * (IsLongTick(i) ? 0.12 : 0.06), 1e-6);
    }
    // The arc, the pivot and so the whole needle lie above the number.
    EXPECT_LT(MeterPoint(m, 45.0, m.radius).y(), VoltmeterNumberRect(s.w, s.h).top());
    EXPECT_LT(m.centre.y(), VoltmeterNumberRect(s.w, s.h).top());
    EXPECT_GE(MeterPoint(m, 90.0, m.radius).y(), 0.0);
    EXPECT_LT(MeterPoint(m, 90.0, m.radius).y(), MeterPoint(m, 45.0, m.radius).y());
    const QLineF needle = MeterNeedle(m, 90.0);
    EXPECT_NEAR(needle.p2().x(), m.centre.x(), 1e-9);
    EXPECT_LT(needle.p2().y(), m.centre.y());
  }
  // The left end is the low end.
  const MeterGeometry m = VoltmeterMeter(640, 400);
  EXPECT_LT(MeterPoint(m, TickAngleDeg(0), m.radius).x(), MeterPoint(m, TickAngleDeg(50), m.radius).x());
}

TEST(PanelGeometry, ChartGraphLevelsBandAndTrace) {
  for (const Size s : kSizes) {
    const QRect graph = ChartGraphRect(s.w, s.h);
    EXPECT_FALSE(graph.intersects(ChartReadoutRect(s.w, s.h))) << s.w;
    EXPECT_DOUBLE_EQ(ChartLevelY(graph, 30.0, 30.0, 120.0), graph.bottom());
    EXPECT_DOUBLE_EQ(ChartLevelY(graph, 120.0, 30.0, 120.0), graph.top());
    EXPECT_DOUBLE_EQ(ChartLevelY(graph, 500.0, 30.0, 120.0), graph.top());
    const QRect band = ChartWarningBand(graph, 70, 85, 30, 120);
    EXPECT_NEAR(band.top(), ChartLevelY(graph, 85, 30, 120), 1.0);
    EXPECT_NEAR(band.top() + band.height(), ChartLevelY(graph, 70, 30, 120), 1.0);
    EXPECT_EQ(ChartWarningBand(graph, 85, 70, 30, 120), band);  // either order
    const int n = ChartTraceLength(graph.width());
    EXPECT_DOUBLE_EQ(ChartTraceX(graph, n - 1, n), graph.right());
    EXPECT_DOUBLE_EQ(ChartTraceX(graph, 0, n), graph.left() + 21);
  }
  // A graph 621 pixels wide runs a one-minute chart at 100 ms a pixel.
  EXPECT_DOUBLE_EQ(ChartPixelIntervalMs(1, 621), 100.0);
  EXPECT_EQ(ChartPageCount(18000, 600), 30);
  EXPECT_EQ(ChartPageCount(601, 600), 2);
  EXPECT_EQ(ChartPageCount(0, 600), 0);
}

}  // namespace
}  // namespace apps::rm61
