// The controls every touch dialog binds: a button, an edit, a static text
// and an up-down control. Each is made with its control number, which
// becomes its object name ("1020"), so code and window tests find it by the
// number the dialog's layout gives it.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QToolButton;

namespace ui::dialogs {

class CExButton : public QPushButton {
  Q_OBJECT

 public:
  CExButton(int id, const QString& text, QWidget* parent = nullptr);
};

class CExEdit : public QLineEdit {
  Q_OBJECT

 public:
  CExEdit(int id, const QString& text = QString(), QWidget* parent = nullptr);
};

class CExStatic : public QLabel {
  Q_OBJECT

 public:
  CExStatic(int id, const QString& text = QString(), QWidget* parent = nullptr);
};

// An up-down control: two arrow buttons that step an integer position
// within a range and write it into a buddy edit. The position counts in
// units of 1/scale, shown with decimals places ("94.0" for position 940
// at scale 10, 1 decimal). Stepping starts from what the buddy shows, so a
// typed value is stepped from, not overwritten; the result is clamped to
// the range. Up and Down keys in the buddy step too.
class CExSpinButtonCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CExSpinButtonCtrl(int id, QWidget* parent = nullptr);

  void SetBuddy(QLineEdit* buddy);
  QLineEdit* Buddy() const { return buddy_; }
  // low <= high; the position is clamped into the new range.
  void SetRange(int low, int high);
  int Low() const { return low_; }
  int High() const { return high_; }
  // scale >= 1 units per shown unit; decimals >= 0.
  void SetScale(int scale, int decimals);
  // Clamps, stores, shows in the buddy; no signal.
  void SetPos(int pos);
  int Pos() const { return pos_; }
  // Steps by count steps (negative: down), as the arrows do.
  void Step(int count);
  // The position a text stands for (rounded to a unit, clamped), or the
  // current position when the text is no number.
  int PosForText(const QString& text) const;
  QString TextForPos(int pos) const;

 signals:
  // After a step by the arrows or the keys, with the new position.
  void PositionChanged(int pos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* buddy_ = nullptr;
  QToolButton* up_;
  QToolButton* down_;
  int low_ = 0;
  int high_ = 100;
  int pos_ = 0;
  int scale_ = 1;
  int decimals_ = 0;
};

}  // namespace ui::dialogs
