// The delay finder's window: the 800 x 480 frame with File and Help menus,
// the view with its one skin page (start button, status and the three result
// lines) and the About box. A measurement runs on a thread of its own, so the
// window stays responsive for its 1.5 s.
#pragma once

#include <QDialog>

#include <atomic>
#include <thread>

#include "apps/delay/delay_app.h"
#include "ui/skin/page_frame.h"
#include "ui/skin/skin.h"
#include "ui/skin/skin_view.h"

namespace apps::delay::window {

// The page's layout: control ids and rectangles (left, top, right, bottom).
namespace layout {
constexpr int kBackground = 132;
constexpr int kStartPressedImage = 133;
constexpr int kStartButton = 1000;
constexpr int kStartText = 1001;
constexpr int kStatusText = 1002;
constexpr int kMillisecondsText = 1003;
constexpr int kFeetText = 1004;
constexpr int kMetresText = 1005;
constexpr ui::skin::SkinRect kStart{17, 287, 177, 414};
constexpr ui::skin::SkinRect kStartLabel{14, 335, 134, 387};
constexpr ui::skin::SkinRect kStatus{200, 373, 360, 393};
constexpr ui::skin::SkinRect kMilliseconds{100, 75, 770, 110};
constexpr ui::skin::SkinRect kFeet{100, 130, 770, 165};
constexpr ui::skin::SkinRect kMetres{100, 185, 770, 220};
constexpr int kTickMs = 200;
}  // namespace layout

// Draws the page and button artwork at the view's size and registers it.
void RegisterDelayArt(QSize viewSize);

class CDelayView : public ui::skin::CSkinView {
 public:
  explicit CDelayView(CDelayApp& app, QWidget* parent = nullptr);
  ~CDelayView() override;

  // Makes the page (once the view has its size).
  void Build();
  // The display tick: start text, status and the result lines.
  void Tick() override;
  // The start button: one measurement on the measuring thread; nothing
  // while one runs.
  void OnStart();
  // Waits for a measurement in progress to end.
  void WaitMeasured();
  void SetSuspended(bool suspended) { suspended_ = suspended; }
  ui::skin::CSkinText* TextControl(int id) const;

 private:
  CDelayApp& app_;
  ui::skin::CSkinPage* page_ = nullptr;
  std::thread measuring_;
  bool ticking_ = false;
  bool suspended_ = false;
};

class CAboutDlg : public QDialog {
 public:
  CAboutDlg(QWidget* parent, const QString& moduleText);
};

class CMainFrame : public ui::skin::CPageFrame {
 public:
  explicit CMainFrame(CDelayApp& app, int tickMs = layout::kTickMs);
  ~CMainFrame() override;
  CDelayView* View() const { return view_; }
  void OnAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CDelayApp& app_;
  CDelayView* view_ = nullptr;
};

int RunWindow(int argc, char** argv);

}  // namespace apps::delay::window
