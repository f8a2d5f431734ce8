// The SCOPE and POLARITY screens of the analyser: a storage oscilloscope of
// one or both input channels over the scope engine, and the polarity
// verdict from the generator's ramp. Both only draw; the sweeps and votes
// are fed by the signal wiring on the display tick. The trace drawing is
// shared with the generator screen.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <vector>

#include "apps/rm61/scope/scope.h"

namespace apps::rm61::window {

// Draws trace points (graph coordinates) as one polyline from origin.
void DrawScopeTrace(QPainter& painter, QPoint origin, const std::vector<TracePoint>& points, const QColor& colour);
// The scope's grid over graph: four divisions of H20 / 4 pixels up and
// down, six of W30 / 6 pixels across.
void DrawScopeGrid(QPainter& painter, const QRect& graph);

class CScopeScreen : public QWidget {
 public:
  explicit CScopeScreen(QWidget* parent = nullptr);

  // The engine at the current graph size (made again, settings kept, when
  // the graph changes size).
  Scope& Engine() { return *scope_; }
  const Scope& Engine() const { return *scope_; }
  // The graph inside the widget, where the traces are drawn.
  QRect Graph() const;

  // The vertical scale from the calibration constant and the scope's gain
  // (kept for an engine made again).
  void ApplyScale(double calibrationDb, double gainDb);
  // One sweep: 6400 samples of each channel (the first 4096 are used).
  void Sweep(const float* ch1, const float* ch2, int inputType);
  // The settings the engine does not keep readable.
  bool Dual() const { return dual_; }
  bool Xy() const { return xy_; }
  bool Trigger() const { return trigger_; }
  bool AutoScale() const { return autoScale_; }
  int Persistence() const { return persistence_; }
  void SetDual(bool on);
  void SetXy(bool on);
  void ToggleTrigger();
  void SetAutoScale(bool on);
  void IncreasePersistence();
  void DecreasePersistence();
  // Sweeps taken (tests).
  long Sweeps() const { return sweeps_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void MakeEngine();
  std::unique_ptr<Scope> scope_;
  bool dual_ = false, xy_ = false, trigger_ = false, autoScale_ = false;
  int persistence_ = 0;
  long sweeps_ = 0;
  double calibrationDb_ = 0.0, gainDb_ = 20.0;
  QElapsedTimer clock_;
};

class CPolarityScreen : public QWidget {
 public:
  explicit CPolarityScreen(QWidget* parent = nullptr);
  Polarity& Votes() { return polarity_; }
  // "POSITIVE Polarity", "NEGATIVE Polarity" or "No Lock".
  const char* Verdict() const { return polarity_.Verdict(); }
  // Votes one block pair (6400 samples of channel 1); returns the vote.
  int Add(const float* x, int count);
  // The line under the verdict (the generator's "Pulse %ddB" and state).
  void SetStatus(const QString& status);
  long Blocks() const { return blocks_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Polarity polarity_;
  QString status_;
  long blocks_ = 0;
};

}  // namespace apps::rm61::window
