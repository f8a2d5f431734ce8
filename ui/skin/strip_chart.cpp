// The strip chart: grid layer, trace layer, markers and their composition.
#include "ui/skin/strip_chart.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>

#include "ui/skin/skin.h"

namespace ui::skin {
namespace {

const QColor kTraceColor(255, 0, 0);
const QColor kMarkerColor(255, 255, 0);
const QColor kMarkerLabelColor(180, 180, 180);
const QColor kLabelColor(200, 200, 120);

}  // namespace

CStripChart::CStripChart(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CStripChart::SetForm(Form form) {
  form_ = form;
  gridValid_ = traceValid_ = false;
}

void CStripChart::SetData(const float* values, int count, double valueStep, int dataOffset) {
  count = std::max(0, count);
  data_.assign(values, values + count);
  if (valueStep != valueStep_) traceValid_ = false;
  valueStep_ = valueStep;
  dataOffset_ = dataOffset;
}

void CStripChart::SetXRange(double x0, double x1) {
  x0_ = x0;
  x1_ = x1;
  gridValid_ = traceValid_ = false;
}

void CStripChart::SetYRange(double y0, double y1) {
  y0_ = y0;
  y1_ = y1;
  gridValid_ = traceValid_ = false;
}

void CStripChart::SetGrid(double xStep, double yStep) {
  xStep_ = xStep;
  yStep_ = yStep;
  gridValid_ = false;
}

void CStripChart::SetGridDotted(bool vertical, bool horizontal) {
  verticalDotted_ = vertical;
  horizontalDotted_ = horizontal;
  gridValid_ = false;
}

void CStripChart::SetColors(const QColor& frame, const QColor& grid) {
  frameColor_ = frame;
  gridColor_ = grid;
  gridValid_ = false;
}

void CStripChart::AddMarker(int position, int number) {
  markers_.push_front({position, number});
  const long long index = dataOffset_ + static_cast<long long>(position);
  if (form_ == Form::Time && traceValid_ && index <= lastIndex_) {
    // Already past: draw it into the cached trace now (ORed, so the order of
    // drawing does not matter).
    QPainter painter(&trace_);
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.setFont(ChartLabelFont());
    const int x = ColumnOf(index, lastIndex_);
    painter.setPen(kMarkerColor);
    painter.drawLine(x, 0, x, height() - 1);
    painter.setPen(kMarkerLabelColor);
    painter.drawText(x - 10, QFontMetrics(painter.font()).ascent(), QString::asprintf("%d", number));
    painter.end();
    ClearLeftOfVisible(lastIndex_);
  }
}

void CStripChart::Clear() {
  traceValid_ = false;
  lastIndex_ = -1;
  markers_.clear();
}

void CStripChart::ShiftMarkers(int count) {
  markers_.remove_if([count](const CStripMarker& m) { return m.position < count; });
  for (CStripMarker& m : markers_) m.position -= count;
}

double CStripChart::PixelsPerValue() const {
  const ChartScale s = ChartScaleFor(width(), height(), x0_, x1_, y0_, y1_);
  return valueStep_ * s.xScale;
}

int CStripChart::VisibleCount() const {
  const ChartScale s = ChartScaleFor(width(), height(), x0_, x1_, y0_, y1_);
  return VisibleValueCount(Count(), width(), valueStep_, s.xScale);
}

int CStripChart::ColumnOf(long long index, long long newest) const {
  const double dx = PixelsPerValue();
  return static_cast<int>(width() - 2 - (ValueColumn(newest, dx) - ValueColumn(index, dx)));
}

void CStripChart::DrawGrid() {
  const int w = width();
  const int h = height();
  grid_ = QImage(w, h, QImage::Format_RGB32);
  grid_.fill(Qt::black);
  QPainter painter(&grid_);
  painter.setFont(ChartLabelFont());
  const QFontMetrics metrics(painter.font());
  const ChartScale s = ChartScaleFor(w, h, x0_, x1_, y0_, y1_);
  DrawChartLevelGrid(painter, w, h, y0_, y1_, yStep_, s.yScale, horizontalDotted_, frameColor_,
                     gridColor_);
  painter.setPen(kLabelColor);
  const std::vector<AxisLabel> xLabels = form_ == Form::Time
                                             ? TimeAxisLabels(w, x0_, x1_, xStep_, s.xScale)
                                             : BandAxisLabels(x0_, x1_, xStep_, s.xScale);
  for (const AxisLabel& label : xLabels) {
    if (form_ == Form::Time) {
      painter.drawText(label.pos, h - 2 - metrics.descent(), label.text);
      continue;
    }
    // A short tick on the band's column, the frequency centred under it.
    const int textWidth = metrics.horizontalAdvance(label.text);
    const int textTop = h - 2 - metrics.height();
    painter.drawLine(label.pos, textTop - 5, label.pos, textTop - 1);
    painter.drawText(CentredLabelLeft(label.pos, textWidth, w), h - 2 - metrics.descent(), label.text);
  }
  gridValid_ = true;
}

void CStripChart::DrawTimeSpan(QPainter& painter, long long from, long long to,
                               long long newest) {
  // Segments (i, i + 1) for i in [from, to), and the markers of (from, to].
  const ChartScale s = ChartScaleFor(width(), height(), x0_, x1_, y0_, y1_);
  const int h = height();
  auto value = [&](long long index) {
    const long long at = index - dataOffset_;
    return at >= 0 && at < Count() ? data_[static_cast<size_t>(at)] : lastValue_;
  };
  painter.setPen(kTraceColor);
  if (from == to) {
    painter.drawPoint(ColumnOf(to, newest), ChartRow(value(to), h, y0_, s.yScale));
  }
  int px = ColumnOf(from, newest);
  int py = ChartRow(value(from), h, y0_, s.yScale);
  for (long long i = from; i < to; ++i) {
    const int x = ColumnOf(i + 1, newest);
    const int y = ChartRow(value(i + 1), h, y0_, s.yScale);
    painter.drawLine(px, py, x, y);
    px = x;
    py = y;
  }
  const int ascent = QFontMetrics(painter.font()).ascent();
  for (const CStripMarker& m : markers_) {
    const long long index = dataOffset_ + static_cast<long long>(m.position);
    if (index < from || index > to || (index == from && from != to)) continue;
    const int x = ColumnOf(index, newest);
    painter.setPen(kMarkerColor);
    painter.drawLine(x, 0, x, h - 1);
    painter.setPen(kMarkerLabelColor);
    painter.drawText(x - 10, ascent, QString::asprintf("%d", m.number));
  }
}

void CStripChart::ClearLeftOfVisible(long long newest) {
  const int visible = VisibleCount();
  const int left = visible > 0 ? ColumnOf(newest - visible + 1, newest) : width();
  if (left <= 0) return;
  QPainter painter(&trace_);
  painter.fillRect(0, 0, left, height(), Qt::black);
}

void CStripChart::DrawTraceFull() {
  trace_ = QImage(width(), height(), QImage::Format_RGB32);
  trace_.fill(Qt::black);
  traceValid_ = false;
  lastIndex_ = -1;
  if (data_.empty() || PixelsPerValue() <= 0) return;
  const long long newest = dataOffset_ + Count() - 1;
  const int visible = std::max(1, VisibleCount());
  const long long first = newest - visible + 1;
  // Every segment that reaches the first visible column; the rest is
  // cleared below, as a shifted trace would have it.
  long long start = std::max<long long>(dataOffset_, first - 1);
  const int firstColumn = ColumnOf(first, newest);
  while (start - 1 >= dataOffset_ && ColumnOf(start, newest) >= firstColumn) --start;
  {
    QPainter painter(&trace_);
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.setFont(ChartLabelFont());
    // Markers between start and first may lie left of the visible part; a
    // marker exactly at start is drawn too.
    for (const CStripMarker& m : markers_) {
      const long long index = dataOffset_ + static_cast<long long>(m.position);
      if (index == start && start != newest) {
        const int x = ColumnOf(index, newest);
        painter.setPen(kMarkerColor);
        painter.drawLine(x, 0, x, height() - 1);
        painter.setPen(kMarkerLabelColor);
        painter.drawText(x - 10, QFontMetrics(painter.font()).ascent(),
                         QString::asprintf("%d", m.number));
      }
    }
    DrawTimeSpan(painter, start, newest, newest);
  }
  ClearLeftOfVisible(newest);
  lastIndex_ = newest;
  lastValue_ = data_.back();
  traceValid_ = true;
}

void CStripChart::DrawBandsTrace() {
  // Band form: values left to right from x0, redrawn whole (144 values).
  trace_ = QImage(width(), height(), QImage::Format_RGB32);
  trace_.fill(Qt::black);
  traceValid_ = false;
  if (data_.empty()) return;
  const ChartScale s = ChartScaleFor(width(), height(), x0_, x1_, y0_, y1_);
  QPainter painter(&trace_);
  painter.setPen(kTraceColor);
  QPoint previous;
  for (int i = 0; i < Count(); ++i) {
    const QPoint p(static_cast<int>(BandColumn(i * valueStep_, x0_, s.xScale)),
                   ChartRow(data_[static_cast<size_t>(i)], height(), y0_, s.yScale));
    if (i == 0) {
      painter.drawPoint(p);
    } else {
      painter.drawLine(previous, p);
    }
    previous = p;
  }
}

void CStripChart::UpdateTrace() {
  if (form_ == Form::Bands) {
    DrawBandsTrace();
    return;
  }
  const bool sized = trace_.size() == size();
  if (data_.empty()) {
    if (!sized) trace_ = QImage(width(), height(), QImage::Format_RGB32);
    trace_.fill(Qt::black);
    traceValid_ = false;
    lastIndex_ = -1;
    return;
  }
  const long long newest = dataOffset_ + Count() - 1;
  if (!traceValid_ || !sized || newest < lastIndex_) {
    DrawTraceFull();
    return;
  }
  if (newest == lastIndex_) return;
  const double dx = PixelsPerValue();
  const long long shift = ValueColumn(newest, dx) - ValueColumn(lastIndex_, dx);
  const int w = width();
  if (shift >= w) {
    DrawTraceFull();
    return;
  }
  if (shift > 0) {
    const int keep = w - static_cast<int>(shift);
    for (int y = 0; y < height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(trace_.scanLine(y));
      std::memmove(line, line + shift, sizeof(QRgb) * static_cast<size_t>(keep));
      std::fill(line + keep, line + w, qRgb(0, 0, 0));
    }
  }
  {
    QPainter painter(&trace_);
    painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    painter.setFont(ChartLabelFont());
    DrawTimeSpan(painter, lastIndex_, newest, newest);
  }
  ClearLeftOfVisible(newest);
  lastIndex_ = newest;
  lastValue_ = data_.back();
}

void CStripChart::Draw(QPainter& painter, QPoint at) {
  if (width() <= 0 || height() <= 0) return;
  if (!gridValid_ || grid_.size() != size()) DrawGrid();
  UpdateTrace();
  // The trace ORed over the grid, row by row (both layers are 32-bit RGB
  // of the chart's size).
  if (composed_.size() != size()) composed_ = QImage(size(), QImage::Format_RGB32);
  const int w = width();
  for (int y = 0; y < height(); ++y) {
    const auto* g = reinterpret_cast<const QRgb*>(grid_.constScanLine(y));
    const auto* t = reinterpret_cast<const QRgb*>(trace_.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(composed_.scanLine(y));
    for (int x = 0; x < w; ++x) out[x] = g[x] | t[x];
  }
  painter.drawImage(at, composed_);
}

QImage CStripChart::Render() {
  QImage image(size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  Draw(painter, QPoint(0, 0));
  return image;
}

void CStripChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Draw(painter, QPoint(0, 0));
}

void CStripChart::resizeEvent(QResizeEvent*) { gridValid_ = traceValid_ = false; }

}  // namespace ui::skin
