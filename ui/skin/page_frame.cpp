// The fixed-size main window of the page programs.
#include "ui/skin/page_frame.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>

#include "ui/skin/skin_view.h"

namespace ui::skin {

CPageFrame::CPageFrame(QSize size, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  move(0, 0);
  setFixedSize(size);
  setAcceptDrops(true);
}

CPageFrame::~CPageFrame() = default;

QSize CPageFrame::ViewSize() const {
  const int menu = menuWidget() != nullptr ? menuWidget()->sizeHint().height() : 0;
  return QSize(width(), height() - menu);
}

void CPageFrame::SetView(CSkinView* view) {
  setCentralWidget(view);
  view->resize(ViewSize());
  view->setFixedSize(view->size());
}

void CPageFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CPageFrame::dropEvent(QDropEvent* event) { event->acceptProposedAction(); }

}  // namespace ui::skin
