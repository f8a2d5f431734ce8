// Where things go on the analyser's screen, as plain functions the tests
// call: the window size for a work area, the layout of the three sizes
// (1024 x 600 and 800 x 480 landscape, 600 x 1024 portrait), the button
// grid, and the bar, LED, label and cursor geometry of the spectrum.
#pragma once

#include <span>

#include "apps/rm61/window/modes.h"

namespace apps::rm61::window {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  int Right() const { return x + w; }
  int Bottom() const { return y + h; }
  bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool operator==(const Rect&) const = default;
};

// The window for a desktop work area: width >= 1024 gives 1024 x 600;
// width >= 600 with height >= 1024 gives 600 x 1024 (portrait); otherwise
// 800 x 480.
struct WindowSize {
  int w;
  int h;
  bool operator==(const WindowSize&) const = default;
};
WindowSize WindowSizeFor(int workWidth, int workHeight);
// "800x480", "1024x600" or "600x1024"; false for anything else.
bool ParseWindowSize(const char* text, WindowSize& size);

// The parts of the screen in view coordinates (the view is the window's
// client area below the menu bar).
struct ScreenLayout {
  bool portrait = false;
  Rect graph;     // the mode's content: spectrum, or a panel screen's slot
  Rect readout;   // top strip of the graph: level readout, cursor, count
  Rect plot;      // the spectrum's bars inside graph, beside its dB and Hz labels
  Rect curveRow;  // "R", "A", "1".."9", "P"
  Rect panel;     // the other buttons
  int panelColumns = 2;
};
ScreenLayout LayoutFor(int viewWidth, int viewHeight);

// Rectangles of buttons in layout order: curve buttons share the curve
// row, the others fill the panel's grid row by row. Returns the count.
int PlaceButtons(const ScreenLayout& layout, std::span<const ButtonSpec> buttons, std::span<Rect> out);

// Spectrum geometry in a plot rectangle with bands bars (1..121).
Rect BarRect(const Rect& plot, int bands, int n, double levelDb, double minDb, double maxDb);
// Left edge and width of band n's slot.
int SlotLeft(const Rect& plot, int bands, int n);
int SlotWidth(const Rect& plot, int bands);
// The y of a level, clamped to the plot.
int LevelY(const Rect& plot, double levelDb, double minDb, double maxDb);
// The band whose slot holds x; -1 outside the plot.
int BandAt(const Rect& plot, int bands, int x);
// Every how many bands a frequency label fits (labels of about labelPx).
int LabelStride(const Rect& plot, int bands, int labelPx);

// LEDs: each column has kLedSegments segments over the scale; segment j
// (0 at the bottom) lights when the level reaches its middle.
constexpr int kLedSegments = 24;
int LitSegments(double levelDb, double minDb, double maxDb);
enum class LedColour { Green, Yellow, Red };
// Top sixth red, the sixth below it yellow, the rest green.
LedColour SegmentColour(int segment);
Rect LedRect(const Rect& plot, int bands, int n, int segment);

}  // namespace apps::rm61::window
