// Geometry and formatting of the skin controls and charts as plain
// functions: scales, visible values, grid and axis labels, bar positions,
// text runs and the keypad entry. No window needed to test them.
#pragma once

#include <QString>

#include <vector>

namespace ui::skin {

// A control's rectangle in view pixels; right and bottom lie outside it.
struct SkinRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// ---- strip chart -------------------------------------------------------

// Pixels per x unit and per y unit of a chart widthPx x heightPx:
// (W - 4) / (x1 - x0) and (H - 4) / (y1 - y0).
struct ChartScale {
  double xScale = 0;
  double yScale = 0;
};
ChartScale ChartScaleFor(int widthPx, int heightPx, double x0, double x1, double y0, double y1);

// Pixel row of value: H - (v - y0) x yScale, rounded to the nearest row.
int ChartRow(double value, int heightPx, double y0, double yScale);

// Values the time-axis trace shows: min(count, (W - 5) / (valueStep x
// xScale)) truncated toward zero. 50 s at 0.1 s: 499 on 504 pixels, 498 on
// 500.
int VisibleValueCount(int count, int widthPx, double valueStep, double xScale);

// Pixel column of data index (data offset + position in the data) on an
// endless axis of pixelsPerValue. Whole columns keep the trace the same
// whether it is drawn at once or shifted value by value.
long long ValueColumn(long long index, double pixelsPerValue);

// One label of an axis: its value, text and pixel position (x for the x
// axis, the grid line's row for the y axis).
struct AxisLabel {
  double value = 0;
  QString text;
  int pos = 0;
};

// Horizontal grid lines y0 + k x step (k = 1, 2, ... while below y1),
// labelled "%.0f", at their rows.
std::vector<AxisLabel> YGridLines(int heightPx, double y0, double y1, double step, double yScale);
// Time axis, right to left: x0 + k x step (k >= 1, below x1) as "0:%02.0f" at
// W - (x - x0) x xScale - 6.
std::vector<AxisLabel> TimeAxisLabels(int widthPx, double x0, double x1, double step,
                                      double xScale);
// Band form: the column of band x, 2 + (x - x0) x xScale (where the trace
// draws it), and the band under a column, its inverse.
double BandColumn(double band, double x0, double xScale);
double BandAtColumn(double column, double x0, double xScale);
// Band axis: x0 + k x step (k >= 0, below x1); band x is 16000 x
// 2^((x - 137) / 12) Hz, "%.0f kHz" from 1 kHz up, else "%.0f Hz". pos is
// the band's column, rounded: the label is centred on it (a label placed
// to the right of its band would name a band 2/3 octave lower than the
// curve under it).
std::vector<AxisLabel> BandAxisLabels(double x0, double x1, double step, double xScale);
QString BandLabel(double band);
// Left edge of a label textWidth wide centred on pos, kept inside a chart
// widthPx wide (from x = 2 on) so that the last label is not cut.
int CentredLabelLeft(int pos, int textWidth, int widthPx);

// ---- bar chart ---------------------------------------------------------

// Half bar width: (W - 12) / (count x 2.5), whole pixels.
int BarHalfWidth(int widthPx, double count);
// Centre column of bar k: k x spacing x xScale + b + 10.
int BarCentre(int k, double spacing, double xScale, int halfWidth);

// ---- bar meter ---------------------------------------------------------

// The bar meter's scale: the row where the bar of value v (0 to 1) ends,
// top + height x (1 - v), and the value whose bar ends at a row.
double MeterRow(double value, const SkinRect& rect);
double MeterValueAtRow(double row, const SkinRect& rect);

// ---- texts -------------------------------------------------------------

// Character 1 switches to the normal font, 2 to the small raised font, 3 to
// the small lowered font.
enum class RunKind { Normal, Raised, Lowered };
struct TextRun {
  RunKind kind = RunKind::Normal;
  QString text;
};
std::vector<TextRun> SplitRuns(const QString& text);
// Starting x of a centred text: (left + right) / 2 - (normal-font width of
// the normal runs + small-font width of the small runs) / 2.
int CentredStart(const SkinRect& rect, int normalWidth, int smallWidth);

// ---- keypad ------------------------------------------------------------

// The two-digit entry of the keypad popup.
class KeypadEntry {
 public:
  // Starts as the decimal value; empty when negative.
  explicit KeypadEntry(int value);
  // Appends the digit and keeps the last two characters.
  void Digit(int digit);
  void Clear() { text_.clear(); }
  const QString& Text() const { return text_; }
  // The entry as an integer; 0 when empty.
  int Value() const;

 private:
  QString text_;
};

}  // namespace ui::skin
