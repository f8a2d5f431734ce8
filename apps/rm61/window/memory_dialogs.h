// The analyser's memory dialogs: "File/Memory" (a row per memory 1-9 and P
// with its name and Store / Load / Clear, the peak curve's Store Peak,
// Clear All, Done) and "Subtract/Offset Data" (the curves S1 and S2 and
// what to do with their difference). They only show and ask; the memory
// wiring acts on the memories.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <span>

#include "apps/rm61/files/memories.h"

class QButtonGroup;
class QLineEdit;
class QPushButton;

namespace apps::rm61::window {

// Dialog 110 (landscape) or 163 (portrait) "File/Memory". Buttons and name
// fields carry object names for scripted use: "store0".."store9",
// "load0".., "clear0".., "name0".. (row 9 is P), "storePeak", "peakName",
// "clearAll", "done".
class CMemoryDlg : public QDialog {
 public:
  enum class Action { Store, Load, Clear, StorePeak, ClearAll };
  // row: 0..9 for Store, Load and Clear, -1 otherwise.
  using Handler = std::function<void(Action action, int row)>;

  CMemoryDlg(const SpectrumMemories& memories, bool portrait, Handler handler, QWidget* parent);
  // The name fields from the memories as they are now.
  void Refresh();
  QString NameText(int row) const;
  QString PeakText() const;

 private:
  const SpectrumMemories& memories_;
  Handler handler_;
  std::array<QLineEdit*, kMemoryRows> names_{};
  QLineEdit* peakName_ = nullptr;
};

// Dialog 112 (landscape) or 164 (portrait) "Subtract/Offset Data": the
// curves offered in two columns S1 and S2 ("R", "A", "1".."9", "P" as
// choices holds them: kLiveCurve, kAverageCurve or a memory row), and
// "Subtract (S1-S2)", "NIC (S1-S2)", "CANCEL". Radio buttons are named
// "s1_R", "s2_A", "s1_3", "s2_P" ...; the buttons "subtract", "nic",
// "cancel".
class CSubtractDlg : public QDialog {
 public:
  enum class Choice { Subtract, Nic, Cancel };
  CSubtractDlg(std::span<const int> choices, bool portrait, QWidget* parent);
  Choice Result() const { return choice_; }
  int S1() const;
  int S2() const;
  // "R", "A", "1".."9", "P".
  static QString CurveName(int curve);

 private:
  void Finish(Choice choice);
  QButtonGroup* s1_;
  QButtonGroup* s2_;
  Choice choice_ = Choice::Cancel;
};

}  // namespace apps::rm61::window
