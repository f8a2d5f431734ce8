// The dialog base: fonts per display, the title text, the dialog menu.
#include "ui/dialogs/cce_dlg.h"

#include <QFontDatabase>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QWindow>
#include <QWidget>

#include <algorithm>

namespace ui::dialogs {

int FontPixelHeight(int points, int dpi) {
  // Integer arithmetic keeps the rounding exact: trunc(p x d / 72 + 0.5).
  return (points * dpi * 2 + 72) / 144;
}

QString DialogFace() {
  static const QString face = [] {
    const QStringList families = QFontDatabase::families();
    for (const char* candidate : {kDialogFace, "DejaVu Sans", "Liberation Sans"}) {
      if (families.contains(QString::fromLatin1(candidate), Qt::CaseInsensitive)) {
        return QString::fromLatin1(candidate);
      }
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }();
  return face;
}

QFont DialogFont(int points, bool bold, int dpi) {
  QFont font(DialogFace());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(1, FontPixelHeight(points, dpi)));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  return font;
}

namespace {

QFont Placeholder() { return QFont(); }

}  // namespace

CceDlg::CceDlg(int templateId, QWidget* parent)
    : QDialog(parent),
      metrics_{QFontMetrics(Placeholder()), QFontMetrics(Placeholder()), QFontMetrics(Placeholder()),
               QFontMetrics(Placeholder())} {
  setObjectName(QString::number(templateId));
  CreateFonts(logicalDpiY());
}

CceDlg::~CceDlg() = default;

void CceDlg::CreateFonts(int dpi) {
  dpi_ = dpi;
  fonts_[kFont9] = DialogFont(9, false, dpi);
  fonts_[kFont9Bold] = DialogFont(9, true, dpi);
  fonts_[kFont8] = DialogFont(8, false, dpi);
  fonts_[kFont8Bold] = DialogFont(8, true, dpi);
  for (int i = 0; i < kFonts; ++i) metrics_[i] = QFontMetrics(fonts_[i]);
  setFont(fonts_[kFont9]);
}

QMenu* CceDlg::AddMenu(const QString& title) {
  if (menuBar_ == nullptr) {
    menuBar_ = new QMenuBar(this);
    menuBar_->setNativeMenuBar(false);
    if (layout() != nullptr) layout()->setMenuBar(menuBar_);
  }
  return menuBar_->addMenu(title);
}

void CceDlg::showEvent(QShowEvent* event) {
  if (!initialised_) {
    initialised_ = true;
    InitDialog();
  }
  QDialog::showEvent(event);
}

void CceDlg::InitDialog() {
  // The display is known now: the fonts follow it, and follow it again when
  // the dialog is moved to a display of another density.
  if (logicalDpiY() != dpi_) CreateFonts(logicalDpiY());
  if (QWindow* window = windowHandle()) {
    connect(window, &QWindow::screenChanged, this, [this]() {
      if (logicalDpiY() != dpi_) CreateFonts(logicalDpiY());
    });
  }
  // A menu bar made before the layout was set joins it now.
  if (menuBar_ != nullptr && layout() != nullptr && layout()->menuBar() == nullptr) {
    layout()->setMenuBar(menuBar_);
  }
  if (QWidget* title = findChild<QWidget*>(QString::number(kTitleId))) {
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::Text, palette.color(QPalette::Highlight));
    title->setPalette(palette);
    title->update();
  }
  OnInitDialog();
}

}  // namespace ui::dialogs
