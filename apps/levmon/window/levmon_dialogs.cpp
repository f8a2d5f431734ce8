// The logger's dialogs.
#include "apps/levmon/window/levmon_dialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/platform/prompts.h"

namespace apps::levmon::window {
namespace {

QRadioButton* Radio(QButtonGroup* group, QLayout* layout, const QString& text, int id) {
  auto* radio = new QRadioButton(text);
  radio->setObjectName(QString::number(id));
  group->addButton(radio, id);
  layout->addWidget(radio);
  return radio;
}

QLineEdit* IntEdit(int id, int value, int low, int high) {
  auto* edit = new QLineEdit(QString::number(value));
  edit->setObjectName(QString::number(id));
  edit->setValidator(new QIntValidator(low, high, edit));
  return edit;
}

QDialogButtonBox* OkCancel(QDialog* dialog, const QString& okText = "OK") {
  auto* box = new QDialogButtonBox;
  QPushButton* ok = box->addButton(okText, QDialogButtonBox::AcceptRole);
  ok->setObjectName("IDOK");
  ok->setDefault(true);
  QPushButton* cancel = box->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName("IDCANCEL");
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

// Plain groups are exclusive but may start with nothing checked.
QButtonGroup* Group(QObject* owner) {
  auto* group = new QButtonGroup(owner);
  group->setExclusive(true);
  return group;
}

int Checked(const QButtonGroup* group) {
  const int id = group->checkedId();
  return id < 0 ? 0 : id;
}

}  // namespace

// ---- Options --------------------------------------------------------------

COptionsDlg::COptionsDlg(QWidget* parent, int code)
    : QDialog(parent), code_(code), time_(Group(this)), weighting_(Group(this)), statistic_(Group(this)) {
  setWindowTitle("Options");
  setObjectName("162");
  auto* columns = new QHBoxLayout;
  auto* timeBox = new QGroupBox("Time Weighting");
  auto* timeLayout = new QVBoxLayout(timeBox);
  using C = OptionsChoice;
  Radio(time_, timeLayout, "Fast", C::kFast);
  Radio(time_, timeLayout, "Slow", C::kSlow);
  Radio(time_, timeLayout, "Peak", C::kPeak);
  Radio(time_, timeLayout, "Impulse", C::kImpulse);
  Radio(time_, timeLayout, "LEQ", C::kLeq);
  Radio(time_, timeLayout, "Short LEQ", C::kShortLeq);
  auto* weightBox = new QGroupBox("Weighting");
  auto* weightLayout = new QVBoxLayout(weightBox);
  Radio(weighting_, weightLayout, "A Weighted", C::kA);
  Radio(weighting_, weightLayout, "C Weighted", C::kC);
  Radio(weighting_, weightLayout, "Z Weighted", C::kZ);
  weightLayout->addStretch();
  auto* statBox = new QGroupBox("Statistics");
  auto* statLayout = new QVBoxLayout(statBox);
  Radio(statistic_, statLayout, "None", C::kNone);
  Radio(statistic_, statLayout, "LMax", C::kMax);
  Radio(statistic_, statLayout, "LMin", C::kMin);
  statLayout->addStretch();
  columns->addWidget(timeBox);
  columns->addWidget(weightBox);
  columns->addWidget(statBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addWidget(OkCancel(this));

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
  c.time = Checked(time_);
  c.weighting = Checked(weighting_);
  c.statistic = Checked(statistic_) == 0 ? OptionsChoice::kNone : Checked(statistic_);
  return c;
}

int COptionsDlg::Code() const { return CodeForChoice(Choice(), code_); }

// ---- Dose Settings --------------------------------------------------------

CDoseSettingsDlg::CDoseSettingsDlg(QWidget* parent, int exchangeRateDb, int thresholdDb,
                                   int criterionDb)
    : QDialog(parent), rate_(Group(this)) {
  setWindowTitle("Dose Settings");
  setObjectName("163");
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Exchange Rate:"), 0, 0);
  auto* rates = new QHBoxLayout;
  Radio(rate_, rates, "3", 1011);
  Radio(rate_, rates, "4", 1012);
  Radio(rate_, rates, "5", 1013);
  grid->addLayout(rates, 0, 1);
  rate_->button(1011 + std::clamp(exchangeRateDb, 3, 5) - 3)->setChecked(true);
  grid->addWidget(new QLabel("Threshold:"), 1, 0);
  threshold_ = IntEdit(1014, thresholdDb, 0, 200);
  grid->addWidget(threshold_, 1, 1);
  grid->addWidget(new QLabel("Criterion:"), 2, 0);
  criterion_ = IntEdit(1015, criterionDb, 0, 200);
  grid->addWidget(criterion_, 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancel(this));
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
  grid->addWidget(new QLabel("Hours:"), 0, 0);
  hours_ = IntEdit(1016, h, 0, 9999);
  grid->addWidget(hours_, 0, 1);
  grid->addWidget(new QLabel("Minutes:"), 1, 0);
  minutes_ = IntEdit(1017, m, 0, 9999);
  grid->addWidget(minutes_, 1, 1);
  grid->addWidget(new QLabel("Seconds:"), 2, 0);
  seconds_ = IntEdit(1022, s, 0, 99999);
  grid->addWidget(seconds_, 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancel(this, "Start"));
}

int CTimerDlg::Hours() const { return hours_->text().toInt(); }
int CTimerDlg::Minutes() const { return minutes_->text().toInt(); }
int CTimerDlg::Seconds() const { return seconds_->text().toInt(); }

// ---- Job / Area -----------------------------------------------------------

CJobAreaDlg::CJobAreaDlg(QWidget* parent, const QString& job, const QString& area)
    : QDialog(parent) {
  setWindowTitle("Job / Area Name");
  setObjectName("138");
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Job Name:"), 0, 0);
  job_ = new QLineEdit(job);
  job_->setObjectName("1000");
  grid->addWidget(job_, 0, 1);
  grid->addWidget(new QLabel("Area Name:"), 1, 0);
  area_ = new QLineEdit(area);
  area_->setObjectName("1001");
  grid->addWidget(area_, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancel(this));
  setMinimumWidth(420);
}

QString CJobAreaDlg::Job() const { return job_->text(); }
QString CJobAreaDlg::Area() const { return area_->text(); }

// ---- Select Input / Calibrate ---------------------------------------------

CDlgSelectInput::CDlgSelectInput(QWidget* parent, CLevmonApp& app)
    : QDialog(parent), app_(app), inputs_(Group(this)) {
  setWindowTitle("Select Input / Calibrate");
  setObjectName("101");
  auto* inputBox = new QGroupBox("Input");
  auto* inputLayout = new QVBoxLayout(inputBox);
  for (int i = 0; i < kInputs; ++i) Radio(inputs_, inputLayout, kInputNames[i], 413 + i);
  toggle_ = new QPushButton("Calibrate...");
  toggle_->setObjectName("432");
  inputLayout->addWidget(toggle_);

  panel_ = new QGroupBox("Calibration Settings (1kHz)");
  auto* grid = new QGridLayout(panel_);
  grid->addWidget(new QLabel("Calibration constant:"), 0, 0);
  constant_ = new QLabel;
  constant_->setObjectName("423");
  grid->addWidget(constant_, 0, 1);
  grid->addWidget(new QLabel("Current SPL:"), 1, 0);
  spl_ = new QLabel("0.0");
  spl_->setObjectName("425");
  grid->addWidget(spl_, 1, 1);
  grid->addWidget(new QLabel("Calibrator SPL:"), 2, 0);
  calibrator_ = new QDoubleSpinBox;
  calibrator_->setObjectName("427");  // the edit and its up-down control 428
  calibrator_->setDecimals(1);
  calibrator_->setRange(0.0, 150.0);
  calibrator_->setSingleStep(0.1);
  calibrator_->setValue(94.0);
  grid->addWidget(calibrator_, 2, 1);
  auto* buttons = new QHBoxLayout;
  const std::pair<const char*, int> actions[] = {{"Clear", 430}, {"Calibrate", 429}, {"Manual Set", 1017}};
  for (const auto& [text, id] : actions) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::number(id));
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
  layout->addWidget(OkCancel(this));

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
  auto* module = new QLabel(moduleText);
  module->setObjectName("1023");
  module->setWordWrap(true);
  layout->addWidget(module);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
  box->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(box);
}

}  // namespace apps::levmon::window
