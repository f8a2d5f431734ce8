// The bar chart.
#include "ui/skin/bar_chart.h"

#include <QPainter>

#include "ui/skin/geometry.h"
#include "ui/skin/skin.h"

namespace ui::skin {

CBarChart::CBarChart(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CBarChart::SetData(const float* values, int count) {
  data_.assign(values, values + std::max(0, count));
}

void CBarChart::SetXRange(double x0, double x1) { x0_ = x0; x1_ = x1; }
void CBarChart::SetYRange(double y0, double y1) { y0_ = y0; y1_ = y1; }
void CBarChart::SetGrid(double xStep, double yStep) { xStep_ = xStep; yStep_ = yStep; }

void CBarChart::SetGridDotted(bool vertical, bool horizontal) {
  verticalDotted_ = vertical;
  horizontalDotted_ = horizontal;
}

void CBarChart::SetColors(const QColor& background, const QColor& frame, const QColor& grid) {
  background_ = background;
  frameColor_ = frame;
  gridColor_ = grid;
}

void CBarChart::Draw(QPainter& painter, QPoint at) {
  const int w = width();
  const int h = height();
  if (w <= 0 || h <= 0) return;
  painter.save();
  painter.translate(at);
  painter.setClipRect(0, 0, w, h);
  painter.fillRect(0, 0, w, h, background_);
  painter.setFont(ChartLabelFont());
  const ChartScale s = ChartScaleFor(w, h, x0_, x1_, y0_, y1_);
  DrawChartLevelGrid(painter, w, h, y0_, y1_, yStep_, s.yScale, horizontalDotted_, frameColor_,
                     gridColor_);
  const int count = static_cast<int>(data_.size());
  const int b = BarHalfWidth(w, count);
  const int base = ChartRow(y0_, h, y0_, s.yScale);
  for (int k = 0; k < count; ++k) {
    const int centre = BarCentre(k, spacing_, s.xScale, b);
    const int top = ChartRow(data_[static_cast<size_t>(k)], h, y0_, s.yScale);
    if (top < base) {
      if (b == 0) {
        painter.setPen(QColor(255, 0, 0));
        painter.drawLine(centre, top, centre, base);
      } else {
        painter.fillRect(QRect(QPoint(centre - b, top), QPoint(centre + b, base)),
                         QColor(255, 0, 0));
      }
    }
    if (k == highlight_) {
      painter.setPen(QColor(255, 255, 0));
      painter.drawLine(centre, 0, centre, h - 1);
    }
  }
  painter.restore();
}

QImage CBarChart::Render() {
  QImage image(size(), QImage::Format_RGB32);
  QPainter painter(&image);
  Draw(painter, QPoint(0, 0));
  return image;
}

void CBarChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Draw(painter, QPoint(0, 0));
}

}  // namespace ui::skin
