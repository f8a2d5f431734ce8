// The main window of a page program (Levmon, Ohmra, delay): caption, system
// menu and minimise box but no sizing border, at 0,0 with a fixed size
// (800 x 480 for the touch screen); its view fills the client area below
// the menu bar. Files dropped on it are taken and not interpreted.
#pragma once

#include <QMainWindow>
#include <QSize>

namespace ui::skin {

class CSkinView;

inline constexpr QSize kPageFrameSize(800, 480);

class CPageFrame : public QMainWindow {
 public:
  explicit CPageFrame(QSize size = kPageFrameSize, QWidget* parent = nullptr);
  ~CPageFrame() override;

  // Makes view the central widget, fixed at the client size left below the
  // menu bar, so pages are laid out for the size they are shown at. Build
  // the menu first.
  void SetView(CSkinView* view);
  // The client size a view gets below the menu bar.
  QSize ViewSize() const;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace ui::skin
