// Window sizes, screen layouts and spectrum geometry of the analyser.
#include "apps/rm61/window/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace apps::rm61::window {

WindowSize WindowSizeFor(int workWidth, int workHeight) {
  // Width wins first: a 1280 x 1024 area gets the landscape 1024 x 600 window, not the portrait
  // one.
  if (workWidth >= 1024) return {1024, 600};
  if (workWidth >= 600 && workHeight >= 1024) return {600, 1024};
  return {800, 480};
}

bool ParseWindowSize(const char* text, WindowSize& size) {
  // The match is exact and case-sensitive. On false, size is left untouched.
  if (std::strcmp(text, "800x480") == 0) size = {800, 480};
  else if (std::strcmp(text, "1024x600") == 0) size = {1024, 600};
  else if (std::strcmp(text, "600x1024") == 0) size = {600, 1024};
  else return false;
  return true;
}

namespace {
constexpr int kReadoutH = 40;
constexpr int kCurveRowH = 36;
constexpr int kDbLabelW = 40;  // dB labels left of the plot
constexpr int kHzLabelH = 20;  // frequency labels below it
constexpr int kGap = 4;
}  // namespace

ScreenLayout LayoutFor(int viewWidth, int viewHeight) {
  ScreenLayout l;
  // A square view counts as landscape.
  l.portrait = viewHeight > viewWidth;
  if (l.portrait) {
    // For 600 x 1024: the graph is 563 px high, the curve row runs from 563 to 607, and the panel
    // takes the remaining 417 px in 3 columns.
    const int graphH = viewHeight * 55 / 100;
    l.graph = {0, 0, viewWidth, graphH};
    l.curveRow = {0, graphH, viewWidth, kCurveRowH + 8};
    l.panel = {0, l.curveRow.Bottom(), viewWidth, viewHeight - l.curveRow.Bottom()};
    l.panelColumns = 3;
  } else {
    // For 800 x 480: the panel is 200 wide at x 600, the graph is 600 x 444, and the curve row is
    // 36 high at y 444.
    const int panelW = viewWidth >= 1024 ? 240 : 200;
    l.graph = {0, 0, viewWidth - panelW, viewHeight - kCurveRowH};
    l.curveRow = {0, l.graph.Bottom(), viewWidth - panelW, kCurveRowH};
    l.panel = {viewWidth - panelW, 0, panelW, viewHeight};
    l.panelColumns = 2;
  }
  l.readout = {l.graph.x, l.graph.y, l.graph.w, kReadoutH};
  // With a 600 x 444 graph the plot is at (40, 44) with size 556 x 376 (444 - 40 - 20 - 8).
  l.plot = {l.graph.x + kDbLabelW, l.graph.y + kReadoutH + kGap, l.graph.w - kDbLabelW - kGap,
            l.graph.h - kReadoutH - kHzLabelH - 2 * kGap};
  return l;
}

int PlaceButtons(const ScreenLayout& layout, std::span<const ButtonSpec> buttons, std::span<Rect> out) {
  int curves = 0;
  int others = 0;
  // Buttons are counted first, so the curve row width and the panel grid can be divided before any
  // button is placed.
  for (const ButtonSpec& b : buttons) (IsCurveButton(b.id) ? curves : others)++;
  const int columns = layout.panelColumns;
  // The row count is rounded up, for example 7 panel buttons in 2 columns need 4 rows. It is at
  // least 1, so the division below never divides by zero.
  const int rows = std::max(1, (others + columns - 1) / columns);
  const Rect& p = layout.panel;
  const int cellW = (p.w - kGap) / columns;
  // Cells are at most 56 px high, so a few buttons do not stretch down the whole panel.
  const int cellH = std::min(56, (p.h - kGap) / rows);
  const Rect& r = layout.curveRow;
  const int curveW = curves > 0 ? (r.w - kGap) / curves : 0;
  int curve = 0;
  int other = 0;
  int n = 0;
  for (const ButtonSpec& b : buttons) {
    // Placement stops when out is full, so the count returned can be less than the number of
    // buttons.
    if (static_cast<size_t>(n) >= out.size()) break;
    if (IsCurveButton(b.id)) {
      // Curve buttons sit side by side in their given order, each one an equal share of the row.
      out[n] = {r.x + kGap + curve * curveW, r.y + kGap / 2, curveW - kGap, r.h - kGap};
      ++curve;
    } else {
      const int row = other / columns;
      const int col = other % columns;
      out[n] = {p.x + kGap + col * cellW, p.y + kGap + row * cellH, cellW - kGap, cellH - kGap};
      ++other;
    }
    ++n;
  }
  return n;
}

