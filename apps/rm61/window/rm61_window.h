// The analyser's window: the frame with its menu and display timer, the
// button panel of each screen, the spectrum screen (RTA bars, RTA LEDs,
// MULTICHANNEL), a slot per other mode for the screens that fill it, the
// context menus, keys, and the dB-scale dialog. The window only draws and
// asks; results come from the acquisition core through AnalyzerApp.
#pragma once

#include <QAbstractButton>
#include <QBasicTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "apps/rm61/readouts/readout_context.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_extension.h"
#include "apps/rm61/window/geometry.h"
#include "apps/rm61/window/modes.h"
#include "apps/rm61/window/spectrum_display.h"

class QAction;
class QMenu;
class QButtonGroup;
class QSpinBox;

namespace apps::rm61::window {

// A button of the panel: its caption lives in a fixed buffer, so a display
// tick can change it without allocating; it paints itself.
class CRm61Button : public QAbstractButton {
 public:
  CRm61Button(int id, QWidget* parent);
  int Id() const { return id_; }
  void SetCaption(const char* caption);
  const char* Caption() const { return caption_; }
  // Drawn pressed-in (a curve that is shown, a running average).
  void SetLit(bool lit);
  bool Lit() const { return lit_; }
  QSize sizeHint() const override { return {90, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int id_;
  char caption_[32] = {};
  bool lit_ = false;
};

// The content area of a mode whose screen another part of the program
// draws: it takes any widget; until one is given it says what the mode will
// show.
class CModeSlot : public QWidget {
 public:
  CModeSlot(Mode mode, QWidget* parent);
  Mode GetMode() const { return mode_; }
  // Takes content (reparented, sized to the slot); the previous content is
  // deleted.
  void SetContent(QWidget* content);
  QWidget* Content() const { return content_; }
  // Called on every display tick while the mode shows, with the latest
  // result (no allocation may happen in it).
  using TickHandler = std::function<void(const ResultRecord&, const ReadoutContext&)>;
  void SetTickHandler(TickHandler handler) { tick_ = std::move(handler); }
  void Tick(const ResultRecord& record, const ReadoutContext& context) {
    if (tick_) tick_(record, context);
  }
  // "SPL Monitor: the broadband level with high and low warning levels".
  QString Placeholder() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Mode mode_;
  QWidget* content_ = nullptr;
  TickHandler tick_;
};

class CRm61Frame;

// The spectrum screens: readout strip, dB grid, bars or LED columns, the
// average, maximum and multichannel curves, the cursor.
class CSpectrumScreen : public QWidget {
 public:
  CSpectrumScreen(CRm61Frame& frame, QWidget* parent);
  // Draws the screen at the widget's size (also used by the benchmark).
  void Render(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void DrawBars(QPainter& painter, const Rect& plot);
  void DrawLeds(QPainter& painter, const Rect& plot);
  void DrawCurve(QPainter& painter, const Rect& plot, int which, int channel, const QColor& colour);
  CRm61Frame& frame_;
  std::vector<QPoint> curve_;  // sized once: 121 points
};

// Dialog 107 "Set dB Scale": the centre (3 step .. 160 - 3 step) and the
// dB per division.
class CDbScaleDlg : public QDialog {
 public:
  CDbScaleDlg(QWidget* parent, double centreDb, double stepDb);
  double CentreDb() const;
  double StepDb() const;
  QSpinBox* Centre() const { return centre_; }
  QButtonGroup* Steps() const { return steps_; }

 private:
  void StepChanged();
  QSpinBox* centre_;
  QButtonGroup* steps_;
};

class CRm61Frame : public QMainWindow {
 public:
  // The program's own command for the MULTICHANNEL variant of RTA.
  static constexpr int kMultichannel = 45001;
  static constexpr int kSaveScreen = 45002;

  // size: the window size rule's result; tickMs: the display timer (20; 0
  // leaves ticking to the caller).
  CRm61Frame(AnalyzerApp& app, WindowSize size, int tickMs = 20);
  ~CRm61Frame() override;

  // Every menu command, button and key ends here.
  void OnCommand(int id);
  // Puts a handler behind a command the frame leaves to other parts of the
  // program (input selection 40130, Gain UP / DOWN 166 / 167, the SPL
  // screen's Set dB Levels, the chart's buttons, ...): in every mode, or only
  // in onlyIn (-1: every mode). It takes precedence over the frame's own
  // handling; its menu items and buttons become enabled.
  void SetCommand(int id, std::function<void()> handler, int onlyIn = -1);
  // The display timer's tick (public so tests and the benchmark run one).
  void Tick();
  // Processes a result now regardless of the refresh rules (tests).
  void TakeResult();
  // Start-up: starts measuring unless the mode is CHART or RT60.
  void StartMeasuring();
  bool Measuring() const { return measuring_; }

  const DisplaySettings& Settings() const { return settings_; }
  // The result the screens show now.
  const ResultRecord& Record() const { return record_; }
  DisplaySettings& MutableSettings() { return settings_; }
  SpectrumDisplay& Display() { return display_; }
  const SpectrumDisplay& Display() const { return display_; }
  MultichannelSequence& Sequence() { return sequence_; }
  bool ChannelShown(int k) const { return channelShown_[k]; }
  AnalyzerApp& App() { return app_; }
  const ScreenLayout& Layout() const { return layout_; }
  QWidget* View() const { return view_; }
  CSpectrumScreen* Spectrum() const { return spectrum_; }
  CModeSlot* Slot(Mode mode) const { return slots_[static_cast<size_t>(mode)]; }
  CRm61Button* Button(int id) const;
  QAction* Action(int id) const;
  // The context menu of the current screen (the caller owns it).
  QMenu* BuildContextMenu();
  // Shows the context menu at a view position (right button / tap and hold).
  void ShowContextMenu(QPoint globalPos);
  // The readout settings the level screens draw with, filled here only.
  ReadoutContext MakeReadoutContext() const;
  // The voltmeter's half-range flag, kept for the readout context.
  void SetHalfRange(bool on) { halfRange_ = on; }
  bool HalfRange() const { return halfRange_; }
  // MULTICHANNEL's "View": the stored channel curves alone, no live bars;
  // "Measure" brings the live spectrum back.
  bool Viewing() const { return viewing_; }
  // The features' extensions, asked in the order they were added at every
  // step (FrameExtension); an extension is removed before it goes.
  void AddExtension(FrameExtension* extension);
  void RemoveExtension(FrameExtension* extension);
  const std::vector<FrameExtension*>& Extensions() const { return extensions_; }

  // Texts the screen draws, refreshed at most every 230 ms.
  const char* LevelText() const { return levelText_; }
  const char* CursorHz() const { return cursorHz_; }
  const char* CursorDb() const { return cursorDb_; }
  const char* RangeText() const { return rangeText_; }
  const char* DiagnosticsText() const { return diagText_; }
  bool LevelIsAverage() const { return levelIsAverage_; }
  // Takes settings changed through MutableSettings (resolution, weighting,
  // decay, 1/12 octave, scale) into the display, the acquisition and the
  // panel; the mode is changed through its command.
  void ApplySettings();
  // Lays the panel out again after a screen changed which buttons it offers.
  void RelayOut() { LayOut(); }
  // Applies a new scale: gain ranging and a reset of the meter.
  void ApplyScale(double minDb, double maxDb, double stepDb);
  // Ticks that took a result.
  int64_t TicksTaken() const { return ticksTaken_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void BuildMenu();
  void LayOut();
  void RefreshCaptions();
  void RefreshTexts();
  void SwitchTo(Mode mode);
  void SetResolution(Resolution resolution);
  void SetCursor(CursorKind cursor);
  void ToggleAveraging();
  void RestartAverage();
  void SaveScreen();
  void OpenScaleDialog();
  void UpdateActions();
  bool Handles(int id) const;
  void MoveCursor(int delta);
  bool ExtensionKey(int key, bool press);

  AnalyzerApp& app_;
  DisplaySettings settings_;
  SpectrumDisplay display_;
  MultichannelSequence sequence_;
  std::array<bool, MultichannelSequence::kChannels> channelShown_{};
  ResultRecord record_;
  DisplayFlags flags_;
  std::vector<float> raw_;  // two blocks of the analysed channel
  ScreenLayout layout_;
  QWidget* view_ = nullptr;
  CSpectrumScreen* spectrum_ = nullptr;
  std::array<CModeSlot*, kModeCount> slots_{};
  std::map<int, CRm61Button*> buttons_;
  std::map<int, QAction*> actions_;
  std::map<std::pair<int, int>, std::function<void()>> commands_;  // (id, mode or -1)
  const std::function<void()>* Extra(int id) const;
  QBasicTimer timer_;
  QElapsedTimer clock_;
  int64_t lastTickMs_ = -1000;
  int64_t lastTextMs_ = -1000;
  int64_t lastPublished_ = -1;
  int64_t ticksTaken_ = 0;
  bool measuring_ = false;
  bool halfRange_ = false;
  bool viewing_ = false;
  std::vector<FrameExtension*> extensions_;
  bool levelIsAverage_ = false;
  int largestSample_ = 0;
  char levelText_[32] = "";
  char cursorHz_[16] = "";
  char cursorDb_[16] = "";
  char rangeText_[32] = "";
  char diagText_[32] = "";
  char countCaption_[32] = "";
};

}  // namespace apps::rm61::window
