// Capto's window: the main frame with its File, Options and Info menus, the
// view with the Rec / Pause / Play buttons, status panel, level meters and
// position bar, the view states that follow the recorder, the player and the
// module's presence, the settings kept per user, and the dialogs (Select
// Input, Preferences, Help Topics, About).
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "apps/capto/player.h"
#include "apps/capto/recorder.h"
#include "client/jacket/jacket.h"
#include "ui/dialogs/cce_dlg.h"
#include "ui/dialogs/ex_controls.h"
#include "ui/dialogs/face_button.h"
#include "ui/dialogs/faces.h"
#include "ui/platform/presence_relay.h"
#include "ui/soundout/sound_out.h"

class QButtonGroup;
class QComboBox;

namespace capto::window {

// The view's states.
enum ViewState : int {
  kNoModule = 0,
  kNoFile = 1,
  kStopped = 2,
  kRecording = 3,
  kWriting = 4,
  kPausedEmpty = 5,
  kPausedWriting = 6,
  kPlaying = 7,
  kPlayPaused = 8,
};

// Control and command numbers.
constexpr int kRecButton = 101;
constexpr int kPauseButton = 102;
constexpr int kPlayButton = 103;
constexpr int kTickMs = 83;
constexpr int kCmdNew = 32824, kCmdOpen = 32825, kCmdSaveAs = 32829, kCmdErase = 32827,
              kCmdSelectInput = 32823, kCmdExit = 57665, kCmdPreferences = 32781,
              kCmdHpNone = 32841, kCmdHp40 = 32842, kCmdHp80 = 32843, kCmdHp120 = 32844,
              kCmdHelp = 32845, kCmdAbout = 57664;

struct Settings {
  int colorScheme = 0;
  int input = 0;
  int gain = 0;
  QString password;  // kept as stored (scrambled); Capto does not use it
};
// Reads the settings with their bounds; writes them back.
Settings LoadSettings(QSettings& store);
void SaveSettings(QSettings& store, const Settings& settings);

// Opens the jacket and gives it the start-up input type and the gain; false
// (with "Unable to initialize the RM-61.  Cannot continue.") when the
// service cannot be reached.
bool OpenJacket(client::jacket::CJacket& jacket, const Settings& settings, client::Prompts& prompts);
// The jacket's input type for an input at start-up and afterwards.
int StartupJacketType(int input);
int SelectedJacketType(int input);

struct ColorScheme {
  const char* name;
  std::array<uint32_t, 12> colours;  // 0x00BBGGRR
};
const std::array<ColorScheme, 3>& ColorSchemes();
QColor SchemeColour(int scheme, int role);

// The scheme's roles beyond those of the meters: the view's background and
// the colour the button faces are tinted with; captions are drawn in the
// background's opposite (colour 1).
constexpr int kBackgroundRole = 6;
constexpr int kButtonTintRole = 2;
constexpr int kButtonCaptionRole = 1;
constexpr const char* kInitFailureText = "Initialization failure.  Cannot continue.";

// Tinting is the dialog base's.
using ui::dialogs::TintBitmap;

// The view's bitmaps for one colour scheme.
struct Bitmaps {
  QImage buttonFaces;  // 288 x 96, 24-bit: normal, pressed, disabled
  QColor caption;
};
// Tints the button artwork (a 288 x 96 strip of three faces) for scheme.
// False, leaving out as it was, when the artwork is not such a strip or the
// image cannot be made.
bool BuildBitmaps(const QImage& artwork, int scheme, Bitmaps& out);
// The artwork the program's button faces are tinted from.
QImage ButtonArtwork();

// The status panel's names of the inputs.
QString StatusInputName(int input);
// The state's title and hint (hasSamples chooses the stopped hint).
QString StateTitle(int state);
QString StateHint(int state, bool hasSamples);

class CCaptoView : public QWidget {
 public:
  CCaptoView(CRecorder& recorder, CPlayer& player, Settings& settings, QWidget* parent = nullptr);

  int State() const { return state_; }
  void SetState(int state);
  // The state after a file operation or a presence change.
  void FollowFile();
  void OnPresence(bool present);
  void OnRec();
  void OnPause();
  void OnPlay();
  // One view tick (the timer's 83 ms).
  void Tick();
  void StartTicking(int ms) { timer_.start(ms); }
  QString Text(int id) const;  // the face of button id
  bool ButtonEnabled(int id) const;
  // The status panel's lines as drawn.
  QStringList StatusLines() const;
  // The over/under indicator's text ("UNDER", "OVER" or "").
  QString Indicator() const;
  void SetBitmaps(const Bitmaps& bitmaps);
  // Where the status panel, the over/under indicator and the position bar
  // lie in the view.
  QRect StatusRect() const;
  QRect IndicatorRect() const;
  QRect PositionBar() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateButtons();
  bool StillWriting() const;
  void DrawMeters(QPainter& p, const QRect& area);
  void SeekTo(int x);

