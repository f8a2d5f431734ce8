// Spekta's dialogs.
#include "apps/spekta/window/spekta_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/spekta/job_file.h"
#include "apps/spekta/window/spekta_art.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/platform/prompts.h"
#include "ui/platform/settings.h"

namespace apps::spekta::window {

namespace {

using ui::platform::PromptAnswer;
using ui::platform::PromptButtons;
using ui::platform::PromptIcon;
namespace dlg = ui::dialogs;

// Returns the first button box under the dialog, or null when there is none; Update checks for
// null before using it.
QDialogButtonBox* Buttons(QDialog* dialog) { return dialog->findChild<QDialogButtonBox*>(); }

// Every dB figure these dialogs show goes through this, so 94 is displayed as "94.0".
QString OneDecimal(double v) { return QString::asprintf("%.1f", v); }

// Surrounding spaces are ignored, so " 85.5 " reads as 85.5. Text that does not parse, or that
// parses to an infinity or NaN, returns the fallback; callers pass the current value, so bad input
// changes nothing.
double ParseOr(const QString& text, double fallback) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

}  // namespace

// ---- the job dialog ------------------------------------------------------------

QString SaveTitle(int mode) {
  // Any mode other than the three listed, kChangeArea included, gets the change-area title.
  switch (mode) {
    case kSaveResults: return "Save Test Results";
    case kOpenExisting: return "Open Existing File";
    case kCreateNew: return "Create New File";
    default: return "Change Area / Locaton";
  }
}

// The same mode mapping as SaveTitle: only create mode mentions the filename, since only there can
// the path be typed freely as well as browsed.
QString SaveInstruction(int mode) {
  switch (mode) {
    case kSaveResults:
      return "Adjust the area or location (if desired) and tap [OK] to save the test results to the job file.";
    case kOpenExisting: return "Adjust the area or location (if desired) and tap [OK] to open the job file.";
    case kCreateNew:
      return "Adjust the filename, area, or location (if desired) and tap [OK] to create a new job file.";
    default: return "Adjust the area or location and tap [OK].";
  }
}

// The number field shows the zero-based job.number as one-based with three digits: 0 shows "001"
// and 41 shows "042".
CDlgSave::CDlgSave(int mode, const JobState& job, QWidget* parent) : CceDlg(160, parent), mode_(mode), job_(job) {
  setWindowTitle(SaveTitle(mode));
  auto* box = new QVBoxLayout(this);
  auto* instruction = new dlg::CExStatic(kIdInstruction, SaveInstruction(mode));
  instruction->setWordWrap(true);
  box->addWidget(instruction);
  auto* grid = new QGridLayout;
  path_ = new dlg::CExEdit(kIdPath, job.path);
  auto* browse = new dlg::CExButton(kIdBrowse, "...");
  auto* pathRow = new QWidget;
  auto* pathLayout = new QHBoxLayout(pathRow);
  pathLayout->setContentsMargins(0, 0, 0, 0);
  pathLayout->addWidget(path_, 1);
  pathLayout->addWidget(browse);
  dlg::AddLabelledWidget(grid, 0, "File:", pathRow);
  area_ = dlg::AddLabelled(grid, 1, "Area:", new dlg::CExEdit(kIdArea, job.area));
  location_ = new dlg::CExEdit(kIdLocation, job.location);
  number_ = new dlg::CExEdit(kIdNumber, QString::asprintf("%03d", job.number + 1));
  number_->setMaxLength(3);
  number_->setFixedWidth(60);
  auto* locationRow = new QWidget;
  auto* locationLayout = new QHBoxLayout(locationRow);
  locationLayout->setContentsMargins(0, 0, 0, 0);
  locationLayout->addWidget(location_, 1);
  locationLayout->addWidget(number_);
  dlg::AddLabelledWidget(grid, 2, "Location:", locationRow);
  box->addLayout(grid);
  box->addWidget(dlg::OkCancelRow(this));
  // In change-area mode the path can be neither browsed nor edited. Result also leaves the path
  // and name alone in this mode, so the job's file is kept.
  if (mode == kChangeArea) {
    browse->hide();
    browse->setEnabled(false);
    path_->setReadOnly(true);
  }
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
  // A path typed by hand clears chosen_, so accept asks before replacing an existing file in
  // create mode. A path picked through Browse sets chosen_ again, and accept then asks nothing.
  connect(path_, &QLineEdit::textEdited, this, [this] { chosen_ = false; });
  // Editing the area resets the location and the number, and editing the location resets only the
  // number. A test under a changed place therefore starts again at 001.
  connect(area_, &QLineEdit::textEdited, this, [this] {
    location_->setText(kDefaultLocation);
    number_->setText("001");
  });
  connect(location_, &QLineEdit::textEdited, this, [this] { number_->setText("001"); });
  resize(560, 220);
}

// The zero-delay timer puts Browse on the event loop, so the file dialog opens after this call
// returns rather than inside it.
void CDlgSave::OnInitDialog() {
  // Opening and creating start with the file dialog.
  if (mode_ == kOpenExisting || mode_ == kCreateNew) QTimer::singleShot(0, this, [this] { Browse(); });
}

// A non-empty given path skips the file dialog. Otherwise the chooser starts in the folder of the
// current path, and cancelling it leaves every field and chosen_ unchanged.
void CDlgSave::Browse(const QString& given) {
  QString path = given;
  if (path.isEmpty()) {
    const QString start = QFileInfo(path_->text()).absolutePath();
    const ui::platform::FileDialogRequest request{mode_ == kCreateNew ? "Save As" : "Open", kJobFilter, "sti",
                                                  start};
    path = mode_ == kCreateNew ? ui::platform::ChooseSaveFile(this, request)
                               : ui::platform::Prompts().OpenFileName(this, request);
  }
  if (path.isEmpty()) return;
  path_->setText(path);
  chosen_ = true;
  // Create mode only takes the name, because its file is to be new. Saving and opening take the
  // area, location and number from the file's last entry.
  if (mode_ == kSaveResults || mode_ == kOpenExisting) FillFromFile(path);
}

void CDlgSave::FillFromFile(const QString& path) {
  JobPlace place;
  place.area = area_->text().toStdString();
  place.location = location_->text().toStdString();
  // The shown number is turned back into a zero-based value, so "005" gives 4. Text that is not a
  // number gives 0 instead of -1.
  place.number = std::max(0, number_->text().toInt() - 1);
  std::string error;
  const ReadPlaceResult result = ReadLastPlace(path.toStdString(), place, error);
  if (result != ReadPlaceResult::Ok) {
    ui::platform::Tell(this, kCaption, QString("%1\n\n%2").arg(path, QString::fromStdString(error)),
                       PromptIcon::Error);
    // Only a file that cannot be opened leaves the fields alone. Any other failure is reported,
    // but the fields are still rewritten from place, which began as their own values.
    if (result == ReadPlaceResult::CannotOpen) return;
  }
  area_->setText(QString::fromStdString(place.area));
  location_->setText(QString::fromStdString(place.location));
  // This round trip also normalises the number field, so "7" becomes "007".
  number_->setText(QString::asprintf("%03d", place.number + 1));
}

JobState CDlgSave::Result() const {
  // Starts from the job passed in, so members this dialog has no field for carry over unchanged.
  JobState job = job_;
  if (mode_ != kChangeArea) {
    // The trimmed path goes through WithDefaultSuffix with "sti", and the job name is derived from
    // the result.
    job.path = ui::platform::WithDefaultSuffix(path_->text().trimmed(), "sti");
    job.name = QString::fromStdString(JobNameOfPath(job.path.toStdString()));
  }
  job.area = area_->text();
  job.location = location_->text();
  bool ok = false;
  const int shown = number_->text().trimmed().toInt(&ok);
  // "012" gives 11. An empty field, "0" or text that is not a number gives 0.
  job.number = ok && shown > 0 ? shown - 1 : 0;
  return job;
}

void CDlgSave::accept() {
  // The number beside the location: refused unless 1..999, so that no test
  // is saved under a location number the user did not give.
  int number = 0;
  if (!dlg::ParseWholeNumber(number_->text(), 1, 999, number)) {
    ui::platform::Tell(this, kCaption, dlg::WholeNumberRangeText("The location number", 1, 999),
                       PromptIcon::Warning);
    number_->setFocus();
    number_->selectAll();
    return;
  }
  // Result runs after the range check, so job.number here is always 0..998.
  const JobState job = Result();
  if (mode_ != kChangeArea) {
    // An empty path, or one whose file name is only ".sti", returns with no message and the dialog
    // stays open.
    if (job.path.isEmpty() || QFileInfo(job.path).fileName() == ".sti") return;
    const bool exists = QFileInfo::exists(job.path);
    // Opening needs an existing file. Saving and creating may name a file that does not exist yet.
    if (mode_ == kOpenExisting && !exists) {
      ui::platform::Tell(this, kCaption, QString("%1\n\nThe file does not exist.").arg(job.path), PromptIcon::Error);
      return;
    }
    // Only a new file empties an existing one: saving appends and opening
    // reads, so those need no question.
    if (mode_ == kCreateNew && !chosen_ && exists &&
        ui::platform::Ask(this, kCaption, "This file already exists. Do you want to replace it?", PromptButtons::YesNo,
                          PromptIcon::Question) != PromptAnswer::Yes)
      return;
  }
  QDialog::accept();
}

// ---- the job-file viewer ---------------------------------------------------------

CDlgViewJobFile::CDlgViewJobFile(const QString& jobPath, QWidget* parent) : CceDlg(161, parent), jobPath_(jobPath) {
  // The view is read-only and unwrapped. If the file cannot be opened or read, the error is
  // reported against the parent, the text stays empty and loaded_ stays false.
  setWindowTitle("View Job File");
  QMenu* file = AddMenu("&File");
  file->addAction("Save &As...", this, [this] { SaveAs(); });
  file->addAction("Save As (&Without Report)...", this, [this] { SaveAsWithoutReport(); });
  auto* box = new QVBoxLayout(this);
  // MenuBar can be null, so the layout only takes a menu bar when one exists.
  if (MenuBar()) box->setMenuBar(MenuBar());
  text_ = new QPlainTextEdit;
  text_->setObjectName(dlg::ControlName(kIdJobText));
  text_->setReadOnly(true);
  text_->setFont(dlg::DialogFont(9, false, logicalDpiY()));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  box->addWidget(text_);
  box->addWidget(dlg::OkRow(this));
  resize(640, 420);
  QFile in(jobPath);
  if (!in.open(QIODevice::ReadOnly)) {
    ui::platform::Tell(parent, kCaption, QString("%1\n\n%2").arg(jobPath, in.errorString()), PromptIcon::Error);
    return;
  }
  const QByteArray bytes = in.readAll();
  if (in.error() != QFileDevice::NoError) {
    ui::platform::Tell(parent, kCaption, QString("%1\n\n%2").arg(jobPath, in.errorString()), PromptIcon::Error);
    return;
  }
  QString text = QString::fromUtf8(bytes);
  // CRLF pairs become single newlines before the text is shown.
  text.replace("\r\n", "\n");
  text_->setPlainText(text);
  // Scrolls the view to the end of the file.
  text_->moveCursor(QTextCursor::End);
  text_->ensureCursorVisible();
  loaded_ = true;
}

// Returns the text as displayed, with line endings already normalised, not the raw file bytes.
QString CDlgViewJobFile::Text() const { return text_->toPlainText(); }

// A given target skips the chooser, and cancelling the chooser returns false with no message.
// Exporting always reads the job file on disk, not the shown text.
bool CDlgViewJobFile::SaveAs(const QString& given) {
  QString target = given;
  if (target.isEmpty()) {
    target = ui::platform::ChooseSaveFile(
        this, {"Save As", "Text Files (*.txt)|*.txt|Comma Separated File (*.csv)|*.csv||", "txt",
               QFileInfo(jobPath_).absolutePath()});
    if (target.isEmpty()) return false;
  }
  std::string error;
  // The extension picks the format, ignoring case: "out.Csv" is exported as CSV, while "out.txt"
  // or "out" is a plain copy.
  const bool csv = target.endsWith(".csv", Qt::CaseInsensitive);
  const bool ok = csv ? ExportCsv(jobPath_.toStdString(), target.toStdString(), error)
                      : ExportCopy(jobPath_.toStdString(), target.toStdString(), error);
  if (!ok) ui::platform::Tell(this, kCaption, QString::fromStdString(error), PromptIcon::Error);
  return ok;
}

// Like SaveAs, but always through ExportWithoutReport, whatever the extension; it returns false on
// cancel or on a failed export.
bool CDlgViewJobFile::SaveAsWithoutReport(const QString& given) {
  QString target = given;
  if (target.isEmpty()) {
    target = ui::platform::ChooseSaveFile(this, {"Save As", "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", "txt",
                                                 QFileInfo(jobPath_).absolutePath()});
    if (target.isEmpty()) return false;
  }
  std::string error;
  const bool ok = ExportWithoutReport(jobPath_.toStdString(), target.toStdString(), error);
  if (!ok) ui::platform::Tell(this, kCaption, QString::fromStdString(error), PromptIcon::Error);
  return ok;
}

// ---- Set Target SPL Reference ----------------------------------------------------

CDlgSplReference::CDlgSplReference(double targetDb, double rangeDb, double ambientDb, QWidget* parent)
    : CceDlg(139, parent), target_(targetDb), range_(rangeDb), ambient_(ambientDb) {
  // The spins hold tenths of a dB, as Show sets them, so 85.5 dB is position 855.
  setWindowTitle("SPL Reference");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const dlg::SpinEdit t = dlg::AddLabelledSpin(grid, 0, "Target SPL:", 1001, 1004);
  const dlg::SpinEdit r = dlg::AddLabelledSpin(grid, 1, "Target Range:", 1002, 1005);
  const dlg::SpinEdit a = dlg::AddLabelledSpin(grid, 2, "Max Ambient:", 1003, 1006);
  targetEdit_ = t.edit, rangeEdit_ = r.edit, ambientEdit_ = a.edit;
  targetSpin_ = t.spin, rangeSpin_ = r.spin, ambientSpin_ = a.spin;
  for (auto* spin : {targetSpin_, rangeSpin_, ambientSpin_}) {
    spin->SetScale(10, 1);
    // A spin change and a finished edit both run Correct, so every change is checked against the
    // other two values.
    connect(spin, &dlg::CExSpinButtonCtrl::PositionChanged, this, [this] { Correct(); });
  }
  for (auto* edit : {targetEdit_, rangeEdit_, ambientEdit_})
    connect(edit, &QLineEdit::editingFinished, this, [this] { Correct(); });
  box->addLayout(grid);
  auto* note = new dlg::CExStatic(
      1007, "You can set the Target SPL and Maximum Ambient marks on the SPL meter by adjusting the above values.");
  note->setWordWrap(true);
  box->addWidget(note);
  box->addWidget(dlg::OkCancelRow(this));
  // The starting values pass through CorrectTargetReference before they are first shown, as every
  // later edit does.
  CorrectTargetReference(target_, range_, ambient_);
  Show();
}

// The limits are in tenths: the range runs 5.0..15.0 dB, the target from ambient + 15 dB up to
// 110.0, and the ambient from 0 to target - 15 dB. With ambient 50 and target 75, the target spin
// takes 650..1100 and the ambient spin 0..600.
void CDlgSplReference::Show() {
  rangeSpin_->SetRange(50, 150);
  targetSpin_->SetRange(static_cast<int>(std::lround((ambient_ + 15.0) * 10)), 1100);
  ambientSpin_->SetRange(0, static_cast<int>(std::lround((target_ - 15.0) * 10)));
  targetSpin_->SetPos(static_cast<int>(std::lround(target_ * 10)));
  rangeSpin_->SetPos(static_cast<int>(std::lround(range_ * 10)));
  ambientSpin_->SetPos(static_cast<int>(std::lround(ambient_ * 10)));
  targetEdit_->setText(OneDecimal(target_));
  rangeEdit_->setText(OneDecimal(range_));
  ambientEdit_->setText(OneDecimal(ambient_));
}

// The edits are read, not the spin positions, and text that is not a number keeps the current
// value. Each value is rounded to 0.1 dB: 72.46 becomes 724.6, rounds to 725 and gives 72.5.
void CDlgSplReference::Correct() {
  target_ = std::round(ParseOr(targetEdit_->text(), target_) * 10) / 10;
  range_ = std::round(ParseOr(rangeEdit_->text(), range_) * 10) / 10;
  ambient_ = std::round(ParseOr(ambientEdit_->text(), ambient_) * 10) / 10;
  CorrectTargetReference(target_, range_, ambient_);
  Show();
}

void CDlgSplReference::accept() {
  // Runs Correct once more, so text typed without an editingFinished is still checked and kept.
  // Accepting can never be refused here.
  Correct();
  QDialog::accept();
}

// ---- passwords -----------------------------------------------------------------

bool PasswordEntryAcceptable(const QString& entry, const QString& confirmation) {
  // The entry needs exactly four characters, the same in both fields and all ASCII digits.
  // "0123"/"0123" passes; "123", "12a4" and "1234"/"1235" do not.
  if (entry.size() != 4 || entry != confirmation) return false;
  return std::all_of(entry.begin(), entry.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// Both fields are limited to four hidden characters. Every text change reruns Update, so OK is
// enabled only while the two fields hold an acceptable pair.
CDlgChangePassword::CDlgChangePassword(QWidget* parent) : CceDlg(148, parent) {
  setWindowTitle("Change Password");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  entry_ = dlg::AddLabelled(grid, 0, "Enter New Password:", new dlg::CExEdit(1076));
  confirm_ = dlg::AddLabelled(grid, 1, "Confirm Password:", new dlg::CExEdit(1077));
  for (auto* e : {entry_, confirm_}) {
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(4);
    connect(e, &QLineEdit::textChanged, this, [this] { Update(); });
  }
  box->addLayout(grid);
  auto* note = new dlg::CExStatic(1078,
                                  "Your password must be a 4 digit number without any spaces.  Tap [Clear] to stop "
                                  "using password protection.");
  note->setWordWrap(true);
  box->addWidget(note);
  auto* row = dlg::OkCancelRow(this);
  auto* clear = new dlg::CExButton(1092, "Clear");
  // Clear sits in the button row with the reset role and runs ClearPassword rather than closing
  // the dialog itself.
  row->addButton(clear, QDialogButtonBox::ResetRole);
  connect(clear, &QPushButton::clicked, this, [this] { ClearPassword(); });
  box->addWidget(row);
  // Both fields start empty, so this first Update disables OK.
  Update();
}

void CDlgChangePassword::Update() {
  if (QDialogButtonBox* row = Buttons(this))
    if (QPushButton* ok = row->button(QDialogButtonBox::Ok)) ok->setEnabled(PasswordEntryAcceptable(entry_->text(), confirm_->text()));
}

// After ClearPassword this is empty, so Change stores an empty password, which Pass treats as no
// protection at all.
QString CDlgChangePassword::Password() const { return entry_->text(); }

void CDlgChangePassword::ClearPassword() {
  // Answering anything but Yes leaves the dialog open with its fields as they were.
  if (ui::platform::Ask(this, kCaption, "Are you sure you want to remove password protection?", PromptButtons::YesNo,
                        PromptIcon::Question) != PromptAnswer::Yes)
    return;
  entry_->clear();
  confirm_->clear();
  QDialog::accept();
}

// There is no length limit or check on the entry here; PasswordGate compares it with the stored
// password.
CDlgEnterPassword::CDlgEnterPassword(QWidget* parent) : CceDlg(147, parent) {
  setWindowTitle("Enter Password");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  entry_ = dlg::AddLabelled(grid, 0, "Password:", new dlg::CExEdit(1062));
  entry_->setEchoMode(QLineEdit::Password);
  box->addLayout(grid);
  box->addWidget(dlg::OkCancelRow(this));
}

QString CDlgEnterPassword::Entry() const { return entry_->text(); }

bool PasswordGate::Pass() {
  // Once a password has been entered, this gate does not ask again, and an empty stored password
  // always passes.
  if (entered_ || app_.settings.password.empty()) return true;
  CDlgEnterPassword dialog(owner_);
  if (dialog.exec() != QDialog::Accepted) return false;
  // On a wrong entry entered_ stays false, so the next call asks again; cancelling returns false
  // with no message.
  if (dialog.Entry().toStdString() != app_.settings.password) {
    ui::platform::Tell(owner_, kCaption, "The password is not correct.", PromptIcon::Warning);
    return false;
  }
  entered_ = true;
  return true;
}

// The new password is stored and saved as soon as this dialog is accepted, whatever becomes of the
// dialog that opened it. CDlgPreferences::accept copies it back for that reason.
void PasswordGate::Change() {
  if (!Pass()) return;
  CDlgChangePassword dialog(owner_);
  if (dialog.exec() != QDialog::Accepted) return;
  app_.settings.password = dialog.Password().toStdString();
  app_.SaveSettings();
}

// ---- Select Input / Calibrate -----------------------------------------------------

CDlgSelectInput::CDlgSelectInput(SpektaApp& app, PasswordGate& gate, int input,
                                 const std::array<double, kInputs>& constants, QWidget* parent)
    : CceDlg(149, parent), app_(app), input_(input), constants_(constants) {
  // The dialog works on its own copy of the input and the constants, which Input and Constants
  // return. The menu action holds gate by reference, so the gate must outlive the dialog.
  setWindowTitle("Select Input");
  AddMenu("&Password")->addAction("&Change Password...", this, [&gate] { gate.Change(); });
  auto* box = new QVBoxLayout(this);
  if (MenuBar()) box->setMenuBar(MenuBar());
  auto* columns = new QHBoxLayout;
  group_ = dlg::RadioGroup(this);
  auto* radios = new QGroupBox("Input");
  auto* radioBox = new QVBoxLayout(radios);
  // There are seven radios with ids kIdFirstInput + i. Inputs 6 and up cannot be calibrated here.
  for (int i = 0; i < 7; ++i) dlg::AddRadio(group_, radioBox, kInputNames[i], kIdFirstInput + i);
  // Checks the radio of the current input; if there is no such button, none is checked.
  if (QAbstractButton* b = group_->button(kIdFirstInput + input)) b->setChecked(true);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { SelectRadio(id - kIdFirstInput); });
  columns->addWidget(radios);
  section_ = new QGroupBox("Calibration Settings (1kHz)");
  auto* grid = new QGridLayout(section_);
  constant_ = dlg::AddLabelled(grid, 0, "Constants:", new dlg::CExStatic(kIdConstant));
  current_ = dlg::AddLabelled(grid, 1, "Current SPL:", new dlg::CExStatic(kIdCurrentSpl));
  const dlg::SpinEdit cal = dlg::AddLabelledSpin(grid, 2, "Calibrator SPL:", kIdCalibratorSpl, kIdCalibratorSpin);
  calibrator_ = cal.edit;
  cal.spin->SetScale(10, 1);
  cal.spin->SetRange(0, 1200);
  // The calibrator spin covers 0..120.0 dB and starts at 94.0 dB, the same value CalibratorLevel
  // falls back to.
  cal.spin->SetPos(940);
  connect(calibrator_, &QLineEdit::editingFinished, this, [this] { CalibratorLevel(); });
  auto* buttons = new QHBoxLayout;
  auto* calibrate = new dlg::CExButton(kIdCalibrate, "Calibrate");
  auto* clear = new dlg::CExButton(kIdClearConstant, "Clear");
  auto* manual = new dlg::CExButton(kIdManualSet, "Manual Set");
  for (auto* b : {calibrate, clear, manual}) buttons->addWidget(b);
  grid->addLayout(buttons, 3, 0, 1, 2);
  auto* steps = new dlg::CExStatic(1030,
                                   "Step 1 - Place calibrator over microphone\nStep 2 - Enter the calibrator SPL\n"
                                   "Step 3 - Tap [Calibrate].  The current SPL should now match the calibrator SPL.");
  steps->setWordWrap(true);
  grid->addWidget(steps, 4, 0, 1, 2);
  connect(calibrate, &QPushButton::clicked, this, [this] { Calibrate(); });
  connect(clear, &QPushButton::clicked, this, [this] { ClearConstant(); });
  connect(manual, &QPushButton::clicked, this, [this] { ManualSet(); });
  columns->addWidget(section_, 1);
  box->addLayout(columns);
  auto* row = dlg::OkCancelRow(this);
  toggle_ = new dlg::CExButton(kIdCalibrateToggle, "Calibrate...");
  row->addButton(toggle_, QDialogButtonBox::ActionRole);
  connect(toggle_, &QPushButton::clicked, this, [this] { ShowCalibration(!shown_); });
  box->addWidget(row);
  // While the calibration section is shown, the timer refreshes the current SPL every 200 ms;
  // ShowCalibration starts and stops it.
  connect(&refresh_, &QTimer::timeout, this, [this] { current_->setText(OneDecimal(app_.sequence.Dbas())); });
  section_->hide();
  ShowConstant();
}

// Shows the constant and the reading for input_. For inputs 6 and up the toggle is disabled, and
// an open calibration section is closed.
void CDlgSelectInput::ShowConstant() {
  constant_->setText(OneDecimal(constants_[input_]));
  current_->setText(OneDecimal(app_.sequence.Dbas()));
  toggle_->setEnabled(input_ < 6);
  if (input_ >= 6 && shown_) ShowCalibration(false);
}

// Pushes the input and its constant to the jacket and the sequence at once, so the current SPL
// reflects each change before OK.
void CDlgSelectInput::ApplyLive() {
  app_.jacket.SetInput(InputType(input_), 1);
  app_.sequence.SetCalibration(constants_[input_], app_.GainDb());
}

// Out-of-range inputs are ignored. Choosing the same input again does not set changed_, but it
// still reapplies the settings and redraws.
void CDlgSelectInput::SelectRadio(int input) {
  if (input < 0 || input >= kInputs) return;
  if (QAbstractButton* b = group_->button(kIdFirstInput + input)) b->setChecked(true);
  if (input != input_) changed_ = true;
  input_ = input;
  ApplyLive();
  ShowConstant();
}

void CDlgSelectInput::ShowCalibration(bool show) {
  // Returns without any change of state, so the toggle and the timer stay as they were.
  if (show && input_ >= 6) return;  // line inputs are not calibrated here
  shown_ = show;
  section_->setVisible(show);
  toggle_->setText(show ? "Hide..." : "Calibrate...");
  if (show) refresh_.start(200);
  else refresh_.stop();
  // Resizes the dialog to fit the shown or hidden section.
  adjustSize();
}

double CDlgSelectInput::CalibratorLevel() {
  // Clamps the level to 0..120 and writes it back normalised, so "130" becomes "120.0" and "abc"
  // becomes "94.0".
  const double level = std::clamp(ParseOr(calibrator_->text(), 94.0), 0.0, 120.0);
  calibrator_->setText(OneDecimal(level));
  return level;
}

void CDlgSelectInput::Calibrate() {
  // The new constant comes from CalibratedConstant, given the old constant, the calibrator level
  // and the current reading. It is then applied at once, so the reading shows the result.
  constants_[input_] = CalibratedConstant(constants_[input_], CalibratorLevel(), app_.sequence.Dbas());
  changed_ = true;
  ApplyLive();
  ShowConstant();
}

void CDlgSelectInput::ManualSet() {
  // Takes the calibrator level itself as the constant: entering 94.0 makes the constant 94.0.
  constants_[input_] = CalibratorLevel();
  changed_ = true;
  ApplyLive();
  ShowConstant();
}

void CDlgSelectInput::ClearConstant() {
  constants_[input_] = 0.0;
  changed_ = true;
  ApplyLive();
  ShowConstant();
}

void CDlgSelectInput::accept() {
  // Cancel keeps the dialog open. No closes it as rejected, so the caller keeps neither Input nor
  // Constants.
  if (changed_) {
    const PromptAnswer answer = ui::platform::Ask(
        this, kCaption,
        "You have changed either the current input, or a calibration constant.  Are you sure you want to continue "
        "with the new settings?",
        PromptButtons::YesNoCancel, PromptIcon::Question);
    if (answer == PromptAnswer::Cancel) return;
    if (answer == PromptAnswer::No) {
      reject();
      return;
    }
  }
  QDialog::accept();
}

// ---- Diagnostics ---------------------------------------------------------------

CDlgDiagnostics::CDlgDiagnostics(SpektaApp& app, PasswordGate& gate, bool showDiag, QWidget* parent)
    : CceDlg(140, parent) {
  // Only the first checkbox has an effect; ShowDiag reads it. The other controls are kept but do
  // nothing.
  setWindowTitle("Diagnostics");
  AddMenu("&Password")->addAction("&Change Password...", this, [&gate] { gate.Change(); });
  auto* box = new QVBoxLayout(this);
  if (MenuBar()) box->setMenuBar(MenuBar());
  show_ = new QCheckBox("Display diagnostic information");
  show_->setObjectName(dlg::ControlName(1081));
  show_->setChecked(showDiag);
  box->addWidget(show_);
  // Kept as the dialog has always had them: the run time and the constant
  // pass through unchanged, the RCA check has no function.
  auto* grid = new QGridLayout;
  auto* runTime = dlg::AddLabelled(grid, 0, "Run Time:", new dlg::CExEdit(1083, QString::number(app.settings.runTime)));
  auto* constant =
      dlg::AddLabelled(grid, 1, "Calibration constant for current input:", new dlg::CExEdit(1084, OneDecimal(app.Constant())));
  for (QWidget* w : {static_cast<QWidget*>(runTime), static_cast<QWidget*>(constant)}) w->hide();
  // Hides every widget in the grid, including the labels AddLabelled created, which the loop above
  // cannot reach.
  for (int i = 0; i < grid->count(); ++i)
    if (QWidget* w = grid->itemAt(i)->widget()) w->hide();
  box->addLayout(grid);
  auto* rca = new QCheckBox("Display RCA (Left) input");
  rca->setObjectName(dlg::ControlName(1082));
  box->addWidget(rca);
  box->addWidget(dlg::OkCancelRow(this));
}

bool CDlgDiagnostics::ShowDiag() const { return show_->isChecked(); }

// ---- Preferences ---------------------------------------------------------------

CDlgPreferences::CDlgPreferences(SpektaApp& app, QWidget* parent)
    : CceDlg(142, parent), app_(app), gate_(app, this), settings_(app.settings), constants_(app.constants) {
  // The dialog edits copies of the app's settings and constants. Its own gate means the password
  // is asked for at most once while the dialog is open.
  setWindowTitle("Preferences");
  QMenu* more = AddMenu("&More");
  QAction* input = more->addAction("&Select Input / Calibrate...", this, [this] { SelectInput(); });
  input->setObjectName(QString::number(kCmdSelectInput));
  QAction* diag = more->addAction("&Diagnostics...", this, [this] { Diagnostics(); });
  diag->setObjectName(QString::number(kCmdDiagnostics));
  auto* box = new QVBoxLayout(this);
  if (MenuBar()) box->setMenuBar(MenuBar());
  // Each checkbox is named after its control id and added straight to the main layout.
  auto check = [box](int id, const char* text, bool on) {
    auto* c = new QCheckBox(text);
    c->setObjectName(dlg::ControlName(id));
    c->setChecked(on);
    box->addWidget(c);
    return c;
  };
  auto_ = check(kIdAutoLocation, "Use auto-incrementing location number", settings_.useAutoLocationNum);
  sound_ = check(kIdPlaySound, "Play a sound when a test completes", settings_.playSound);
  flash_ = check(kIdFlash, "Flash the screen when a test completes", settings_.flashScreen);
  auto* voices = new QGroupBox("STI Source Signal Gender:");
  auto* voiceBox = new QHBoxLayout(voices);
  QButtonGroup* group = dlg::RadioGroup(this);
  male_ = dlg::AddRadio(group, voiceBox, "Male Voice", kIdMale);
  QRadioButton* female = dlg::AddRadio(group, voiceBox, "Female Voice", kIdFemale);
  (settings_.voice == 1 ? female : male_)->setChecked(true);
  box->addWidget(voices);
  auto* grid = new QGridLayout;
  scheme_ = new QComboBox;
  scheme_->setObjectName(dlg::ControlName(kIdScheme));
  // The list is in name order, with each item carrying its scheme index. A stored index missing
  // from the table matches no item, leaving no selection, and accept then reads an invalid value
  // as 0.
  for (int i : SchemesByName()) scheme_->addItem(SchemeName(i), i);
  scheme_->setCurrentIndex(scheme_->findData(settings_.colorScheme));
  dlg::AddLabelled(grid, 0, "Color Scheme:", scheme_);
  box->addLayout(grid);
  box->addWidget(dlg::OkCancelRow(this));
}

// The input choice and the calibration both need the password first. Only an accepted dialog
// changes the copies, which reach the app through whoever reads the settings after this dialog.
void CDlgPreferences::SelectInput() {
  if (!gate_.Pass()) return;
  CDlgSelectInput dialog(app_, gate_, settings_.input, constants_, this);
  if (dialog.exec() == QDialog::Accepted) {
    settings_.input = dialog.Input();
    constants_ = dialog.Constants();
  }
}

void CDlgPreferences::Diagnostics() {
  if (!gate_.Pass()) return;
  CDlgDiagnostics dialog(app_, gate_, settings_.showDiag != 0, this);
  // The stored flag is an int: nonzero shows diagnostics, and it is written back as 1 or 0.
  if (dialog.exec() == QDialog::Accepted) settings_.showDiag = dialog.ShowDiag() ? 1 : 0;
}

void CDlgPreferences::accept() {
  // Copies each control into the settings copy; the input, the constants and the diagnostics flag
  // were already updated by the sub-dialogs.
  settings_.useAutoLocationNum = auto_->isChecked() ? 1 : 0;
  settings_.playSound = sound_->isChecked() ? 1 : 0;
  settings_.flashScreen = flash_->isChecked() ? 1 : 0;
  settings_.voice = male_->isChecked() ? 0 : 1;
  settings_.colorScheme = scheme_->currentData().toInt();
  // A password changed meanwhile is kept.
  settings_.password = app_.settings.password;
  QDialog::accept();
}

// ---- Help Topics and About ------------------------------------------------------

QString HelpFolder() {
  // A Help folder next to the executable is preferred. Otherwise the path is built from the
  // executable's folder and cleaned, so /opt/x/bin gives /opt/x/share/rm61/spekta/Help.
  const QString beside = QCoreApplication::applicationDirPath() + "/Help";
  if (QFileInfo(beside).isDir()) return beside;
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/rm61/spekta/Help");
}

QStringList HelpTopicFiles(const QString& folder) {
  QStringList files;
  for (const QString& name : QDir(folder).entryList({"*.txt"}, QDir::Files)) {
    // Keeps only names of at least eight characters that begin with two digits and an underscore:
    // "01_Intro.txt" passes, while "Intro.txt" and "01_.txt" do not.
    if (name.size() > 7 && name[0].isDigit() && name[1].isDigit() && name[2] == '_') files << name;
  }
  // The case-insensitive sort lets the two-digit prefix set the order, so "02_…" comes before
  // "10_…".
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  return files;
}

QString HelpTopicName(const QString& file) {
  // Drops the three-character prefix and the last extension, so "01_Getting Started.txt" gives
  // "Getting Started". A name with no dot keeps the rest whole.
  const QString rest = file.mid(3);
  const int dot = rest.lastIndexOf('.');
  return dot < 0 ? rest : rest.left(dot);
}

CHelpTopicsDlg::CHelpTopicsDlg(const QString& folder, QWidget* parent) : CceDlg(150, parent) {
  setWindowTitle("Help Topics");
  auto* box = new QVBoxLayout(this);
  auto* topics = new QComboBox;
  topics->setObjectName(dlg::ControlName(1090));
  auto* text = new QPlainTextEdit;
  text->setObjectName(dlg::ControlName(1091));
  text->setReadOnly(true);
  box->addWidget(topics);
  box->addWidget(text);
  box->addWidget(dlg::OkRow(this));
  const QDir dir(folder);
  // Each item holds the full file path, and the file is read again each time its topic is chosen.
  for (const QString& name : HelpTopicFiles(folder)) topics->addItem(HelpTopicName(name), dir.filePath(name));
  auto show = [topics, text](int index) {
    QFile file(topics->itemData(index).toString());
    // A file that cannot be opened shows empty text.
    text->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
  };
  connect(topics, &QComboBox::currentIndexChanged, this, show);
  // The first addItem selects item 0 before the signal is connected, so the first topic is loaded
  // here. An empty folder shows nothing.
  if (topics->count() > 0) show(0);
  resize(520, 380);
}

QString AboutModuleText(client::jacket::CJacket& jacket) {
  std::string revision;
  // An absent module, or a revision that cannot be read, gives only the "not present" line.
  if (!jacket.IsPresent() || !jacket.GetVersionString(revision)) return "RM-61 not present";
  QString text = QString("RM-61 Revision: %1\n").arg(QString::fromStdString(revision));
  client::jacket::DriverInfo info{};
  if (jacket.GetDriverInfo(info)) {
    // Builds a little-endian 32-bit word from four bytes of the driver info: bytes 02 00 05 00
    // give 0x00050002.
    auto word = [&info](int at) {
      return static_cast<uint32_t>(info[at]) | static_cast<uint32_t>(info[at + 1]) << 8 |
             static_cast<uint32_t>(info[at + 2]) << 16 | static_cast<uint32_t>(info[at + 3]) << 24;
    };
    // The version is the high and low halves of the word at byte 8, then the high half of the word
    // at 12; the word 0x00050002 at byte 8 gives 5.2 as the first two parts.
    text += QString::asprintf("Driver Version: %hu.%hu.%hu", static_cast<unsigned short>(word(8) >> 16),
                              static_cast<unsigned short>(word(8) & 0xFFFF), static_cast<unsigned short>(word(12) >> 16));
  } else {
    text += "Driver Version: Unknown";
  }
  std::string tag;
  // The build tag is added in brackets only when it can be read and is not empty.
  if (jacket.GetBuildTag(tag) && !tag.empty()) text += QString(" [%1]").arg(QString::fromStdString(tag));
  return text;
}

CAboutDlg::CAboutDlg(client::jacket::CJacket& jacket, QWidget* parent) : CceDlg(100, parent) {
  setWindowTitle("About Spekta");
  auto* box = new QVBoxLayout(this);
  unsigned short major = 0, minor = 0, patch = 0;
  // Fields that sscanf cannot parse stay 0, so a version text of "3.1" is shown as Version 3.1.0.
  std::sscanf(RM61_VERSION_TEXT, "%hu.%hu.%hu", &major, &minor, &patch);
  box->addWidget(new dlg::CExStatic(1086, QString("Spekta %1").arg(QString::asprintf("Version %hu.%hu.%hu", major, minor, patch))));
  auto* module = new dlg::CExStatic(1087, AboutModuleText(jacket));
  module->setWordWrap(true);
  box->addWidget(module);
  box->addWidget(dlg::OkRow(this));
}

}  // namespace apps::spekta::window
