// The logger's dialogs: Options (display code of a row), Dose Settings,
// Timer, Job / Area Name, Select Input / Calibrate and About. Controls
// carry their dialog ids as object names ("1002" ...), so tests find them.
#pragma once

#include <QDialog>
#include <QString>

#include "apps/levmon/levmon_app.h"
#include "apps/levmon/window/display_codes.h"

class QAbstractButton;
class QButtonGroup;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QWidget;

namespace apps::levmon::window {

// Options (dialog 162): the radios of a display code.
class COptionsDlg : public QDialog {
 public:
  COptionsDlg(QWidget* parent, int code);
  // The code of the checked radios (the old code when a group has none).
  int Code() const;
  OptionsChoice Choice() const;

 private:
  void TimeChosen(int id);
  int code_;
  QButtonGroup* time_;
  QButtonGroup* weighting_;
  QButtonGroup* statistic_;
};

// "Dose Settings" (dialog 163).
class CDoseSettingsDlg : public QDialog {
 public:
  CDoseSettingsDlg(QWidget* parent, int exchangeRateDb, int thresholdDb, int criterionDb);
  int ExchangeRateDb() const;
  int ThresholdDb() const;
  int CriterionDb() const;

 private:
  QButtonGroup* rate_;
  QLineEdit* threshold_;
  QLineEdit* criterion_;
};

// "Timer" (dialog 164): Start accepts.
class CTimerDlg : public QDialog {
 public:
  // Hours 0..9999, minutes and seconds 0..59: "Start" refuses anything
  // else with a message that gives the range.
  static constexpr int kMaxHours = 9999;
  CTimerDlg(QWidget* parent, int lastTimerValue);
  int Hours() const;
  int Minutes() const;
  int Seconds() const;
  void accept() override;

 private:
  QLineEdit* hours_;
  QLineEdit* minutes_;
  QLineEdit* seconds_;
};

// "Job / Area Name" (dialog 138).
class CJobAreaDlg : public QDialog {
 public:
  CJobAreaDlg(QWidget* parent, const QString& job, const QString& area);
  QString Job() const;
  QString Area() const;

 private:
  QLineEdit* job_;
  QLineEdit* area_;
};

// "Select Input / Calibrate" (dialog 101), working on the engine's copies
// between BeginCalibrate and EndCalibrate.
class CDlgSelectInput : public QDialog {
 public:
  static constexpr const char* kChangedText =
      "You have changed either the current input, or a calibration constant.  Are you sure you "
      "want to continue with the new settings?";
  CDlgSelectInput(QWidget* parent, CLevmonApp& app);
  bool PanelShown() const;
  void accept() override;

 private:
  void InputChosen(int input);
  void TogglePanel();
  void ShowConstant();
  void RefreshSpl();
  double CalibratorDb() const;

  CLevmonApp& app_;
  QButtonGroup* inputs_;
  QPushButton* toggle_;
  QWidget* panel_;
  QLabel* constant_;
  QLabel* spl_;
  QDoubleSpinBox* calibrator_;
  QTimer* refresh_;
};

// "About Levmon" (dialog 100): the module information text.
class CAboutDlg : public QDialog {
 public:
  CAboutDlg(QWidget* parent, const QString& moduleText);
};

}  // namespace apps::levmon::window
