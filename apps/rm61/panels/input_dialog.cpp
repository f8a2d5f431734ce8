// The Select Input dialog.
#include "apps/rm61/panels/input_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/platform/prompts.h"

namespace apps::rm61 {

namespace {
// The number gets one decimal in a field four characters wide. For example, 94.04 gives "94.0" and
// 5.0 gives " 5.0", with a leading space.
QString OneDecimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.1f", v);
  return QString::fromLatin1(text);
}
}  // namespace

CInputDlg::CInputDlg(InputDialogHost& host, const std::array<float, 9>& constantsDb, int type, bool portrait,
                     QWidget* parent)
    : CceDlg(kTemplate, parent), host_(host), session_(constantsDb, type) {
  setWindowTitle("Select Input");
  // Landscape: inputs at the left, calibration at the right; portrait: one
  // above the other.
  QBoxLayout* outer = portrait ? static_cast<QBoxLayout*>(new QVBoxLayout(this))
                               : static_cast<QBoxLayout*>(new QHBoxLayout);
  auto* inputs = new QGroupBox("Input");
  auto* inputBox = new QVBoxLayout(inputs);
  group_ = ui::dialogs::RadioGroup(this);
  // The WAV file (type 0) comes last in the list. Each radio's id is kFirstRadio plus its type, so
  // type 3 gets id 1113, and the idClicked handler subtracts kFirstRadio to get the type back.
  for (int t : {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}) ui::dialogs::AddRadio(group_, inputBox, InputType(t).caption, kFirstRadio + t);
  outer->addWidget(inputs);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Calibration Settings (1kHz)"));
  auto* grid = new QGridLayout;
  constant_ = ui::dialogs::AddLabelled(grid, 0, "Constants:", new ui::dialogs::CExStatic(kConstantText));
  current_ = ui::dialogs::AddLabelled(grid, 1, "Curerent SPL:", new ui::dialogs::CExStatic(kCurrentText));
  calibrator_ = ui::dialogs::AddLabelledSpin(grid, 2, "Calibrator SPL:", kCalibratorEdit, kCalibratorSpin);
  // The spin position is a level in tenths of a dB for CalibratorDb and SetCalibratorDb, so this
  // range covers 0.0 to 200.0 dB.
  calibrator_.spin->SetRange(0, 2000);
  calibrator_.spin->SetScale(10, 1);
  right->addLayout(grid);
  toggle_ = new ui::dialogs::CExButton(kToggleButton, "Calibrate");
  right->addWidget(toggle_);

  calibration_ = new QGroupBox;
  calibration_->setObjectName(ui::dialogs::ControlName(kCalibrationGroup));
  auto* steps = new QVBoxLayout(calibration_);
  steps->addWidget(new QLabel("Step 1 - Place calibrator over microphone"));
  steps->addWidget(new QLabel("Step 2 - Enter the calibrator SPL"));
  steps->addWidget(new QLabel("Step 3 - Tap [Calibrate]"));
  steps->addWidget(new QLabel("The current SPL should now match the calibrator SPL"));
  auto* buttons = new QHBoxLayout;
  calibrate_ = new ui::dialogs::CExButton(kCalibrateButton, "Calibrate");
  manualSet_ = new ui::dialogs::CExButton(kManualSetButton, "Manual Set");
  clear_ = new ui::dialogs::CExButton(kClearButton, "Clear");
  buttons->addWidget(calibrate_);
  buttons->addWidget(manualSet_);
  buttons->addWidget(clear_);
  steps->addLayout(buttons);
  calibration_->hide();
  right->addWidget(calibration_);
  right->addStretch(1);
  right->addWidget(ui::dialogs::OkCancelRow(this));
  outer->addLayout(right);
  if (!portrait) {
    auto* top = new QVBoxLayout(this);
    top->addLayout(outer);
  }

  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { ChooseType(id - kFirstRadio); });
  connect(toggle_, &QPushButton::clicked, this, [this] {
    const bool show = !calibration_->isVisible();
    calibration_->setVisible(show);
    toggle_->setText(show ? "Hide..." : "Calibrate");
  });
  connect(calibrate_, &QPushButton::clicked, this, [this] {
    // The session turns the calibrator level and the live level into a new constant. ShowConstant
    // then passes it to the host and reads the level again, so Current SPL reflects the new
    // constant at once.
    session_.Calibrate(CalibratorDb(), host_.CurrentLevelDb());
    ShowConstant();
  });
  connect(manualSet_, &QPushButton::clicked, this, [this] {
    session_.ManualSet(CalibratorDb());
    ShowConstant();
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    session_.Clear();
    ShowConstant();
  });

  // The timer only starts in OnInitDialog, so the level is polled every kTimerMs only once the
  // dialog is being shown.
  timer_ = new QTimer(this);
  timer_->setObjectName("148");
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &CInputDlg::RefreshLevel);

  // The first state is set up the same way a choice of type would do it: calibration is offered
  // only for module inputs 1..9, and the constant is passed to the host straight away.
  CheckRadio(type);
  EnableCalibration(type >= 1 && type <= 9);
  SetCalibratorDb(DefaultCalibratorDb(type));
  ShowConstant();
}

