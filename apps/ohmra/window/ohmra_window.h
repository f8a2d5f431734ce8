// Ohmra's window: the frame with its menu, the one skin page with the
// impedance chart, cursors and keys, the calibration dialog, the About box
// and the screen capture.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include "apps/ohmra/ohmra_app.h"
#include "ui/skin/page_frame.h"
#include "ui/skin/skin_view.h"

class QAction;
class QLabel;
class QLineEdit;

namespace apps::ohmra::window {

constexpr int kTickMs = 300;
constexpr int kBackground = 132;
constexpr int kLatchImage = 166;

// Page control ids, in creation order.
enum ControlId : int {
  kChartId = 1, kStartTextId, kStartButtonId,
  kValueBase = 10, kFrequencyBase = 20, kCursorButtonBase = 30,  // + cursor 0..2
  kLeftId = 40, kRightId, kLatchId, kStatusId, kCaptureTextId, kCaptureButtonId,
};

class CMainFrame;

class COhmraView : public ui::skin::CSkinView {
 public:
  COhmraView(COhmraApp& app, CMainFrame* frame);
  void Build();
  // The display tick: impedance, chart curve and marker, page texts.
  void Tick() override;
  // Chart range and grid from the scale table for the current units.
  void ApplyScale();
  ui::skin::CStripChart* Chart() const { return chart_; }
  ui::skin::CSkinControl* Control(int id) const;
  bool Skipping() const { return skipTicks_; }
  void SetSkipping(bool skip) { skipTicks_ = skip; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  COhmraApp& app_;
  CMainFrame* frame_;
  ui::skin::CSkinPage* page_ = nullptr;
  ui::skin::CStripChart* chart_ = nullptr;
  bool inTick_ = false;
  bool skipTicks_ = false;
};

// The calibration dialog (165).
class CCalibrateDlg : public QDialog {
 public:
  CCalibrateDlg(COhmraApp& app, QWidget* parent);
  void OnShorted();
  void OnCalibrate();
  void OnManual();
  QString CoefText() const;

 private:
  bool KnownValue(float& value);
  COhmraApp& app_;
  QLabel* coef_;
  QLineEdit* known_;
};

class CMainFrame : public ui::skin::CPageFrame {
 public:
  explicit CMainFrame(COhmraApp& app, int tickMs = kTickMs);
  COhmraView* View() const { return view_; }
  QAction* UnitAction(int units) const { return units_[units]; }
  QAction* IndexAction() const { return index_; }

  // Menu commands.
  void OnCapture();
  void OnCalibrate();
  void OnUnits(int units);
  void OnAbout();
  // The window as the capture takes it: width rounded up to a multiple of
  // 4, the extra columns black.
  QImage CaptureImage();

 private:
  COhmraApp& app_;
  COhmraView* view_;
  QAction* units_[3] = {};
  QAction* index_ = nullptr;
};

int RunWindow(int argc, char** argv);

}  // namespace apps::ohmra::window
