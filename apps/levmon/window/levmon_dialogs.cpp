// The logger's dialogs.
#include "apps/levmon/window/levmon_dialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/dialogs/dialog_helpers.h"
#include "ui/platform/prompts.h"

namespace apps::levmon::window {

using ui::dialogs::AddLabelled;
using ui::dialogs::AddRadio;
using ui::dialogs::CheckedId;
using ui::dialogs::IntEdit;
using ui::dialogs::OkCancelRow;
using ui::dialogs::RadioColumn;
using ui::dialogs::RadioGroup;

// ---- Options --------------------------------------------------------------

COptionsDlg::COptionsDlg(QWidget* parent, int code)
    : QDialog(parent), code_(code), time_(RadioGroup(this)), weighting_(RadioGroup(this)),
      statistic_(RadioGroup(this)) {
  setWindowTitle("Options");
  setObjectName("162");
  using C = OptionsChoice;
  auto* columns = new QHBoxLayout;
  columns->addWidget(RadioColumn("Time Weighting", time_,
                                 {{"Fast", C::kFast}, {"Slow", C::kSlow}, {"Peak", C::kPeak},
                                  {"Impulse", C::kImpulse}, {"LEQ", C::kLeq}, {"Short LEQ", C::kShortLeq}}));
  columns->addWidget(RadioColumn("Weighting", weighting_, {{"A Weighted", C::kA}, {"C Weighted", C::kC}, {"Z Weighted", C::kZ}}));
  columns->addWidget(RadioColumn("Statistics", statistic_, {{"None", C::kNone}, {"LMax", C::kMax}, {"LMin", C::kMin}}));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addWidget(OkCancelRow(this));

  const OptionsChoice choice = ChoiceForCode(code);
  if (choice.time != 0) time_->button(choice.time)->setChecked(true);
  if (choice.weighting != 0) weighting_->button(choice.weighting)->setChecked(true);
  statistic_->button(choice.statistic)->setChecked(true);
  TimeChosen(choice.time);
  connect(time_, &QButtonGroup::idClicked, this, [this](int id) { TimeChosen(id); });
}

void COptionsDlg::TimeChosen(int id) {
  const bool allowed = StatisticAllowed(id);
  if (!allowed) statistic_->button(OptionsChoice::kNone)->setChecked(true);
  statistic_->button(OptionsChoice::kMax)->setEnabled(allowed);
  statistic_->button(OptionsChoice::kMin)->setEnabled(allowed);
}

OptionsChoice COptionsDlg::Choice() const {
  OptionsChoice c;
  c.time = CheckedId(time_);
  c.weighting = CheckedId(weighting_);
  c.statistic = CheckedId(statistic_, OptionsChoice::kNone);
  return c;
}

int COptionsDlg::Code() const { return CodeForChoice(Choice(), code_); }

// ---- Dose Settings --------------------------------------------------------

CDoseSettingsDlg::CDoseSettingsDlg(QWidget* parent, int exchangeRateDb, int thresholdDb,
                                   int criterionDb)
    : QDialog(parent), rate_(RadioGroup(this)) {
  setWindowTitle("Dose Settings");
  setObjectName("163");
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Exchange Rate:"), 0, 0);
  auto* rates = new QHBoxLayout;
  AddRadio(rate_, rates, "3", 1011);
  AddRadio(rate_, rates, "4", 1012);
  AddRadio(rate_, rates, "5", 1013);
  grid->addLayout(rates, 0, 1);
  rate_->button(1011 + std::clamp(exchangeRateDb, 3, 5) - 3)->setChecked(true);
  threshold_ = AddLabelled(grid, 1, "Threshold:", IntEdit(1014, thresholdDb, 0, 200));
  criterion_ = AddLabelled(grid, 2, "Criterion:", IntEdit(1015, criterionDb, 0, 200));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelRow(this));
}

