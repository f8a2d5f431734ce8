// Geometry and formatting of the skin controls and charts.
#include "ui/skin/geometry.h"

#include <algorithm>
#include <cmath>

namespace ui::skin {

ChartScale ChartScaleFor(int widthPx, int heightPx, double x0, double x1, double y0, double y1) {
  ChartScale s;
  s.xScale = x1 != x0 ? (widthPx - 4) / (x1 - x0) : 0.0;
  s.yScale = y1 != y0 ? (heightPx - 4) / (y1 - y0) : 0.0;
  return s;
}

int ChartRow(double value, int heightPx, double y0, double yScale) {
  const double row = heightPx - (value - y0) * yScale;
  // Far outside the chart: keep the number small enough for the painter.
  return static_cast<int>(std::lround(std::clamp(row, -1.0e5, 1.0e5)));
}

int VisibleValueCount(int count, int widthPx, double valueStep, double xScale) {
  const double perValue = valueStep * xScale;
  if (perValue <= 0 || count <= 0) return 0;
  const double fit = (widthPx - 5) / perValue;
  if (fit <= 0) return 0;
  return static_cast<int>(std::min<double>(count, std::trunc(fit)));
}

long long ValueColumn(long long index, double pixelsPerValue) {
  // The small allowance keeps 0.1 x 10 from landing on 0.999... columns.
  return static_cast<long long>(std::floor(static_cast<double>(index) * pixelsPerValue + 1e-7));
}

std::vector<AxisLabel> YGridLines(int heightPx, double y0, double y1, double step, double yScale) {
  std::vector<AxisLabel> lines;
  if (step <= 0) return lines;
  for (int k = 1;; ++k) {
    const double y = y0 + k * step;
    if (y >= y1) break;
    lines.push_back({y, QString::asprintf("%.0f", y), ChartRow(y, heightPx, y0, yScale)});
  }
  return lines;
}

std::vector<AxisLabel> TimeAxisLabels(int widthPx, double x0, double x1, double step,
                                      double xScale) {
  std::vector<AxisLabel> labels;
  if (step <= 0) return labels;
  for (int k = 1;; ++k) {
    const double x = x0 + k * step;
    if (x >= x1) break;
    const int pos = static_cast<int>(widthPx - (x - x0) * xScale - 2 - 4);
    labels.push_back({x, QString::asprintf("0:%02.0f", x), pos});
  }
  return labels;
}

QString BandLabel(double band) {
  const double hz = 16000.0 * std::pow(2.0, (band - 137.0) / 12.0);
  if (hz >= 1000.0) return QString::asprintf("%.0f kHz", hz / 1000.0);
  return QString::asprintf("%.0f Hz", hz);
}

double BandColumn(double band, double x0, double xScale) { return 2.0 + (band - x0) * xScale; }

double BandAtColumn(double column, double x0, double xScale) {
  return xScale != 0 ? x0 + (column - 2.0) / xScale : x0;
}

std::vector<AxisLabel> BandAxisLabels(double x0, double x1, double step, double xScale) {
  std::vector<AxisLabel> labels;
  if (step <= 0) return labels;
  for (int k = 0;; ++k) {
    const double x = x0 + k * step;
    if (x >= x1) break;
    labels.push_back({x, BandLabel(x), static_cast<int>(std::lround(BandColumn(x, x0, xScale)))});
  }
  return labels;
}

int CentredLabelLeft(int pos, int textWidth, int widthPx) {
  const int left = pos - textWidth / 2;
  return std::max(2, std::min(left, widthPx - 2 - textWidth));
}

int BarHalfWidth(int widthPx, double count) {
  if (count <= 0) return 0;
  return std::max(0, static_cast<int>((widthPx - 12) / (count * 2.5)));
}

int BarCentre(int k, double spacing, double xScale, int halfWidth) {
  return static_cast<int>(k * spacing * xScale + halfWidth + 10);
}

double MeterRow(double value, const SkinRect& rect) { return rect.top + rect.Height() * (1.0 - value); }

double MeterValueAtRow(double row, const SkinRect& rect) {
  return rect.Height() > 0 ? 1.0 - (row - rect.top) / rect.Height() : 0.0;
}

std::vector<TextRun> SplitRuns(const QString& text) {
  std::vector<TextRun> runs;
  RunKind kind = RunKind::Normal;
  QString current;
  auto flush = [&]() {
    if (!current.isEmpty()) runs.push_back({kind, current});
    current.clear();
  };
  for (const QChar c : text) {
    const ushort u = c.unicode();
    if (u >= 1 && u <= 3) {
      flush();
      kind = u == 1 ? RunKind::Normal : u == 2 ? RunKind::Raised : RunKind::Lowered;
    } else if (u > 3) {
      current += c;
    }
  }
  flush();
  return runs;
}

int CentredStart(const SkinRect& rect, int normalWidth, int smallWidth) {
  return (rect.left + rect.right) / 2 - (normalWidth + smallWidth) / 2;
}

KeypadEntry::KeypadEntry(int value) {
  if (value >= 0) text_ = QString::number(value);
}

void KeypadEntry::Digit(int digit) {
  text_ += QChar('0' + digit);
  if (text_.size() > 2) text_ = text_.right(2);
}

int KeypadEntry::Value() const { return text_.isEmpty() ? 0 : text_.toInt(); }

}  // namespace ui::skin
