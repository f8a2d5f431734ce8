// Spekta's dialogs: the job dialog in its four modes, the job-file viewer
// with its exports, Set Target SPL Reference, Preferences with Select Input
// / Calibrate and Diagnostics behind the password, the password dialogs,
// Help Topics and About.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTimer>

#include <array>

#include "apps/spekta/window/spekta_window.h"
#include "ui/dialogs/cce_dlg.h"
#include "ui/dialogs/ex_controls.h"

namespace apps::spekta::window {

constexpr const char* kJobFilter = "Spekta Files (*.sti)|*.sti|All Files (*.*)|*.*||";

// ---- the job dialog -----------------------------------------------------------

enum SaveMode : int { kSaveResults = 1, kOpenExisting = 2, kCreateNew = 3, kChangeArea = 4 };
constexpr int kIdPath = 1040, kIdBrowse = 1041, kIdArea = 1042, kIdLocation = 1043, kIdNumber = 1044,
              kIdInstruction = 1045;

QString SaveTitle(int mode);
QString SaveInstruction(int mode);

class CDlgSave : public ui::dialogs::CceDlg {
 public:
  CDlgSave(int mode, const JobState& job, QWidget* parent);
  // The values on OK (number read back 0-based).
  JobState Result() const;
  // What the "..." button does, with the chosen path (tests pass it).
  void Browse(const QString& chosen = QString());
  void accept() override;

 protected:
  void OnInitDialog() override;

 private:
  void FillFromFile(const QString& path);

  int mode_;
  JobState job_;
  bool chosen_ = false;  // the path came from the file dialog
  bool filling_ = false;
  ui::dialogs::CExEdit* path_;
  ui::dialogs::CExEdit* area_;
  ui::dialogs::CExEdit* location_;
  ui::dialogs::CExEdit* number_;
};

// ---- the job-file viewer ------------------------------------------------------

constexpr int kIdJobText = 1050;
class CDlgViewJobFile : public ui::dialogs::CceDlg {
 public:
  CDlgViewJobFile(const QString& jobPath, QWidget* parent);
  // False (after the file error was shown) when the job file could not be
  // read; the dialog then does not open.
  bool Loaded() const { return loaded_; }
  QString Text() const;
  // "Save As...": a .csv target gets the comma-separated summary, any other
  // the file unchanged. "Save As (Without Report)...": without band tables.
  // An empty target asks with the save dialog.
  bool SaveAs(const QString& target = QString());
  bool SaveAsWithoutReport(const QString& target = QString());

 private:
  QString jobPath_;
  bool loaded_ = false;
  QPlainTextEdit* text_;
};

// ---- Set Target SPL Reference ------------------------------------------------

class CDlgSplReference : public ui::dialogs::CceDlg {
 public:
  // Values in dB.
  CDlgSplReference(double targetDb, double rangeDb, double ambientDb, QWidget* parent);
  // Reads the three edits, corrects them in order and shows them again,
  // with the spin ranges that follow.
  void Correct();
  double Target() const { return target_; }
  double Range() const { return range_; }
  double Ambient() const { return ambient_; }
  void accept() override;

 private:
  void Show();
  double target_, range_, ambient_;
  ui::dialogs::CExEdit* targetEdit_;
  ui::dialogs::CExEdit* rangeEdit_;
  ui::dialogs::CExEdit* ambientEdit_;
  ui::dialogs::CExSpinButtonCtrl* targetSpin_;
  ui::dialogs::CExSpinButtonCtrl* rangeSpin_;
  ui::dialogs::CExSpinButtonCtrl* ambientSpin_;
};

// ---- passwords ---------------------------------------------------------------

// OK of Change Password: four digits, no space, confirmation identical.
bool PasswordEntryAcceptable(const QString& entry, const QString& confirmation);

class CDlgChangePassword : public ui::dialogs::CceDlg {
 public:
  explicit CDlgChangePassword(QWidget* parent);
  QString Password() const;  // empty after Clear
  void ClearPassword();

 private:
  void Update();
  ui::dialogs::CExEdit* entry_;
  ui::dialogs::CExEdit* confirm_;
};

class CDlgEnterPassword : public ui::dialogs::CceDlg {
 public:
  explicit CDlgEnterPassword(QWidget* parent);
  QString Entry() const;

