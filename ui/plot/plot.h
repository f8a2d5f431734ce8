// Figures drawn offscreen into PNG files: panels of lines and bars over
// labelled linear or log axes, in the look of the suite's charts (black
// ground, dotted grey grid, red data, yellow markers). Qt Gui only, no
// widgets: it runs without a display.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <string>
#include <vector>

namespace ui::plot {

// The suite's chart colours.
inline const QColor kBackground{0, 0, 0};
inline const QColor kFrame{200, 200, 200};
inline const QColor kGrid{90, 90, 90};
inline const QColor kLabel{200, 200, 120};
inline const QColor kData{255, 0, 0};
inline const QColor kMarker{255, 255, 0};
inline const QColor kSecond{0, 200, 255};
inline const QColor kThird{0, 220, 0};
inline const QColor kDim{150, 150, 150};

struct Axis {
  QString label;  // with its unit: "Frequency (Hz)"
  double min = 0.0;
  double max = 1.0;
  bool log = false;  // base-10 log scale; min must be above 0
  // Category axis: ticks at 0, 1, ... labelled with these (min/max still
  // set the range, e.g. -0.5 .. n - 0.5).
  std::vector<QString> categories;
  // Ticks to use in place of the computed ones (octave band centres).
  std::vector<double> ticks;
  std::vector<QString> tickTexts;  // beside ticks: their texts ("31.5", "1k")
};

struct Series {
  enum class Kind { Line, Bars };
  Kind kind = Kind::Line;
  QString label;  // legend text; empty: not in the legend
  QColor color = kData;
  std::vector<double> x, y;  // NaN or infinite y: a gap (no bar)
  double lineWidth = 2.0;
  Qt::PenStyle style = Qt::SolidLine;
  // Bars: the share of the spacing between neighbouring x a bar takes, and
  // its shift in that spacing (for bars side by side).
  double barWidth = 0.8;
  double barOffset = 0.0;
};

// A vertical (at x) or horizontal (at y) line across the panel with its text.
struct Marker {
  double at = 0.0;
  QString label;
  QColor color = kMarker;
  Qt::PenStyle style = Qt::DashLine;
};

struct Panel {
  QString caption;  // above the panel; may be empty
  Axis x, y;
  std::vector<Series> series;
  std::vector<Marker> vertical, horizontal;
  double weight = 1.0;  // share of the figure's width (or height)
};

struct Figure {
  QString title;
  QString subtitle;
  std::vector<Panel> panels;
  bool stacked = false;  // panels one above the other instead of side by side
  int widthPx = 1200;
  int heightPx = 700;
};

// Tick positions: "nice" 1-2-5 steps for a linear axis (about maxTicks of
// them), and 1-2-5 per decade on a log axis (only the decades when the
// range spans many).
std::vector<double> LinearTicks(double min, double max, int maxTicks);
std::vector<double> LogTicks(double min, double max);
// Tick text: "31.5", "125", "2k", "12.5k" for frequencies; plain numbers
// with no more decimals than the step needs otherwise.
QString FrequencyText(double hz);
QString NumberText(double value, double step);

// Draws the figure. Needs a QGuiApplication (see WritePng).
QImage Render(const Figure& figure);

// Renders and writes a PNG file through a temporary file beside it and a
// rename, so a reader never sees half a picture. Creates a QGuiApplication
// on the "offscreen" platform when the program has none. False with a
// message a person can act on when the file cannot be written.
bool WritePng(const Figure& figure, const std::string& path, std::string& error);

}  // namespace ui::plot
