// CStripChart: a chart window that plots a series of values over a cached
// grid layer, with numbered vertical markers. On the time axis the newest
// value sits at the right edge and a redraw during a long run shifts the
// cached trace and draws only the new values.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <forward_list>
#include <vector>

#include "ui/skin/geometry.h"

namespace ui::skin {

// A numbered marker at a data index (data offset + position in the data).
struct CStripMarker {
  int position = 0;
  int number = 0;
};

class CStripChart : public QWidget {
 public:
  // Time: x labels run right to left from the newest value (the logger).
  // Bands: x labels are band frequencies, values run left to right.
  enum class Form { Time, Bands };

  explicit CStripChart(QWidget* parent = nullptr);

  void SetForm(Form form);
  // Replaces the data with a copy of count values, valueStep apart on the x
  // axis, the first of them being data index dataOffset.
  void SetData(const float* values, int count, double valueStep, int dataOffset);
  // Store the range and drop both cached layers.
  void SetXRange(double x0, double x1);
  void SetYRange(double y0, double y1);
  void SetGrid(double xStep, double yStep);
  void SetGridDotted(bool vertical, bool horizontal);
  void SetColors(const QColor& frame, const QColor& grid);

  // Adds a marker at the head of the list (newest first).
  void AddMarker(int position, int number);
  // Drops the trace layer, the drawing position and every marker.
  void Clear();
  // The owner dropped count values off the front of its data: markers below
  // count go, the others move down by count.
  void ShiftMarkers(int count);
  const std::forward_list<CStripMarker>& Markers() const { return markers_; }

  // Grid and trace composed at `at` on painter (the trace ORed over the
  // grid), bringing the cached layers up to date first.
  void Draw(QPainter& painter, QPoint at);
  // The composed picture at the chart's size.
  QImage Render();
  // How many values the trace shows now.
  int VisibleCount() const;
  // Whether the next draw may reuse the trace layer (for tests).
  bool TraceCached() const { return traceValid_; }

  double X0() const { return x0_; }
  double X1() const { return x1_; }
  double Y0() const { return y0_; }
  double Y1() const { return y1_; }
  int DataOffset() const { return dataOffset_; }
  int Count() const { return static_cast<int>(data_.size()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void DrawGrid();
  void UpdateTrace();
  void DrawTraceFull();
  void DrawTimeSpan(QPainter& painter, long long from, long long to, long long newest);
  void ClearLeftOfVisible(long long newest);
  void DrawBandsTrace();
  int ColumnOf(long long index, long long newest) const;
  double PixelsPerValue() const;

  QColor frameColor_{200, 200, 200};
  QColor gridColor_{90, 90, 90};
  double x0_ = 0, x1_ = 100, y0_ = 0, y1_ = 100;
  double xStep_ = 20, yStep_ = 20;
  int dataOffset_ = 0;
  double valueStep_ = 1.0;
  bool verticalDotted_ = true;
  bool horizontalDotted_ = true;
  Form form_ = Form::Time;
  std::vector<float> data_;

  QImage grid_;
  QImage trace_;
  QImage composed_;
  bool gridValid_ = false;
  bool traceValid_ = false;
  long long lastIndex_ = -1;  // data index of the newest value drawn
  float lastValue_ = 0;
  std::forward_list<CStripMarker> markers_;
};

}  // namespace ui::skin
