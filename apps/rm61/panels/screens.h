// The analyser's broadband screens: SPL monitor, seat-to-seat, voltmeter
// and strip chart. Each draws the content area of its mode (the frame keeps
// the buttons) and takes the window's copy of the result record on every
// display tick through Show, which allocates nothing: it keeps the numbers
// and their texts in fixed buffers and asks for a repaint. What the frame
// must act on (a gain step, the maxima option) comes out as signals.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "apps/rm61/readouts/chart_file.h"
#include "apps/rm61/readouts/chart_recorder.h"
#include "apps/rm61/readouts/readout_context.h"
#include "apps/rm61/readouts/readouts.h"

class QMenu;
class QScrollBar;

namespace apps::rm61 {

// Context-menu commands of the screens.
enum ReadoutCommand : int {
  kCmdGainUp = 166,
  kCmdGainDown = 167,
  kCmdNixieTubes = 159,
  kCmdDisplayMax = 40154,
  kCmdSetDbScale = 40030,
  kCmdSetDbLevelsChart = 146,
  kCmdAbsoluteTimes = 612,
  kCmdChartSpeed = 40099,
};

// What the screens share: the last level, the input range, the context
// menu and the signals.
class ReadoutScreen : public QWidget {
  Q_OBJECT

 public:
  explicit ReadoutScreen(QWidget* parent = nullptr);

  // The level shown by the last Show.
  double LevelDb() const { return levelDb_; }
  // The context menu as the screen offers it now (built for each use).
  virtual void FillContextMenu(QMenu& menu);
  // Runs a context-menu command; false when the screen has no such command.
  virtual bool RunCommand(int command);

 signals:
  // Gain UP / Gain DOWN chose a new range: the frame stores the flag and,
  // when gainChanged, sends Set Gain and re-centres the scale.
  void InputRangeRequested(int gainDb, bool halfRange, bool gainChanged);
  void DisplayMaxToggled(bool on);
  // The dB scale dialog of the frame.
  void DbScaleRequested();

 protected:
  // Takes the context's level and range; returns the level.
  double TakeLevel(const ResultRecord& record, const ReadoutContext& context);
  void contextMenuEvent(QContextMenuEvent* event) override;
  void AddGainItems(QMenu& menu);
  bool StepGain(bool up);

  double levelDb_ = 0.0;
  ReadoutContext context_;
  InputRange range_;
};

class SplScreen : public ReadoutScreen {
  Q_OBJECT

 public:
  explicit SplScreen(QWidget* parent = nullptr);

  void Show(const ResultRecord& record, const ReadoutContext& context);
  void SetWarningLevels(int lowerDb, int upperDb);
  int LowerWarningDb() const { return lowerDb_; }
  int UpperWarningDb() const { return upperDb_; }
  WarningColour Colour() const { return SplColour(levelDb_, lowerDb_, upperDb_); }
  const char* LevelText() const { return text_.data(); }
  // Dialog 150 on the warning levels.
  void EditWarningLevels();

  void FillContextMenu(QMenu& menu) override;
  bool RunCommand(int command) override;

 signals:
  void WarningLevelsChanged(int lowerDb, int upperDb);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lowerDb_ = 70;
  int upperDb_ = 85;
  std::array<char, 32> text_{};
};

class SeatScreen : public ReadoutScreen {
  Q_OBJECT

 public:
  explicit SeatScreen(QWidget* parent = nullptr);

  void Show(const ResultRecord& record, const ReadoutContext& context);
  // Entering the mode: the shown level becomes the reference if there is none.
  void Enter();
  // "Reset": the shown level becomes the reference.
  void Reset();
  const SeatToSeat& Seat() const { return seat_; }
  SeatToSeat& Seat() { return seat_; }
  const char* DifferenceText() const { return difference_.data(); }

  void FillContextMenu(QMenu& menu) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Format();
  SeatToSeat seat_;
  bool entered_ = false;
  std::array<char, 32> difference_{};
  std::array<char, 32> reference_{};
  std::array<char, 48> extremes_{};
};

class VoltmeterScreen : public ReadoutScreen {
  Q_OBJECT