int CDoseSettingsDlg::ExchangeRateDb() const { return 3 + rate_->checkedId() - 1011; }
int CDoseSettingsDlg::ThresholdDb() const { return threshold_->text().toInt(); }
int CDoseSettingsDlg::CriterionDb() const { return criterion_->text().toInt(); }

// ---- Timer ----------------------------------------------------------------

CTimerDlg::CTimerDlg(QWidget* parent, int lastTimerValue) : QDialog(parent) {
  setWindowTitle("Timer");
  setObjectName("164");
  int h = 0, m = 0, s = 0;
  CLevmonApp::SplitTimerValue(lastTimerValue, h, m, s);
  auto* grid = new QGridLayout;
  // Plain edits: a validator would quietly turn "-1" into "1".
  hours_ = AddLabelled(grid, 0, "Hours:", new ui::dialogs::CExEdit(1016, QString::number(h)));
  minutes_ = AddLabelled(grid, 1, "Minutes:", new ui::dialogs::CExEdit(1017, QString::number(m)));
  seconds_ = AddLabelled(grid, 2, "Seconds:", new ui::dialogs::CExEdit(1022, QString::number(s)));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelRow(this, "Start"));
}

int CTimerDlg::Hours() const { return hours_->text().trimmed().toInt(); }
int CTimerDlg::Minutes() const { return minutes_->text().trimmed().toInt(); }
int CTimerDlg::Seconds() const { return seconds_->text().trimmed().toInt(); }

void CTimerDlg::accept() {
  const struct {
    QLineEdit* edit;
    const char* name;
    int high;
  } fields[] = {{hours_, "Hours", kMaxHours}, {minutes_, "Minutes", 59}, {seconds_, "Seconds", 59}};
  for (const auto& field : fields) {
    int value = 0;
    if (ui::dialogs::ParseWholeNumber(field.edit->text(), 0, field.high, value)) continue;
    ui::platform::Tell(this, "Timer", ui::dialogs::WholeNumberRangeText(field.name, 0, field.high),
                       ui::platform::PromptIcon::Warning);
    field.edit->setFocus();
    field.edit->selectAll();
    return;
  }
  QDialog::accept();
}

// ---- Job / Area -----------------------------------------------------------

CJobAreaDlg::CJobAreaDlg(QWidget* parent, const QString& job, const QString& area)
    : QDialog(parent) {
  setWindowTitle("Job / Area Name");
  setObjectName("138");
  auto* grid = new QGridLayout;
  job_ = AddLabelled(grid, 0, "Job Name:", new ui::dialogs::CExEdit(1000, job));
  area_ = AddLabelled(grid, 1, "Area Name:", new ui::dialogs::CExEdit(1001, area));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelRow(this));
  setMinimumWidth(420);
}

QString CJobAreaDlg::Job() const { return job_->text(); }
QString CJobAreaDlg::Area() const { return area_->text(); }

// ---- Select Input / Calibrate ---------------------------------------------

