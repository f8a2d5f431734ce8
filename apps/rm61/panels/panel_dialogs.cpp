// "Set dB Levels" and "Chart Time".
#include "apps/rm61/panels/panel_dialogs.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace apps::rm61 {

CDbLevelsDlg::CDbLevelsDlg(int lowerDb, int upperDb, QWidget* parent) : CceDlg(kTemplate, parent) {
  setWindowTitle("Set dB Levels");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  upper_ = ui::dialogs::AddLabelledSpin(grid, 0, "Upper Warning Level (dB):", kUpperEdit, kUpperSpin);
  lower_ = ui::dialogs::AddLabelledSpin(grid, 1, "Lower Warning Level (dB):", kLowerEdit, kLowerSpin);
  // Both warning levels are limited to 0..200 dB.
  for (auto* spin : {upper_.spin, lower_.spin}) spin->SetRange(0, 200);
  upper_.spin->SetPos(upperDb);
  lower_.spin->SetPos(lowerDb);
  box->addLayout(grid);
  box->addWidget(ui::dialogs::OkCancelRow(this));
}

int CDbLevelsDlg::LowerDb() const {
  // Both edits' texts are read and sorted, so entering lower 90 and upper 70 gives a lower of 70
  // and an upper of 90.
  return std::min(lower_.spin->PosForText(lower_.edit->text()), upper_.spin->PosForText(upper_.edit->text()));
}

int CDbLevelsDlg::UpperDb() const {
  return std::max(lower_.spin->PosForText(lower_.edit->text()), upper_.spin->PosForText(upper_.edit->text()));
}

CChartTimeDlg::CChartTimeDlg(int chartMinutes, QWidget* parent) : CceDlg(kTemplate, parent), original_(chartMinutes) {
  setWindowTitle("Chart Time");
  auto* box = new QVBoxLayout(this);
  group_ = ui::dialogs::RadioGroup(this);
  static const char* const kNames[] = {"1 min",   "5 mins",  "15 mins", "30 mins",   "1 hour",
                                       "2 hours", "4 hours", "8 hours", "Continuous"};
  for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i) {
    QRadioButton* radio = ui::dialogs::AddRadio(group_, box, kNames[i], kFirstRadio + i);
    // A radio is checked only when chartMinutes is one of kChartTimes; any other value leaves none
    // checked.
    if (kChartTimes[i] == chartMinutes) radio->setChecked(true);
  }
  box->addWidget(ui::dialogs::OkCancelRow(this));
}

int CChartTimeDlg::ChartMinutes() const {
  // With nothing checked, CheckedId gives -1 and the original time is kept. Otherwise the id is
  // mapped back to a time, for example 1105 gives kChartTimes[4], which is 60.
  const int id = ui::dialogs::CheckedId(group_, -1);
  if (id < kFirstRadio || id >= kFirstRadio + static_cast<int>(std::size(kChartTimes))) return original_;
  return kChartTimes[id - kFirstRadio];
}

}  // namespace apps::rm61