CInputDlg::~CInputDlg() = default;

void CInputDlg::OnInitDialog() {
  RefreshLevel();
  timer_->start();
}

double CInputDlg::CalibratorDb() const {
  // This reads the edit's text rather than the spin position, so a value that has been typed but
  // not yet stepped still counts.
  return calibrator_.spin->PosForText(calibrator_.edit->text()) / 10.0;
}

void CInputDlg::SetCalibratorDb(double levelDb) {
  // The level is rounded to the nearest tenth. For example, 93.96 dB becomes position 940.
  calibrator_.spin->SetPos(static_cast<int>(std::lround(levelDb * 10.0)));
}

// isHidden reflects the toggle even before the dialog itself is on screen, when isVisible would
// still be false.
bool CInputDlg::CalibrationShown() const { return !calibration_->isHidden(); }

void CInputDlg::CheckRadio(int type) {
  // A type with no radio leaves the checked button as it was.
  if (auto* radio = group_->button(kFirstRadio + type)) radio->setChecked(true);
}

void CInputDlg::EnableCalibration(bool on) {
  // The toggle is disabled along with the other three buttons, so the calibration panel cannot be
  // opened for the WAV file.
  for (QWidget* w : {static_cast<QWidget*>(calibrate_), static_cast<QWidget*>(manualSet_),
                     static_cast<QWidget*>(clear_), static_cast<QWidget*>(toggle_)})
    w->setEnabled(on);
}

void CInputDlg::ShowConstant() {
  constant_->setText(OneDecimal(session_.ConstantDb()));
  host_.SetCalibrationDb(session_.ConstantDb());
  RefreshLevel();
}

void CInputDlg::RefreshLevel() {
  lastLevelDb_ = host_.CurrentLevelDb();
  current_->setText(OneDecimal(lastLevelDb_));
}

void CInputDlg::ChooseType(int type) {
  if (type == 0) {
    const QString path = host_.ChooseWavFile(this);
    std::string error;
    // The button group has already moved to the WAV radio, so both a cancelled chooser (empty
    // path) and a refused file put the radio back on the session's type. Only a refused file shows
    // a message. SelectInput is not called here because OpenWavFile has already routed the module
    // and switched the source.
    if (path.isEmpty() || !host_.OpenWavFile(path, error)) {
      if (!path.isEmpty()) ui::platform::Tell(this, "Error", QString::fromStdString(error), ui::platform::PromptIcon::Error);
      CheckRadio(session_.Type());  // the choice is undone
      return;
    }
    session_.SetType(0);
    EnableCalibration(false);
    ShowConstant();
    return;
  }
  session_.SetType(type);
  host_.SelectInput(type);
  EnableCalibration(true);
  // Choosing a module type replaces any level the user entered with the default for that type.
  SetCalibratorDb(DefaultCalibratorDb(type));
  ShowConstant();
}

void CInputDlg::accept() {
  // If the user cancels the warning, the dialog still closes. The session falls back to its stored
  // constants and type, the host is re-routed only when the type actually changes, and the
  // restored values are what gets committed.
  if (session_.ChosenConstantChanged()) {
    const auto answer = ui::platform::Ask(this, kCalibrationWarningCaption, kCalibrationWarning,
                                          ui::platform::PromptButtons::OkCancel, ui::platform::PromptIcon::Warning);
    if (answer != ui::platform::PromptAnswer::Ok) {
      const int chosen = session_.Type();
      session_.Restore();
      if (session_.Type() != chosen) host_.SelectInput(session_.Type());
      host_.SetCalibrationDb(session_.ConstantDb());
    }
  }
  // The timer is stopped before Commit, so no tick reads the level while the pages are being
  // written or after the dialog has closed.
  timer_->stop();
  host_.Commit(session_.Constants(), session_.Type());
  CceDlg::accept();
}

// Cancel writes no pages: the host simply gets the restored type and constant back.
void CInputDlg::reject() {
  const int chosen = session_.Type();
  session_.Restore();
  if (session_.Type() != chosen) host_.SelectInput(session_.Type());
  host_.SetCalibrationDb(session_.ConstantDb());
  timer_->stop();
  CceDlg::reject();
}

}  // namespace apps::rm61
