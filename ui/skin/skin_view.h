// Windows that show skin pages: CSkinView (a program's full-window view,
// one page at a time), CSkinWnd (a modal popup with one page), and the
// chart wrappers CSkinStrip and CSkinBar that embed chart windows in pages.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/skin/bar_chart.h"
#include "ui/skin/skin.h"
#include "ui/skin/strip_chart.h"

namespace ui::skin {

// A control that owns a chart window placed on its rectangle; Show(bool)
// shows or hides the window, Draw draws the chart into the page picture.
class CSkinStrip : public CSkinControl {
 public:
  CSkinStrip(int id, CSkinPage* page, QWidget* parent, const SkinRect& rect);
  ~CSkinStrip() override;
  void Draw(QPainter& painter) override;
  void Show(bool show) override;
  CStripChart* Chart() const { return chart_; }

 private:
  QPointer<CStripChart> chart_;
};

class CSkinBar : public CSkinControl {
 public:
  CSkinBar(int id, CSkinPage* page, QWidget* parent, const SkinRect& rect);
  ~CSkinBar() override;
  void Draw(QPainter& painter) override;
  void Show(bool show) override;
  CBarChart* Chart() const { return chart_; }

 private:
  QPointer<CBarChart> chart_;
};

// Adds a chart wrapper to page with its chart window on parent; nullptr
// when the id is taken.
CSkinStrip* AddStrip(CSkinPage* page, int id, QWidget* parent, const SkinRect& rect);
CSkinBar* AddBar(CSkinPage* page, int id, QWidget* parent, const SkinRect& rect);

// A full-window view of pages: the current page is painted off-screen and
// copied to the window in one piece; taps follow the view rules. On its
// display tick the view brings the current page up to date.
class CSkinView : public QWidget {
 public:
  explicit CSkinView(QWidget* parent = nullptr);
  ~CSkinView() override;

  // The view owns its pages; the first one added becomes current.
  CSkinPage* AddPage(std::unique_ptr<CSkinPage> page);
  // Hides the old page's chart windows, shows the new one's, repaints.
  void ShowPage(CSkinPage* page);
  CSkinPage* CurrentPage() const { return current_; }
  // The current page drawn off-screen at the view's size.
  QImage RenderPage();

  // The display tick: Tick() every ms milliseconds on the view's thread
  // until StopTicking() (or the view goes).
  void StartTicking(int ms) { tick_.start(ms, this); }
  void StopTicking() { tick_.stop(); }
  bool Ticking() const { return tick_.isActive(); }
  // One display tick: the current page updates its controls from the
  // program's state and is repainted. Views that pull from an engine
  // first take its news here.
  virtual void Tick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  std::vector<std::unique_ptr<CSkinPage>> pages_;
  CSkinPage* current_ = nullptr;
  TapTracker taps_{TapTracker::Mode::View};
  QBasicTimer tick_;
};

// A modal popup with one page: sizes itself to 480 x 640, moves to the
// given rectangle, builds its page, runs until EndModal, then collects.
class CSkinWnd : public QDialog {
 public:
  explicit CSkinWnd(QWidget* owner);
  ~CSkinWnd() override;

  // rect in the owner's coordinates.
  int RunModal(const SkinRect& rect);
  void EndModal(int result = QDialog::Accepted) { done(result); }
  CSkinPage* Page() const { return page_.get(); }
  QImage RenderPage();

 protected:
  // Makes the page (background and controls).
  virtual std::unique_ptr<CSkinPage> BuildPage() = 0;
  // Takes the result after the modal loop.
  virtual void Collect() {}

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::unique_ptr<CSkinPage> page_;
  TapTracker taps_{TapTracker::Mode::Popup};
};

}  // namespace ui::skin
