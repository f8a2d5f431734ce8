// Where the readout screens draw, as plain functions of the content area's
// size and the values shown, so that tests check them without a window.
#pragma once

#include <QLineF>
#include <QPointF>
#include <QRect>

namespace apps::rm61 {

// ---- SPL monitor --------------------------------------------------------
// The level bar stands at the right, the number fills the rest.
QRect SplBarRect(int width, int height);
QRect SplNumberRect(int width, int height);
// Segment index (0 at the bottom) of a bar: 11 pixels, a 2-pixel gap.
QRect SplSegmentRect(const QRect& bar, int index);

// ---- seat-to-seat ---------------------------------------------------------
// The difference bar across the foot, -12 .. +12 dB, centre line at 0.
QRect SeatBarRect(int width, int height);
// The x of a difference on the bar (held to its ends).
int SeatBarX(const QRect& bar, double differenceDb);

// ---- voltmeter ----------------------------------------------------------------
struct MeterGeometry {
  QPointF centre;   // the needle's pivot
  double radius;    // to the arc
};
// The meter fills the upper part of the area; the number sits below it.
MeterGeometry VoltmeterMeter(int width, int height);
QRect VoltmeterNumberRect(int width, int height);
// A point at angle (degrees, 90 = straight up) and distance r from the pivot.
QPointF MeterPoint(const MeterGeometry& meter, double angleDeg, double r);
// Tick index 0..50 as a line from the arc inwards: long ticks 12 % of the
// radius, short ones 6 %.
QLineF MeterTick(const MeterGeometry& meter, int index);
// The needle at angleDeg, from the pivot to just inside the arc.
QLineF MeterNeedle(const MeterGeometry& meter, double angleDeg);

// ---- strip chart ------------------------------------------------------------------
// The graph leaves a readout strip at the top; the recorder's trace length
// is the graph's width - 21.
QRect ChartGraphRect(int width, int height);
QRect ChartReadoutRect(int width, int height);
// The y of a level in the graph for the dB scale (held to the graph).
double ChartLevelY(const QRect& graph, double levelDb, double minDb, double maxDb);
// The shaded warning band between two levels (normalised, within the graph).
QRect ChartWarningBand(const QRect& graph, double lowerDb, double upperDb, double minDb, double maxDb);
// The x of trace value i of length values: the newest at the right edge.
double ChartTraceX(const QRect& graph, int i, int length);
// A loaded chart is shown a page of pointsPerPage points at a time.
int ChartPageCount(int points, int pointsPerPage);

}  // namespace apps::rm61
