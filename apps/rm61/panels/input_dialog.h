// Dialog 515 "Select Input": what is connected to the module (nine input
// types) or a WAV file as the source, and the calibration of the chosen
// input against a calibrator or a known line voltage. The dialog reaches
// the program through a small host, so it runs without the frame.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string>

#include "apps/rm61/readouts/calibration.h"
#include "ui/dialogs/cce_dlg.h"
#include "ui/dialogs/dialog_helpers.h"

class QButtonGroup;
class QGroupBox;
class QTimer;

namespace apps::rm61 {

class InputDialogHost {
 public:
  virtual ~InputDialogHost() = default;
  // The live level of the selected input at the current weighting, with
  // the constant last given to SetCalibrationDb, in dB.
  virtual double CurrentLevelDb() = 0;
  // Route the module for type 1..9 (Set Input with InputType(type).routing)
  // and analyse its stream channel; type 0 returns to the WAV file opened
  // last.
  virtual void SelectInput(int type) = 0;
  // The constant the level is shown with from now on.
  virtual void SetCalibrationDb(float constantDb) = 0;
  // The file chooser; empty when cancelled.
  virtual QString ChooseWavFile(QWidget* parent) = 0;
  // Checks the file and makes it the source; false with the message.
  virtual bool OpenWavFile(const QString& path, std::string& error) = 0;
  // OK: the constants and type to keep (the pages are written here).
  virtual void Commit(const std::array<float, 9>& constantsDb, int type) = 0;
};

class CInputDlg : public ui::dialogs::CceDlg {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 515;
  static constexpr int kFirstRadio = 1110;     // + input type (0 the WAV file)
  static constexpr int kToggleButton = 1124;   // "Calibrate" / "Hide..."
  static constexpr int kCalibrateButton = 1129;
  static constexpr int kManualSetButton = 1130;
  static constexpr int kClearButton = 110;
  static constexpr int kConstantText = 1131;
  static constexpr int kCurrentText = 1132;
  static constexpr int kCalibratorEdit = 1133;
  static constexpr int kCalibratorSpin = 1134;
  static constexpr int kCalibrationGroup = 1135;
  static constexpr int kTimerMs = 200;         // timer 148

  CInputDlg(InputDialogHost& host, const std::array<float, 9>& constantsDb, int type, bool portrait,
            QWidget* parent = nullptr);
  ~CInputDlg() override;

  const CalibrationSession& Session() const { return session_; }
  double CalibratorDb() const;
  void SetCalibratorDb(double levelDb);
  // The radio of type was chosen (as a tap on it does).
  void ChooseType(int type);
  bool CalibrationShown() const;
  // One timer tick: the current level is read again.
  void RefreshLevel();

  void accept() override;
  void reject() override;

 protected:
  void OnInitDialog() override;

 private:
  void ShowConstant();
  void CheckRadio(int type);
  void EnableCalibration(bool on);

  InputDialogHost& host_;
  CalibrationSession session_;
  QButtonGroup* group_;
  QGroupBox* calibration_;
  ui::dialogs::CExButton* toggle_;
  ui::dialogs::CExButton* calibrate_;
  ui::dialogs::CExButton* manualSet_;
  ui::dialogs::CExButton* clear_;
  ui::dialogs::CExStatic* constant_;
  ui::dialogs::CExStatic* current_;
  ui::dialogs::SpinEdit calibrator_;
  QTimer* timer_;
  double lastLevelDb_ = 0.0;
};

}  // namespace apps::rm61
