// Spekta's colour schemes, tinting, progress strip and meter geometry.
#include "apps/spekta/window/spekta_art.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace apps::spekta::window {

namespace {

// One row of the scheme table: the name shown in the preferences list and the sixteen colours,
// indexed by SchemeRole and stored as 0x00BBGGRR.
struct Scheme {
  const char* name;
  uint32_t colours[kSchemeColours];
};

// A row's position is its scheme index, the number that settings and SchemeColour take;
// SchemesByName only changes the order in which the rows are listed.
constexpr Scheme kSchemeTable[kSchemes] = {
    {"Black with White Text",
     {0xffffff, 0x000000, 0xd9a77d, 0x76c57c, 0x231bed, 0x000000, 0x2c2e35, 0x80888e, 0x49b538, 0x0fdefc,
      0x231bed, 0x0d089d, 0x0761a3, 0x00a0ab, 0x33a673, 0x50a600}},
    {"White with Black Text",
     {0x000000, 0xffffff, 0x804a00, 0x2f7b17, 0x0d089d, 0xffffff, 0xeae8e4, 0x665e58, 0x2f7b17, 0x00b2bb,
      0x0d089d, 0x231bed, 0x1c94f7, 0x00f2ff, 0x3fc68d, 0x78b83b}},
    {"Blue with Yellow Text",
     {0x00f2ff, 0x000000, 0xd9a77d, 0x76c57c, 0x231bed, 0x561f00, 0x713300, 0xb97455, 0x49b538, 0x0fdefc,
      0x231bed, 0x0d089d, 0x0761a3, 0x00a0ab, 0x33a673, 0x50a600}},
};

// An index outside 0..kSchemes-1, such as -1 or 5, falls back to scheme 0, so a bad stored setting
// still gives a valid row.
int ClampScheme(int scheme) { return scheme >= 0 && scheme < kSchemes ? scheme : 0; }

}  // namespace

const char* const kRatingNames[5] = {"Bad", "Poor", "Fair", "Good", "Best"};
// These edges match the thresholds in RatingOf: field i runs from kRatingEdges[i] to
// kRatingEdges[i + 1].
const double kRatingEdges[6] = {0.0, 0.25, 0.42, 0.58, 0.75, 1.0};

QString SchemeName(int scheme) { return kSchemeTable[ClampScheme(scheme)].name; }

uint32_t SchemeValue(int scheme, int index) {
  // The colour index is clamped to 0..15, so index 20 reads colour 15 instead of running past the
  // row.
  return kSchemeTable[ClampScheme(scheme)].colours[std::clamp(index, 0, kSchemeColours - 1)];
}

QColor SchemeColour(int scheme, int index) {
  const uint32_t c = SchemeValue(scheme, index);
  // The low byte is red and the third byte is blue, so 0x0000ff gives QColor(255, 0, 0).
  return QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

std::array<int, kSchemes> SchemesByName() {
  // The literal holds one entry per scheme. Sorting case-insensitively by name gives {0, 2, 1}:
  // "Black…", "Blue…", then "White…".
  std::array<int, kSchemes> order{0, 1, 2};
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return QString(kSchemeTable[a].name).compare(kSchemeTable[b].name, Qt::CaseInsensitive) < 0;
  });
  return order;
}

QImage ProgressStrip(int side) {
  // All frames sit in one row, so side 32 gives a 768 x 32 image that starts fully transparent.
  QImage strip(side * kProgressFrameCount, side, QImage::Format_ARGB32);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  const double centre = side / 2.0;
  // The ring lies between 28% and 46% of the side: side 50 gives an inner radius of 14 and an
  // outer radius of 23.
  const double outer = side * 0.46, inner = side * 0.28;
  for (int frame = 0; frame < kProgressFrameCount; ++frame) {
    // The segment count is also kProgressFrameCount, and 24 segments of 15 degrees each fill the
    // full circle. Each segment covers 12 degrees, leaving a 1.5 degree gap on either side.
    for (int s = 0; s < kProgressFrameCount; ++s) {
      // Segments clockwise from twelve o'clock; lit ones light grey (tinted
      // towards white), the rest dark (tinted towards the colour's shade).
      const double a0 = -90.0 + s * 15.0 + 1.5, a1 = a0 + 12.0;
      QPainterPath path;
      const double rad = M_PI / 180.0;
      path.moveTo(frame * side + centre + inner * std::cos(a0 * rad), centre + inner * std::sin(a0 * rad));
      path.lineTo(frame * side + centre + outer * std::cos(a0 * rad), centre + outer * std::sin(a0 * rad));
      // Qt measures arc angles counter-clockwise with y pointing up, so the start is negated to
      // match cos/sin in screen coordinates. The sweep of -12 then runs from a0 to a1 along the
      // outer edge.
      path.arcTo(QRectF(frame * side + centre - outer, centre - outer, 2 * outer, 2 * outer), -a0, -12.0);
      path.lineTo(frame * side + centre + inner * std::cos(a1 * rad), centre + inner * std::sin(a1 * rad));
      // Returns along the inner edge from a1 back to a0, with the sweep reversed, which closes the
      // segment into a ring sector.
      path.arcTo(QRectF(frame * side + centre - inner, centre - inner, 2 * inner, 2 * inner), -a1, 12.0);
      path.closeSubpath();
      // With s <= frame, frame 0 lights one segment and frame 23 lights all 24.
      p.fillPath(path, s <= frame ? QColor(200, 200, 200) : QColor(70, 70, 70));
    }
  }
  return strip;
}

int RatingOf(double sti) {
  // Each boundary value falls in the lower field except 0.75: 0.25 is Bad and 0.42 is Poor, but
  // 0.75 is Best.
  if (sti <= 0.25) return 0;
  if (sti <= 0.42) return 1;
  if (sti <= 0.58) return 2;
  if (sti < 0.75) return 3;
  return 4;
}

int MeterColourIndex(double levelDb, double targetDb, double rangeDb, double ambientDb) {
  // The ambient test comes first. With target 70, range 5 and ambient 50: a level of 45 is
  // outside, 60 is ambient, 72 is in range and 76 is outside.
  if (levelDb < ambientDb) return kMeterOutside;
  if (levelDb < targetDb - rangeDb) return kMeterAmbient;
  if (levelDb <= targetDb + rangeDb) return kMeterInRange;
  return kMeterOutside;
}

// A level of 72 shows as "72.0" and 105 shows as "105", which keeps three-digit labels short.
QString MeterLabel(double db) { return QString::asprintf(db >= 100.0 ? "%.0f" : "%.1f", db); }

void RtaScale(bool full, int gainDb, double& bottomDb, double& topDb) {
  // With a gain of 10, the normal scale runs 50..90 and the full scale 30..110, so the span is 40
  // dB or 80 dB.
  bottomDb = (full ? 40.0 : 60.0) - gainDb;
  topDb = (full ? 120.0 : 100.0) - gainDb;
}

int RtaBarHeight(double levelDb, double bottomDb, double topDb, int scaleHeightPx) {
  const double span = topDb - bottomDb;
  // A zero or inverted span, or a NaN or infinite level, draws no bar; this also keeps the span
  // from being used as a divisor.
  if (span <= 0 || !std::isfinite(levelDb)) return 0;
  // The level is capped at the top and never drops below the bottom. With a 60..100 scale and 200
  // px: 80 dB gives 100 px, 120 dB gives 200 px and 50 dB gives 0 px.
  const double above = std::max(0.0, std::min(levelDb, topDb) - bottomDb);
  return static_cast<int>(std::lround(above * scaleHeightPx / span));
}

}  // namespace apps::spekta::window
