// Levmon's window: the main frame with its menu, the view with the five
// skin pages, and the bridge that shows the engine's messages. The window
// only draws and asks; every run operation is the engine's.
#pragma once

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>

#include "apps/levmon/levmon_app.h"
#include "apps/levmon/window/layout.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/keyboard.h"
#include "ui/skin/page_frame.h"
#include "ui/skin/skin_view.h"

class QAction;

namespace apps::levmon::window {

// Shows the engine's messages over the main frame; messages from the
// acquisition thread are queued to the window's thread and shown there.
using QtLevmonPrompts = ui::platform::EnginePrompts;

class CMainFrame;

class CLevmonView : public ui::skin::CSkinView {
 public:
  CLevmonView(CLevmonApp& app, CMainFrame* frame);
  ~CLevmonView() override;

  // The 150 ms display tick (public so tests can run one at once).
  void Tick() override;
  // Makes the pages and their controls (once the view has its size).
  void Build();
  void ShowPageNumber(int page);
  int PageNumber() const { return pageNumber_; }
  ui::skin::CSkinPage* PageAt(int page) const { return pages_[page]; }
  ui::skin::CStripChart* Strip() const { return strip_; }
  ui::skin::CBarChart* Bars() const { return bars_; }
  int SelectedBand() const { return band_; }
  // The control of a page by id (tests).
  ui::skin::CSkinControl* Control(int page, int id) const;

  // Control ids shared by every page.
  enum CommonId : int {
    kTabBase = 1,  // + page number
    kMeterId = 10, kLevelText, kMeterCaption, kScaleBase,  // 13..16
    kStartId = 20, kStartTextId, kResetId, kResetTextId, kClockId, kJobId, kAreaId,
    kOverId, kUnderId, kOverTextId, kUnderTextId,
  };
  // Ids of page controls.
  enum PageId : int {
    kStripId = 100, kMarkerBase = 110,   // + button index 0..9 ("1" .. "9", "0")
    kRowTextBase = 130, kRowButtonBase = 140, kReadoutId = 150, kReadoutLabelId, kReadoutButtonId,
    kLeqLabelBase = 160, kBarsId = 170, kBandBase = 180, kBandLevelId = 190, kBandNameId,
    kModeButtonId, kModeTextId, kLnNBase = 200, kLnValueBase = 210, kLnButtonBase = 220,
    kDoseId = 230, kProjectedId, kLavgId, kExposureId, kLcpkId, kDoseButtonId,
  };

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class Page;
  void AddCommon(Page* page, int number);
  void UpdatePage(int number);
  void UpdateCommon(int number);
  void SyncStrip(const TickResult& result);
  void OpenOptions(bool mainPage, int row);
  void OpenLnKeypad(int index);
  void OpenDoseSettings();
  void SetIndicators(bool over, bool under, bool on);

  CLevmonApp& app_;
  CMainFrame* frame_;
  std::array<ui::skin::CSkinPage*, layout::kPages> pages_{};
  int pageNumber_ = layout::kMain;
  ui::skin::CStripChart* strip_ = nullptr;
  ui::skin::CBarChart* bars_ = nullptr;
  int band_ = 7;  // 4 kHz
  uint32_t stripClears_ = 0;
  bool ticked_ = false;
};

class CMainFrame : public ui::skin::CPageFrame {
 public:
  // tickMs: the display tick (150; 0 leaves it to the caller's Tick()).
  CMainFrame(CLevmonApp& app, int tickMs = CLevmonApp::kTickMs);
  ~CMainFrame() override;

  CLevmonView* View() const { return view_; }
  ui::platform::OnScreenKeyboard& Keyboard() { return keyboard_; }
  QAction* PopupKeyboardAction() const { return popupKeyboard_; }

  // Menu commands.
  void OnTimer();
  void OnReset();
  void OnWorkingFile();
  void OnSaveAs();
  void OnPopupKeyboard();
  void OnCalibrate();
  void OnJobArea();
  void OnAbout();
  // Dialogs the pages open.
  bool KeyboardWanted() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu();
  CLevmonApp& app_;
  CLevmonView* view_;
  QAction* popupKeyboard_ = nullptr;
  ui::platform::OnScreenKeyboard keyboard_;
};

// levmon's window program: reads settings.dat, opens the window on the
// engine, runs until the window closes, writes settings.dat. Without a
// display it says so in one line and returns 1.
int RunWindow(int argc, char** argv);

}  // namespace apps::levmon::window
