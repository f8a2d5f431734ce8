// CBarChart: a row of vertical bars over a labelled grid, one bar
// highlighted (Levmon's nine octave bands).
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <vector>

namespace ui::skin {

class CBarChart : public QWidget {
 public:
  explicit CBarChart(QWidget* parent = nullptr);

  // Replaces the data with a copy of count values.
  void SetData(const float* values, int count);
  void SetXRange(double x0, double x1);
  void SetYRange(double y0, double y1);
  void SetGrid(double xStep, double yStep);
  void SetGridDotted(bool vertical, bool horizontal);
  void SetColors(const QColor& background, const QColor& frame, const QColor& grid);
  void SetBarSpacing(double spacing) { spacing_ = spacing; }
  // -1: none.
  void SetHighlight(int index) { highlight_ = index; }
  int Highlight() const { return highlight_; }

  void Draw(QPainter& painter, QPoint at);
  QImage Render();

  double Y0() const { return y0_; }
  double Y1() const { return y1_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_ = Qt::black;
  QColor frameColor_{200, 200, 200};
  QColor gridColor_{90, 90, 90};
  double x0_ = 0, x1_ = 100, y0_ = 0, y1_ = 100;
  double xStep_ = 20, yStep_ = 20;
  double spacing_ = 1.0;
  bool verticalDotted_ = true;
  bool horizontalDotted_ = true;
  std::vector<float> data_;
  int highlight_ = -1;
};

}  // namespace ui::skin
