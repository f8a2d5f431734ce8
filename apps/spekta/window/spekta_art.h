// Spekta's look, drawn in code: the three colour schemes, the tinting of the
// grey artwork to a scheme, the 24-frame progress strip, the STI rating
// scale and the geometry of the level meter and the RTA.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <array>

#include "ui/dialogs/faces.h"

namespace apps::spekta::window {

constexpr int kSchemes = 3;
constexpr int kSchemeColours = 16;
// Colour roles of a scheme.
enum SchemeRole : int {
  kText = 0,
  kBackground = 1,
  kAccent = 2,        // tint of the command buttons
  kAccent2 = 3,       // tint of the RTA buttons and bars
  kWarning = 4,       // invalid bands, indicator
  kPanel = 5,         // panel background
  kPanelEdge = 6,
  kDim = 7,           // between text and background
  kMeterInRange = 8,  // level within target +- range
  kMeterAmbient = 9,  // between ambient maximum and target - range
  kMeterOutside = 10, // below ambient maximum, above target + range
  kRatingBad = 11,    // .. 15 Best
};

QString SchemeName(int scheme);
// 0x00BBGGRR as the scheme table gives it.
uint32_t SchemeValue(int scheme, int index);
QColor SchemeColour(int scheme, int index);
// The scheme indices sorted by name, as the preferences list shows them.
std::array<int, kSchemes> SchemesByName();

// Tinting is the dialog base's.
using ui::dialogs::TintBitmap;
using ui::dialogs::TintPixel;

// The progress strip: 24 square frames of side pixels side by side, grey
// on alpha (tinted like the rest); frame f shows f + 1 of 24 segments lit.
constexpr int kProgressFrameCount = 24;
QImage ProgressStrip(int side);

// STI ratings: 0 Bad (<= 0.25), 1 Poor (<= 0.42), 2 Fair (<= 0.58),
// 3 Good (< 0.75), 4 Best.
int RatingOf(double sti);
extern const char* const kRatingNames[5];
// The lower ends of the five fields of the rating scale, and 1.0.
extern const double kRatingEdges[6];

// Level meter: which scheme colour a bar at levelDb takes (8, 9 or 10), all
// figures in dB.
int MeterColourIndex(double levelDb, double targetDb, double rangeDb, double ambientDb);
// A mark label: "%.1f", from 100 dB up "%.0f".
QString MeterLabel(double db);

// RTA: the scale's bottom and top in dB for the gain (normal 60..100, full
// 40..120, both less the gain) and the bar height in pixels.
void RtaScale(bool full, int gainDb, double& bottomDb, double& topDb);
int RtaBarHeight(double levelDb, double bottomDb, double topDb, int scaleHeightPx);

}  // namespace apps::spekta::window
