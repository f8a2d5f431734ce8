// The RT60 screens: the results (a bar of reverberation time per band, the
// results table, a saved file shown over the graph) and the capture (band
// drop-down, the decay in dB with its cursors and regression segment, the
// band's results).
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60.h"
#include "apps/rm61/window/geometry.h"

class QComboBox;
class QPlainTextEdit;

namespace apps::rm61::window {

class CRm61Frame;
class Rt60Wiring;

// The results table drawn into rect: "Freq", "ISO-20", "ISO-30", "Early",
// "User", a row per band (evaluated bands only carry values).
void DrawRt60Table(QPainter& painter, const QRect& rect, const Rt60Wiring& wiring);

class CRt60ResultsScreen : public QWidget {
 public:
  CRt60ResultsScreen(Rt60Wiring& wiring, CRm61Frame& frame);
  // The lines of a viewed .rt6 file in the box over the graph; none hides it.
  void ShowFile(const std::vector<std::string>& lines);
  QPlainTextEdit* FileBox() const { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  Rt60Wiring& wiring_;
  CRm61Frame& frame_;
  QPlainTextEdit* box_;
};

class CRt60CaptureScreen : public QWidget {
 public:
  CRt60CaptureScreen(Rt60Wiring& wiring, CRm61Frame& frame);
  // Fills the drop-down with the bands of resolution and selects band.
  void SetBands(Rt60Resolution resolution, int band);
  QComboBox* BandBox() const { return bands_; }
  // A text shown over the graph while something takes time (null: none).
  void SetBusyText(const char* text);
  // Where the decay is drawn.
  QRect GraphRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void DrawDecay(QPainter& painter, const QRect& graph);
  Rt60Wiring& wiring_;
  CRm61Frame& frame_;
  QComboBox* bands_;
  const char* busy_ = nullptr;
  bool filling_ = false;  // the drop-down is being filled
  std::vector<QPointF> points_;
};

}  // namespace apps::rm61::window