 private:
  ui::dialogs::CExEdit* entry_;
};

// Holds a dialog's password state: once entered, it holds until the dialog
// closes.
class PasswordGate {
 public:
  PasswordGate(SpektaApp& app, QWidget* owner) : app_(app), owner_(owner) {}
  // True when no password is set, it was entered before, or it is entered
  // now.
  bool Pass();
  // Menu "Password": Change Password; stores and saves the settings.
  void Change();

 private:
  SpektaApp& app_;
  QWidget* owner_;
  bool entered_ = false;
};

// ---- Select Input / Calibrate ------------------------------------------------

constexpr int kIdFirstInput = 1010, kIdCalibrateToggle = 1036, kIdConstant = 1028, kIdCurrentSpl = 1029,
              kIdCalibratorSpl = 1020, kIdCalibratorSpin = 1022, kIdCalibrate = 1023, kIdClearConstant = 1024,
              kIdManualSet = 1031;

class CDlgSelectInput : public ui::dialogs::CceDlg {
 public:
  // Works on input and constants (copies); applies each choice to the
  // module and the meter at once.
  CDlgSelectInput(SpektaApp& app, PasswordGate& gate, int input, const std::array<double, kInputs>& constants,
                  QWidget* parent);
  int Input() const { return input_; }
  const std::array<double, kInputs>& Constants() const { return constants_; }
  bool Changed() const { return changed_; }
  void SelectRadio(int input);
  void ShowCalibration(bool show);
  bool CalibrationShown() const { return shown_; }
  void Calibrate();
  void ManualSet();
  void ClearConstant();
  void accept() override;

 private:
  void ApplyLive();
  void ShowConstant();
  double CalibratorLevel();

  SpektaApp& app_;
  int input_;
  std::array<double, kInputs> constants_;
  bool changed_ = false;
  bool shown_ = false;
  QButtonGroup* group_;
  QWidget* section_;
  ui::dialogs::CExStatic* constant_;
  ui::dialogs::CExStatic* current_;
  ui::dialogs::CExEdit* calibrator_;
  ui::dialogs::CExButton* toggle_;
  QTimer refresh_;
};

// ---- Diagnostics -------------------------------------------------------------

class CDlgDiagnostics : public ui::dialogs::CceDlg {
 public:
  CDlgDiagnostics(SpektaApp& app, PasswordGate& gate, bool showDiag, QWidget* parent);
  bool ShowDiag() const;

 private:
  QCheckBox* show_;
};

// ---- Preferences -------------------------------------------------------------

constexpr int kIdAutoLocation = 1038, kIdPlaySound = 1053, kIdFlash = 1054, kIdMale = 1056, kIdFemale = 1057,
              kIdScheme = 1059;
constexpr int kCmdSelectInput = 32808, kCmdDiagnostics = 32809, kCmdPassword = 32805;

class CDlgPreferences : public ui::dialogs::CceDlg {
 public:
  CDlgPreferences(SpektaApp& app, QWidget* parent);
  // The settings and constants as the dialog holds them now.
  const SpektaSettings& Settings() const { return settings_; }
  const std::array<double, kInputs>& Constants() const { return constants_; }
  // The "More" items (after the password, when one is set).
  void SelectInput();
  void Diagnostics();
  void accept() override;

 private:
  SpektaApp& app_;
  PasswordGate gate_;
  SpektaSettings settings_;
  std::array<double, kInputs> constants_;
  QCheckBox* auto_;
  QCheckBox* sound_;
  QCheckBox* flash_;
  QRadioButton* male_;
  QComboBox* scheme_;
};

// ---- Help Topics and About ---------------------------------------------------

// The help folder: "Help" beside the program, else the installed
// share/rm61/spekta/Help.
QString HelpFolder();
// Topic files of a folder: "*.txt" longer than seven characters that begin
// with two digits and "_", sorted without regard to case.
QStringList HelpTopicFiles(const QString& folder);
// A topic's name: without the first three characters and the extension.
QString HelpTopicName(const QString& file);

class CHelpTopicsDlg : public ui::dialogs::CceDlg {
 public:
  CHelpTopicsDlg(const QString& folder, QWidget* parent);
};

// The module lines of About: revision, driver version and build tag, or
// "RM-61 not present".
QString AboutModuleText(client::jacket::CJacket& jacket);

class CAboutDlg : public ui::dialogs::CceDlg {
 public:
  CAboutDlg(client::jacket::CJacket& jacket, QWidget* parent);
};

}  // namespace apps::spekta::window
