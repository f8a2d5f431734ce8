// The small dialogs of the readout screens: "Set dB Levels" (the two
// warning levels) and "Chart Time" (the chart speed).
#pragma once

#include "ui/dialogs/cce_dlg.h"
#include "ui/dialogs/dialog_helpers.h"

class QButtonGroup;

namespace apps::rm61 {

class CDbLevelsDlg : public ui::dialogs::CceDlg {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 150;
  static constexpr int kUpperEdit = 1001;
  static constexpr int kUpperSpin = 1002;
  static constexpr int kLowerEdit = 1003;
  static constexpr int kLowerSpin = 1004;

  CDbLevelsDlg(int lowerDb, int upperDb, QWidget* parent = nullptr);
  // The levels as entered, lower first; an upper below the lower swaps them.
  int LowerDb() const;
  int UpperDb() const;

 private:
  ui::dialogs::SpinEdit upper_;
  ui::dialogs::SpinEdit lower_;
};

class CChartTimeDlg : public ui::dialogs::CceDlg {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 111;
  static constexpr int kFirstRadio = 1101;  // 1 min .. Continuous

  CChartTimeDlg(int chartMinutes, QWidget* parent = nullptr);
  int ChartMinutes() const;

 private:
  QButtonGroup* group_;
  int original_;
};

// The chart times offered, in the dialog's order (0 = continuous).
inline constexpr int kChartTimes[] = {1, 5, 15, 30, 60, 120, 240, 480, 0};

}  // namespace apps::rm61