CDlgSelectInput::CDlgSelectInput(QWidget* parent, CLevmonApp& app)
    : QDialog(parent), app_(app), inputs_(RadioGroup(this)) {
  setWindowTitle("Select Input / Calibrate");
  setObjectName("101");
  auto* inputBox = new QGroupBox("Input");
  auto* inputLayout = new QVBoxLayout(inputBox);
  for (int i = 0; i < kInputs; ++i) AddRadio(inputs_, inputLayout, kInputNames[i], 413 + i);
  toggle_ = new ui::dialogs::CExButton(432, "Calibrate...");
  inputLayout->addWidget(toggle_);

  panel_ = new QGroupBox("Calibration Settings (1kHz)");
  auto* grid = new QGridLayout(panel_);
  constant_ = AddLabelled(grid, 0, "Calibration constant:", new ui::dialogs::CExStatic(423));
  spl_ = AddLabelled(grid, 1, "Current SPL:", new ui::dialogs::CExStatic(425, "0.0"));
  calibrator_ = AddLabelled(grid, 2, "Calibrator SPL:", new QDoubleSpinBox);
  calibrator_->setObjectName("427");  // the edit and its up-down control 428
  calibrator_->setDecimals(1);
  calibrator_->setRange(0.0, 150.0);
  calibrator_->setSingleStep(0.1);
  calibrator_->setValue(94.0);
  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, int> actions[] = {{"Clear", 430}, {"Calibrate", 429}, {"Manual Set", 1017}};
  for (const auto& [text, id] : actions) {
    auto* button = new ui::dialogs::CExButton(id, text);
    button->setAutoDefault(false);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, id = id]() {
      if (id == 430) app_.CalibrateClear();
      if (id == 429) app_.CalibrateAgainst(CalibratorDb());
      if (id == 1017) app_.CalibrateManualSet(CalibratorDb());
      ShowConstant();
    });
  }
  grid->addLayout(buttons, 3, 0, 1, 2);
  auto* steps = new QLabel(
      "1. Put the calibrator on the microphone and switch it on.\n"
      "2. Enter the calibrator's level in Calibrator SPL.\n"
      "3. Tap Calibrate when Current SPL is steady.");
  grid->addWidget(steps, 4, 0, 1, 2);
  panel_->hide();

  auto* columns = new QHBoxLayout;
  columns->addWidget(inputBox);
  columns->addWidget(panel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addWidget(OkCancelRow(this));

  inputs_->button(413 + app_.CalibrateInput())->setChecked(true);
  toggle_->setEnabled(app_.CalibrateInput() != 6);
  ShowConstant();
  connect(inputs_, &QButtonGroup::idClicked, this, [this](int id) { InputChosen(id - 413); });
  connect(toggle_, &QPushButton::clicked, this, [this]() { TogglePanel(); });
  refresh_ = new QTimer(this);
  refresh_->setInterval(200);
  connect(refresh_, &QTimer::timeout, this, [this]() { RefreshSpl(); });
}

double CDlgSelectInput::CalibratorDb() const { return std::clamp(calibrator_->value(), 0.0, 150.0); }

bool CDlgSelectInput::PanelShown() const { return panel_->isVisible(); }

void CDlgSelectInput::InputChosen(int input) {
  app_.CalibrateSelectInput(input);
  ShowConstant();
  // The line input of channel 1 has no calibration panel.
  toggle_->setEnabled(input != 6);
  if (input == 6 && panel_->isVisible()) TogglePanel();
}

void CDlgSelectInput::TogglePanel() {
  const bool show = !panel_->isVisible() && app_.CalibrateInput() != 6;
  panel_->setVisible(show);
  toggle_->setText(show ? "Hide..." : "Calibrate...");
  if (show) {
    RefreshSpl();
    refresh_->start();
  } else {
    refresh_->stop();
  }
  adjustSize();
}

void CDlgSelectInput::ShowConstant() {
  constant_->setText(QString::asprintf("%.1f", app_.CalibrateConstant(app_.CalibrateInput())));
}

void CDlgSelectInput::RefreshSpl() {
  spl_->setText(QString::asprintf("%.1f", static_cast<double>(app_.CalibrateCurrentSpl())));
}

void CDlgSelectInput::accept() {
  if (app_.CalibrateChanged()) {
    const auto answer = ui::platform::Ask(this, "Levmon", kChangedText,
                                          ui::platform::PromptButtons::YesNoCancel,
                                          ui::platform::PromptIcon::Question);
    if (answer == ui::platform::PromptAnswer::Cancel) return;
    if (answer == ui::platform::PromptAnswer::No) {
      reject();
      return;
    }
  }
  QDialog::accept();
}

// ---- About ----------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent, const QString& moduleText) : QDialog(parent) {
  setWindowTitle("About Levmon");
  setObjectName("100");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("<b>Levmon</b> \u2014 LEQ-24 sound level and noise dose logger");
  layout->addWidget(title);
  auto* module = new ui::dialogs::CExStatic(1023, moduleText);
  module->setWordWrap(true);
  layout->addWidget(module);
  layout->addWidget(ui::dialogs::OkRow(this));
}

}  // namespace apps::levmon::window