 public:
  explicit VoltmeterScreen(QWidget* parent = nullptr);

  void Show(const ResultRecord& record, const ReadoutContext& context);
  ReadoutUnit Unit() const { return unit_; }
  void SetUnit(ReadoutUnit unit);
  // A tap on the number steps the unit.
  void TapReadout();
  bool Nixie() const { return nixie_; }
  void SetNixie(bool on);
  const char* NumberText() const { return number_.data(); }
  double Value() const { return value_; }
  MeterScale Scale() const { return scale_; }
  double NeedleDeg() const { return NeedleAngleDeg(value_, scale_); }
  // The Zoom In / Zoom Out buttons act as Gain UP / Gain DOWN.
  void ZoomIn() { StepGain(true); }
  void ZoomOut() { StepGain(false); }

  void FillContextMenu(QMenu& menu) override;
  bool RunCommand(int command) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PaintNixie(QPainter& painter, const QRect& area);
  ReadoutUnit unit_ = ReadoutUnit::VoltsRms;
  bool nixie_ = false;
  double value_ = 0.0;
  MeterScale scale_;
  std::array<char, 32> number_{};
};

class ChartScreen : public ReadoutScreen {
  Q_OBJECT

 public:
  // clock: the recorder's times (null: the system's); not owned.
  explicit ChartScreen(ChartClock* clock = nullptr, QWidget* parent = nullptr);
  ~ChartScreen() override;

  void Show(const ResultRecord& record, const ReadoutContext& context);

  // Entering the chart mode with chart time T (minutes, 0 = continuous):
  // the intervals follow T and the graph's width; without a loaded chart
  // the stored points are cleared.
  void Enter(int chartMinutes);
  int ChartMinutes() const { return recorder_.ChartMinutes(); }
  // "Start" / "Stop".
  void StartStop();
  bool Recording() const { return recorder_.Recording(); }
  // "Clear".
  void Clear();
  // "Save Chart": false (with the message shown) when it cannot be written.
  bool SaveChart(const QString& path);
  // "Load Chart": false (with the message shown) for a refused file.
  bool LoadChart(const QString& path);
  void UnloadChart();
  bool ChartLoaded() const { return loaded_ != nullptr; }
  const QString& LoadedPath() const { return loadedPath_; }
  int Page() const { return page_; }
  int PageCount() const;
  void SetPage(int page);
  // Left / Right: the view one column (point) back or forward; the page
  // turns at its ends.
  void StepColumn(int columns);
  int FirstShownPoint() const { return firstPoint_; }
  void SetAbsoluteTimes(bool on);
  bool AbsoluteTimes() const { return absoluteTimes_; }
  // The readout's unit (dB, V ~, V PP, dBu, dBV), stepped by a tap.
  void TapReadout();
  ReadoutUnit Unit() const { return unit_; }
  void SetScale(double minDb, double maxDb);
  void SetWarningLevels(int lowerDb, int upperDb);
  int LowerWarningDb() const { return lowerDb_; }
  int UpperWarningDb() const { return upperDb_; }
  const ChartRecorder& Recorder() const { return recorder_; }
  const char* ReadoutText() const { return readout_.data(); }
  int Weighting() const { return context_.weighting; }

  void FillContextMenu(QMenu& menu) override;
  bool RunCommand(int command) override;

 signals:
  void ChartMinutesChanged(int minutes);
  void WarningLevelsChanged(int lowerDb, int upperDb);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PaintLoaded(QPainter& painter, const QRect& graph);
  int PointsPerPage() const;
  std::unique_ptr<SystemChartClock> ownClock_;
  ChartClock* clock_;
  ChartRecorder recorder_;
  std::unique_ptr<ChartData> loaded_;
  QString loadedPath_;
  QScrollBar* pages_;
  int page_ = 0;
  int firstPoint_ = 0;
  bool absoluteTimes_ = false;
  ReadoutUnit unit_ = ReadoutUnit::Db;
  double minDb_ = 30.0;
  double maxDb_ = 120.0;
  int lowerDb_ = 70;
  int upperDb_ = 85;
  std::array<char, 32> readout_{};
};

}  // namespace apps::rm61
