// Geometry of the readout screens.
#include "apps/rm61/panels/panel_geometry.h"

#include <algorithm>
#include <cmath>

#include "apps/rm61/readouts/readouts.h"

namespace apps::rm61 {

namespace {
constexpr int kMargin = 10;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

QRect SplBarRect(int width, int height) {
  // The bar is at least 24 px wide, or a tenth of the width if that is more, and sits against the
  // right margin. For 320x240 this gives x 278, y 10, width 32 and height 220.
  const int barWidth = std::max(24, width / 10);
  return QRect(width - kMargin - barWidth, kMargin, barWidth, std::max(0, height - 2 * kMargin));
}

QRect SplNumberRect(int width, int height) {
  const QRect bar = SplBarRect(width, height);
  // The number fills the space left of the bar, with a margin on each side. For a width of 320
  // that is x 10 and width 258.
  return QRect(kMargin, kMargin, std::max(0, bar.left() - 2 * kMargin), std::max(0, height - 2 * kMargin));
}

QRect SplSegmentRect(const QRect& bar, int index) {
  const int bottom = bar.top() + bar.height();  // one past the last row
  // Segments stack upward from the bar's foot: index 0 takes the lowest kSplSegmentPx rows. The
  // last 2 rows of each step stay empty as a gap.
  return QRect(bar.left(), bottom - (index + 1) * kSplSegmentPx, bar.width(), kSplSegmentPx - 2);
}

QRect SeatBarRect(int width, int height) {
  const int barHeight = std::max(20, height / 8);
  // The bar keeps 30 px clear at each side and at the bottom, and is at least 20 px high, or an
  // eighth of the height if that is more.
  return QRect(kMargin * 3, height - kMargin * 3 - barHeight, std::max(0, width - kMargin * 6), barHeight);
}

int SeatBarX(const QRect& bar, double differenceDb) {
  const double d = std::clamp(differenceDb, -SeatToSeat::kDisplayLimitDb, SeatToSeat::kDisplayLimitDb);
  // The clamped difference maps linearly across the bar: -limit gives the left edge, 0 the middle
  // and +limit the last pixel. For a bar 201 px wide, 0 dB lands at left + 100.
  const double f = (d + SeatToSeat::kDisplayLimitDb) / (2 * SeatToSeat::kDisplayLimitDb);
  return bar.left() + static_cast<int>(std::lround(f * (bar.width() - 1)));
}

MeterGeometry VoltmeterMeter(int width, int height) {
  // The pivot sits at the foot of the meter's part (the upper 60 %), just
  // above the number, so the needle never crosses it; the arc's top lies
  // r above the pivot and its ends sqrt(2) r apart.
  const double pivotY = height * 0.6 - 4.0;
  // The radius is the smaller of what the width allows and what fits above the pivot, with a floor
  // of 10. For 320x240: pivotY is 140, the width allows 300/sqrt(2), about 212, and the height
  // allows 124, so r is 124.
  const double r = std::max(10.0, std::min((width - 2.0 * kMargin) / std::sqrt(2.0), pivotY - kMargin - 6.0));
  return MeterGeometry{QPointF(width / 2.0, pivotY), r};
}

QRect VoltmeterNumberRect(int width, int height) {
  const int top = static_cast<int>(height * 0.6);
  return QRect(kMargin, top, std::max(0, width - 2 * kMargin), std::max(0, height - top - kMargin));
}

QPointF MeterPoint(const MeterGeometry& meter, double angleDeg, double r) {
  const double a = angleDeg * kPi / 180.0;
  // The sine is subtracted because screen y grows downward. So 0 degrees points right and 90
  // degrees points straight up.
  return QPointF(meter.centre.x() + r * std::cos(a), meter.centre.y() - r * std::sin(a));
}

QLineF MeterTick(const MeterGeometry& meter, int index) {
  const double a = TickAngleDeg(index);
  // Ticks run from the arc inward: long ticks take 12 % of the radius and short ticks 6 %.
  const double inner = meter.radius * (IsLongTick(index) ? 0.88 : 0.94);
  return QLineF(MeterPoint(meter, a, meter.radius), MeterPoint(meter, a, inner));
}

QLineF MeterNeedle(const MeterGeometry& meter, double angleDeg) {
  // The needle stops at 97 % of the radius, short of the arc.
  return QLineF(meter.centre, MeterPoint(meter, angleDeg, meter.radius * 0.97));
}

QRect ChartReadoutRect(int width, int height) {
  // The readout strip is a sixth of the height, but never more than 56 px.
  return QRect(kMargin, 4, std::max(0, width - 2 * kMargin), std::min(56, std::max(0, height / 6)));
}

QRect ChartGraphRect(int width, int height) {
  const QRect readout = ChartReadoutRect(width, height);
  // bottom() is the strip's last row, so the graph starts 6 px below it.
  const int top = readout.bottom() + 6;
  return QRect(kMargin, top, std::max(0, width - 2 * kMargin), std::max(0, height - top - kMargin));
}

double ChartLevelY(const QRect& graph, double levelDb, double minDb, double maxDb) {
  // This test also catches NaN limits. An empty or reversed range puts every level on the bottom
  // row.
  if (!(maxDb > minDb)) return graph.bottom();
  const double f = std::clamp((levelDb - minDb) / (maxDb - minDb), 0.0, 1.0);
  // minDb lands on the bottom row and maxDb on the top row, because bottom() - (height - 1) equals
  // top(). Levels outside the range are pinned to these edges.
  return graph.bottom() - f * (graph.height() - 1);
}

QRect ChartWarningBand(const QRect& graph, double lowerDb, double upperDb, double minDb, double maxDb) {
  // The limits can be passed in either order. The band runs from the higher level's row down to
  // the lower level's row.
  const double lo = std::min(lowerDb, upperDb);
  const double hi = std::max(lowerDb, upperDb);
  const int top = static_cast<int>(std::lround(ChartLevelY(graph, hi, minDb, maxDb)));
  const int bottom = static_cast<int>(std::lround(ChartLevelY(graph, lo, minDb, maxDb)));
  return QRect(graph.left(), top, graph.width(), std::max(0, bottom - top));
}

double ChartTraceX(const QRect& graph, int i, int length) {
  // The trace holds width - 21 values, one per pixel, ending at the right.
  return graph.right() - (length - 1 - i);
}

int ChartPageCount(int points, int pointsPerPage) {
  // Pages are counted by rounding up, so 250 points at 100 per page gives 3. A count that is zero
  // or negative gives 0.
  if (points <= 0 || pointsPerPage <= 0) return 0;
  return (points + pointsPerPage - 1) / pointsPerPage;
}

}  // namespace apps::rm61