  CRecorder& recorder_;
  CPlayer& player_;
  Settings& settings_;
  int state_ = kNoFile;
  int ticks_ = 0;
  int under_ = 0, over_ = 0;
  // A press on the position bar holds playback paused until its release,
  // which restores the state it had (playing or paused).
  bool dragging_ = false;
  int stateBeforeDrag_ = kPlaying;
  ui::dialogs::CBitmapButton* rec_;
  ui::dialogs::CBitmapButton* pause_;
  ui::dialogs::CBitmapButton* play_;
  QTimer timer_;
};

class CMainFrame : public QMainWindow {
 public:
  // artwork: the button artwork (null: ButtonArtwork()); its tint follows
  // the colour scheme.
  CMainFrame(client::jacket::CJacket& jacket, CRecorder& recorder, CPlayer& player, Settings& settings,
             int tickMs = kTickMs, const QImage& artwork = QImage());
  CCaptoView* View() const { return view_; }
  // The menu commands (by command number; file commands may take the path
  // instead of asking).
  void Command(int id);
  bool NewFile(const QString& path = QString());
  bool OpenFile(const QString& path = QString());
  bool SaveAs(const QString& path = QString());
  void SelectInput(int input);
  void SetHighPass(int hz);
  void SetGain(int gain);
  QAction* Action(int id) const;
  // Enables the File commands the current state takes (New, Open and Select
  // Input when idle, Save As and Erase when stopped); run as the menu opens.
  void UpdateFileMenu();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void AfterFileOperation();
  void ApplyScheme();

  client::jacket::CJacket& jacket_;
  CRecorder& recorder_;
  CPlayer& player_;
  Settings& settings_;
  QImage artwork_;
  CCaptoView* view_;
};

class CSelectInputDlg : public ui::dialogs::CceDlg {
 public:
  CSelectInputDlg(int input, QWidget* parent);
  int Input() const;

 private:
  QButtonGroup* group_;
};

class CPreferencesDlg : public ui::dialogs::CceDlg {
 public:
  CPreferencesDlg(int scheme, QWidget* parent);
  int Scheme() const;

 private:
  QComboBox* combo_;
};

class CHelpTopicsDlg : public ui::dialogs::CceDlg {
 public:
  explicit CHelpTopicsDlg(QWidget* parent);
};

// The About box's module text: "RM-61 not present" without the module, else
// "RM-61 Revision: %s\r\n" with the module's version text, then "Driver
// Version: %hu.%hu.%hu" (or "Driver Version: Unknown") and the jacket's build
// tag in brackets.
QString AboutJacketText(client::jacket::CJacket& jacket);

class CAboutDlg : public ui::dialogs::CceDlg {
 public:
  CAboutDlg(QWidget* parent, const QString& moduleText);
};

// The application object: the program's start-up and exit steps, in their
// order, around the main frame.
struct AppOptions {
  QImage artwork;  // the button artwork; null: ButtonArtwork()
  int tickMs = kTickMs;
  ui::soundout::CSoundOut::DeviceFactory sound;  // null: RM61_SOUND's backend
  RecorderOptions recorder;
};

class CCaptoApp {
 public:
  // store: the settings; prompts: the program's message boxes. The jacket
  // is opened by InitInstance and closed by ExitInstance.
  CCaptoApp(client::jacket::CJacket& jacket, QSettings& store, client::Prompts& prompts, AppOptions options = {});
  ~CCaptoApp();
  CCaptoApp(const CCaptoApp&) = delete;
  CCaptoApp& operator=(const CCaptoApp&) = delete;

  // Loads the settings, opens the jacket and gives it input and gain,
  // builds the tinted bitmaps, creates and shows the main frame, starts the
  // capture and writer threads. False, with its message said, when a step
  // fails; the program then ends (ExitInstance still runs).
  bool InitInstance();
  // Stops playback, stops recording (waiting: the file is finalised),
  // closes the working file, ends the capture thread and then the writer
  // thread, closes the jacket, saves the settings. Runs once.
  void ExitInstance();

  CMainFrame* Frame() const { return frame_.get(); }
  CRecorder* Recorder() const { return recorder_.get(); }
  CPlayer* Player() const { return player_.get(); }
  Settings& GetSettings() { return settings_; }

 private:
  client::jacket::CJacket& jacket_;
  QSettings& store_;
  client::Prompts& prompts_;
  AppOptions options_;
  Settings settings_;
  bool loaded_ = false;
  bool jacketOpen_ = false;
  bool exited_ = false;
  std::unique_ptr<CRecorder> recorder_;
  std::unique_ptr<CPlayer> player_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<ui::platform::PresenceRelay> relay_;
};

int RunWindow(int argc, char** argv);

}  // namespace capto::window
