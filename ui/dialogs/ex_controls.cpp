// The dialog controls and the up-down control.
#include "ui/dialogs/ex_controls.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ui::dialogs {

// The control number becomes the object name, so FindControl and window tests can look the button
// up by that number.
CExButton::CExButton(int id, const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setObjectName(QString::number(id));
}

CExEdit::CExEdit(int id, const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setObjectName(QString::number(id));
}

CExStatic::CExStatic(int id, const QString& text, QWidget* parent) : QLabel(text, parent) {
  setObjectName(QString::number(id));
}

// The two arrow buttons are stacked with no margin or spacing, and both expand vertically, so each
// takes half of the control's height.
CExSpinButtonCtrl::CExSpinButtonCtrl(int id, QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  setObjectName(QString::number(id));
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setObjectName("up");
  down_->setObjectName("down");
  for (QToolButton* b : {up_, down_}) {
    // Auto-repeat makes a held arrow send clicked again and again, and each click is one Step.
    // NoFocus keeps keyboard focus in the buddy edit, so its typed text and the Up and Down keys
    // stay there.
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(up_);
  layout->addWidget(down_);
  connect(up_, &QToolButton::clicked, this, [this]() { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this]() { Step(-1); });
}

// The event filter moves from the old buddy to the new one, so keys in a former buddy stop
// stepping. The new buddy's text is replaced by the current position.
void CExSpinButtonCtrl::SetBuddy(QLineEdit* buddy) {
  if (buddy_ != nullptr) buddy_->removeEventFilter(this);
  buddy_ = buddy;
  if (buddy_ != nullptr) {
    buddy_->installEventFilter(this);
    buddy_->setText(TextForPos(pos_));
  }
}

void CExSpinButtonCtrl::SetRange(int low, int high) {
  // Reversed bounds are swapped, not refused: SetRange(100, 0) gives 0..100. SetPos then clamps
  // the old position into the new range and rewrites the buddy.
  low_ = std::min(low, high);
  high_ = std::max(low, high);
  SetPos(pos_);
}

void CExSpinButtonCtrl::SetScale(int scale, int decimals) {
  // Only the display changes here, not pos_: position 940 shows as "940" at scale 1 and as "94.0"
  // at scale 10 with one decimal.
  scale_ = std::max(1, scale);
  decimals_ = std::max(0, decimals);
  if (buddy_ != nullptr) buddy_->setText(TextForPos(pos_));
}

void CExSpinButtonCtrl::SetPos(int pos) {
  pos_ = std::clamp(pos, low_, high_);
  if (buddy_ != nullptr) buddy_->setText(TextForPos(pos_));
}

QString CExSpinButtonCtrl::TextForPos(int pos) const {
  return QString::number(static_cast<double>(pos) / scale_, 'f', decimals_);
}

// The text is rounded to a whole unit before it is clamped. For example, "80.04" at scale 10 is
// 800.4, which becomes 800. Clamping while the value is still a double keeps a huge typed value
// such as 1e20 from overflowing int. NaN, infinity and non-numbers give back pos_.
int CExSpinButtonCtrl::PosForText(const QString& text) const {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return pos_;
  const double units = std::clamp(std::round(value * scale_), static_cast<double>(low_),
                                  static_cast<double>(high_));
  return static_cast<int>(units);
}

// The step starts from the buddy's text, so a typed value is honoured. PositionChanged is emitted
// even when clamping leaves the position unchanged, for example Step(1) at high_.
void CExSpinButtonCtrl::Step(int count) {
  const int from = buddy_ != nullptr ? PosForText(buddy_->text()) : pos_;
  // 64-bit sum: a long auto-repeat cannot overflow past the range.
  const long long to = static_cast<long long>(from) + count;
  SetPos(static_cast<int>(std::clamp<long long>(to, low_, high_)));
  emit PositionChanged(pos_);
}

bool CExSpinButtonCtrl::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses in the current buddy are handled, and only while this control is enabled.
  // Returning true consumes Up and Down, so the line edit never acts on them itself.
  if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui::dialogs
