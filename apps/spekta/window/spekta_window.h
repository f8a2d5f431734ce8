// Spekta's window: the program's state (settings, calibration constants,
// the module's input and gain), the main view with its test states, the
// result, status and level panels, the band table and the RTA, the
// completion beep and flash, and the main frame with its menus.
#pragma once

#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

#include "apps/spekta/settings.h"
#include "apps/spekta/test_sequence.h"
#include "client/jacket/jacket.h"
#include "client/prompts.h"
#include "ui/dialogs/face_button.h"

namespace ui::soundout {
class CSoundOut;
}

namespace apps::spekta::window {

constexpr const char* kCaption = "Spekta";
constexpr const char* kInitFailure = "Initialization failure.  Cannot continue.";
constexpr int kTickMs = 125;
constexpr int kFlashFrames = 20;

// Main view commands and states.
constexpr int kCmdStart = 101, kCmdAverage = 102, kCmdSave = 103, kCmdClear = 104, kCmdMark = 105,
              kCmdFull = 106;
enum ViewState : int { kUnavailable = 0, kReady = 1, kTesting = 3, kCompleted = 4 };
enum ViewMode : int { kModeMain = 0, kModeReport = 1, kModeRta = 2 };

// Menu commands of the frame.
constexpr int kCmdOpenJob = 32793, kCmdNewJob = 32792, kCmdViewJob = 32803, kCmdExit = 57665,
              kCmdArea = 32796, kCmdTargetSpl = 32783, kCmdPreferences = 32781, kCmdHelp = 32826,
              kCmdAbout = 57664;

// Settings in the profile store (sections "Settings", "Input",
// "Diagnostics"), with the load rules applied and the password unscrambled.
SpektaSettings LoadSettings(QSettings& store);
void SaveSettings(QSettings& store, const SpektaSettings& settings);

// What the window shares with its dialogs: the module, the measuring loop,
// the settings and the calibration constants of page 101.
struct SpektaApp {
  SpektaApp(client::jacket::CJacket& jacket, TestSequence& sequence) : jacket(jacket), sequence(sequence) {}
  client::jacket::CJacket& jacket;
  TestSequence& sequence;
  SpektaSettings settings;
  std::array<double, kInputs> constants{};
  QSettings* store = nullptr;  // none in some tests

  int GainDb() const { return GainForTarget(settings.targetSpl); }
  double Constant() const { return constants[settings.input]; }
  // Page 101 into the constants; false (constants as they were, zeros at
  // start) when the read fails.
  bool ReadConstants();
  // The constants into page 101; false when the module did not take them.
  bool WriteConstants();
  // Input and gain to the module; run time, voice and calibration to the
  // measuring loop (which resets its engine).
  void ApplyToModule();
  void SaveSettings();
};

// The job records go to.
struct JobState {
  QString path;
  QString name;
  QString area;
  QString location;
  int number = 0;  // 0-based
};
// The default job: "New Job.sti" in the user's documents folder.
JobState DefaultJob();
// The job of path with area and location from its last record; the
// defaults when the path is empty or cannot be read.
JobState JobAtStart(const QString& lastFile);
// "<area> (<location> NNN)".
QString PlaceLine(const JobState& job);

// The average / last-test line of the result panel (empty when neither).
QString AverageLine(const StiAverage& average, bool pending, double lastSti);

class CBandWnd;
struct Chime;

class CSpektaView : public QWidget {
 public:
  CSpektaView(SpektaApp& app, QWidget* parent = nullptr);
  ~CSpektaView() override;

  // ---- state ------------------------------------------------------------
  int State() const { return state_; }
  int Mode() const { return mode_; }
  bool Pending() const { return pending_; }
  const StiAverage& Average() const { return average_; }
  const TestResults& LastTest() const { return last_; }
  JobState& Job() { return job_; }
  QString StatusText() const;
  // The result panel's value and caption as drawn.
  QString ResultValue() const;
  QString ResultCaption() const;
  QString ButtonText(int id) const;
  bool ButtonEnabled(int id) const;
  ui::dialogs::CBitmapButton* Button(int id) const;
  // The indicator's text this tick: "OVER", "UNDER", "CLIP" (sticky) or "".
  QString Indicator() const;
  int FlashFramesLeft() const { return flash_; }
  int Beeps() const { return beeps_; }

  // ---- commands -----------------------------------------------------------
  void Command(int id);
  void SetMode(int mode);
  void OnPresence(bool present);
  // One tick of the view timer.
  void Tick();
  void StartTicking(int ms) { tickMs_ = ms; if (ms > 0) timer_.start(ms); }
  // The view timer pauses while a modal dialog of the view is open.
  void PauseTicking();
  void ResumeTicking();
  // Asks about a pending last test (and, with withAverage, an average not
  // yet saved) before the data goes: question is the text for an empty
  // average, questionAvg for a non-empty one. Yes averages (or saves), No
  // goes on, Cancel (false) stops. yesNoOnly offers Yes/No only.
  bool SettlePending(const char* question, const char* questionAvg, bool yesNoOnly = false);
  // Before settings change: the save questions, then the data is cleared.
  bool SettleBeforePreferences();
  // Appends the record after CDlgSave (mode 1); path given skips the
  // dialog (tests, scripts).
  bool Save(const QString& path = QString());
  void ClearAverage();
  // A new colour scheme or diagnostics setting: rebuilds the bitmaps; false
  // when they cannot be made.
  bool RebuildBitmaps();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void StartTest();
  void StopTest();
  void Complete();
  void Averaging();
  void ClearCommand();
  void DiscardLast();
  void UpdateButtons();
  void Beep();
  int ButtonSide() const;
  QRect BodyRect() const;
  QRect TabRect(int mode) const;
  QRect StatusRect() const;
  QRect ResultRect() const;
  QRect MeterRect() const;
  QRect IndicatorRect() const;
  void DrawHeader(QPainter& p);
  void DrawStatus(QPainter& p);
  void DrawResult(QPainter& p);
  void DrawMeter(QPainter& p);
  void DrawIndicator(QPainter& p);
  void DrawRta(QPainter& p);

  SpektaApp& app_;
  int state_ = kReady;
  int mode_ = kModeMain;
  bool pending_ = false;
  StiAverage average_;
  TestResults last_;
  JobState job_;
  int flash_ = 0;
  int flashRating_ = 0;
  int ticks_ = 0;
  int beeps_ = 0;
  int tickMs_ = 0;
  int pauses_ = 0;
  std::array<ui::dialogs::CBitmapButton*, 6> buttons_{};
  CBandWnd* band_ = nullptr;
  QImage progress_;  // tinted strip
  QTimer timer_;
  QTimer flashTimer_;
  std::unique_ptr<Chime> chime_;
  std::unique_ptr<ui::soundout::CSoundOut> sound_;
};

class CMainFrame : public QMainWindow {
 public:
  CMainFrame(SpektaApp& app, int tickMs = kTickMs);
  CSpektaView* View() const { return view_; }
  void Command(int id);
  QAction* Action(int id) const;
  // Job commands; tests call them with the dialog answered.
  void NewJob();
  void OpenJob();
  void ChangeArea();
  void ViewJobFile();
  void TargetReference();
  void Preferences();

 private:
  SpektaApp& app_;
  CSpektaView* view_;
};

// Opens the module connection at start-up; false after "Unable to initialize
// the RM-61.  Cannot continue." (box and standard error) when the service
// cannot be reached.
bool OpenModule(client::jacket::CJacket& jacket, client::Prompts& prompts);

// The program's window entry (after the headless check).
int RunWindow(int argc, char** argv);

}  // namespace apps::spekta::window