// The width is an integer division, so spare pixels are dropped. With zero bands the whole plot
// width is returned.
int SlotWidth(const Rect& plot, int bands) { return bands > 0 ? plot.w / bands : plot.w; }

int SlotLeft(const Rect& plot, int bands, int n) {
  // Slots share the spare pixels evenly: left edges by rounding.
  return plot.x + static_cast<int>(static_cast<int64_t>(plot.w) * n / std::max(1, bands));
}

int LevelY(const Rect& plot, double levelDb, double minDb, double maxDb) {
  // An empty or NaN scale gives the bottom, which makes a zero-height bar.
  if (!(maxDb > minDb)) return plot.Bottom();
  const double t = std::clamp((levelDb - minDb) / (maxDb - minDb), 0.0, 1.0);
  // With a scale of -10..90 dB, a level of 40 dB and h = 376: t = 0.5, so the y is 188 px above
  // the bottom.
  return plot.Bottom() - static_cast<int>(std::lround(t * plot.h));
}

Rect BarRect(const Rect& plot, int bands, int n, double levelDb, double minDb, double maxDb) {
  const int left = SlotLeft(plot, bands, n);
  const int right = SlotLeft(plot, bands, n + 1);
  // A gap of a quarter slot between bars where there is room for it.
  const int gap = (right - left) >= 4 ? (right - left) / 4 : 0;
  const int top = LevelY(plot, levelDb, minDb, maxDb);
  // A bar is at least 1 px wide. Its height is zero at or below minDb.
  return {left + gap / 2, top, std::max(1, right - left - gap), plot.Bottom() - top};
}

int BandAt(const Rect& plot, int bands, int x) {
  if (x < plot.x || x >= plot.Right() || bands <= 0) return -1;
  // This is the inverse of SlotLeft's scaling. The clamp keeps rounding at the right edge within
  // the last band.
  const int n = static_cast<int>(static_cast<int64_t>(x - plot.x) * bands / plot.w);
  return std::clamp(n, 0, bands - 1);
}

int LabelStride(const Rect& plot, int bands, int labelPx) {
  const int slot = std::max(1, plot.w / std::max(1, bands));
  int stride = 1;
  while (stride * slot < labelPx) stride *= 2;
  return stride;
}

int LitSegments(double levelDb, double minDb, double maxDb) {
  if (!(maxDb > minDb)) return 0;
  const double per = (maxDb - minDb) / kLedSegments;
  // Rounding to the nearest segment: on 0..96 dB each segment is 4 dB, so 50 dB gives floor(12.5 +
  // 0.5) = 13 lit.
  const double lit = std::floor((levelDb - minDb) / per + 0.5);
  return static_cast<int>(std::clamp(lit, 0.0, static_cast<double>(kLedSegments)));
}

LedColour SegmentColour(int segment) {
  // With 24 segments, segments 20..23 are red, 16..19 yellow and 0..15 green.
  if (segment >= kLedSegments * 5 / 6) return LedColour::Red;
  if (segment >= kLedSegments * 4 / 6) return LedColour::Yellow;
  return LedColour::Green;
}

Rect LedRect(const Rect& plot, int bands, int n, int segment) {
  const int left = SlotLeft(plot, bands, n);
  const int right = SlotLeft(plot, bands, n + 1);
  // The horizontal gap is a fifth of the slot, at least 1 px.
  const int gapX = std::max(1, (right - left) / 5);
  const int bottom = plot.Bottom() - static_cast<int>(static_cast<int64_t>(plot.h) * segment / kLedSegments);
  const int top = plot.Bottom() - static_cast<int>(static_cast<int64_t>(plot.h) * (segment + 1) / kLedSegments);
  // One pixel is trimmed at the top and one at the bottom, which separates stacked segments. Width
  // and height stay at least 1.
  return {left + gapX / 2, top + 1, std::max(1, right - left - gapX), std::max(1, bottom - top - 2)};
}

}  // namespace apps::rm61::window
