// Levmon's window: frame, menu, view, pages and the commands behind them.
#include "apps/levmon/window/levmon_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <functional>

#include "apps/levmon/fleet_setup.h"
#include "apps/levmon/window/fleet_window.h"
#include "apps/levmon/settings.h"
#include "apps/levmon/window/display_codes.h"
#include "apps/levmon/window/levmon_art.h"
#include "apps/levmon/window/levmon_dialogs.h"
#include "ui/platform/program.h"
#include "ui/platform/prompts.h"
#include "ui/platform/settings.h"
#include "ui/skin/keypad.h"

namespace apps::levmon::window {
namespace {

using layout::SkinRect;
using ui::skin::CSkinButton;
using ui::skin::CSkinMeter;
using ui::skin::CSkinText;

// Converts the app's std::string values for every text the view and frame show.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Strip quantity 0..5: LAEQ, LAEQs, LCEQ, LCEQs, LZEQ, LZEQs.
constexpr int kStripCodes[6] = {7, 6, 14, 13, 21, 20};

}  // namespace

// ---- pages ----------------------------------------------------------------

class CLevmonView::Page : public ui::skin::CSkinPage {
 public:
  // The background index picks this page's image, and the view owns the page.
  Page(int background, QWidget* owner) : CSkinPage(background, owner) {}
  // The page's texts are refilled from the app before CSkinPage::Update runs, so the base update
  // works on fresh values.
  void Update() override {
    if (updater) updater();
    CSkinPage::Update();
  }
  // Build sets this to UpdatePage for the page's own number. Until then it is empty, which the
  // check in Update allows for.
  std::function<void()> updater;
};

// Strong focus lets the view receive the Up/Down and PageUp/PageDown keys that step the level
// range in keyPressEvent.
CLevmonView::CLevmonView(CLevmonApp& app, CMainFrame* frame)
    : ui::skin::CSkinView(frame), app_(app), frame_(frame) {
  setFocusPolicy(Qt::StrongFocus);
}

// Ticking is stopped first, because Tick reads pages_, strip_ and bars_ of this view.
CLevmonView::~CLevmonView() { StopTicking(); }

// Returns null for a page not yet built. The page index is not range-checked.
ui::skin::CSkinControl* CLevmonView::Control(int page, int id) const {
  return pages_[page] != nullptr ? pages_[page]->Find(id) : nullptr;
}

// Every page gets the same ids for its shared controls, so UpdateCommon and SetIndicators can find
// them with one Find call whatever page they are on.
void CLevmonView::AddCommon(Page* page, int number) {
  for (int other = 0; other < layout::kPages; ++other) {
    if (other == number) continue;
    // A page has no tab to itself. With five pages, page 2 gets tab buttons kTabBase+0, +1, +3 and
    // +4.
    page->AddButton(kTabBase + other, [this, other](int, int) { ShowPageNumber(other); },
                    layout::kTab[other], 0);
  }
  page->AddMeter(kMeterId, layout::kMeter);
  const QColor grey(180, 180, 180);
  page->AddText(kLevelText, layout::kMeterLevel, "")->SetColor(grey);
  page->AddText(kMeterCaption, layout::kMeterCaption, "SPL Meter")->SetColor(grey);
  // The four scale labels start empty. UpdateCommon fills each one from the bar's low end and
  // span.
  for (int i = 0; i < 4; ++i) page->AddText(kScaleBase + i, layout::ScaleRect(i), "")->SetColor(grey);
  // After start/stop the current page is refreshed at once, so the Start/Stop text and the reset
  // colour follow without waiting for a tick.
  page->AddButton(kStartId, [this](int, int) {
    app_.StartStop();
    UpdatePage(pageNumber_);
    update();
  }, layout::kStartButton, 0);
  page->AddText(kStartTextId, layout::kStartText, "Start");
  page->AddButton(kResetId, [this](int, int) {
    app_.Reset();
    UpdatePage(pageNumber_);
    update();
  }, layout::kResetButton, 0);
  page->AddText(kResetTextId, layout::kResetText, "Test: 1");
  page->AddText(kClockId, layout::kClock, "0:00.0")->SetColor(Qt::white);
  page->AddText(kJobId, layout::kJob, "")->SetColor(QColor(190, 190, 190));
  page->AddText(kAreaId, layout::kArea, "")->SetColor(QColor(190, 190, 190));
  // These casts rely on kJobId and kAreaId having just been added as texts.
  static_cast<CSkinText*>(page->Find(kJobId))->SetLeftAligned(true);
  static_cast<CSkinText*>(page->Find(kAreaId))->SetLeftAligned(true);
  // Clicking a lamp releases it on every page. Only Tick presses the lamps, and only while a latch
  // is set.
  page->AddButton(kOverId, [this](int, int) { SetIndicators(true, false, false); },
                  layout::kOverLamp, layout::kOverImage);
  page->AddButton(kUnderId, [this](int, int) { SetIndicators(false, true, false); },
                  layout::kUnderLamp, layout::kUnderImage);
  const QColor red(255, 64, 64);
  CSkinText* over = page->AddText(kOverTextId, layout::kOverText, "Over");
  over->SetColor(red);
  // The Over and Under words stay hidden until UpdateCommon finds the matching latch set.
  over->SetHidden(true);
  CSkinText* under = page->AddText(kUnderTextId, layout::kUnderText, "Under");
  under->SetColor(red);
  under->SetHidden(true);
}

// The frame calls this after SetView, because the art is registered at the view's current size.
void CLevmonView::Build() {
  RegisterLevmonArt(size());
  for (int n = 0; n < layout::kPages; ++n) {
    // The view owns each page through AddPage. pages_ keeps only the raw pointer, for lookups.
    auto page = std::make_unique<Page>(layout::kBackground[n], this);
    Page* p = page.get();
    pages_[n] = p;
    AddPage(std::move(page));
    // Page controls first where a common control would hide them? No: the
    // layouts do not overlap, so the common controls come first.
    AddCommon(p, n);
    p->updater = [this, n]() { UpdatePage(n); };
  }
  // Only the initial octave-mode text and Ln percents are read from here. Later values come
  // through UpdatePage.
  const LevmonSettings& s = app_.PageSettings();

  // Main page.
  Page* main = static_cast<Page*>(pages_[layout::kMain]);
  // The strip's y range follows the app's level range. keyPressEvent resets it when the range
  // steps.
  ui::skin::CSkinStrip* strip = ui::skin::AddStrip(main, kStripId, this, layout::kStrip);
  strip_ = strip->Chart();
  strip_->SetForm(ui::skin::CStripChart::Form::Time);
  strip_->SetYRange(app_.Range().lowDb, app_.Range().highDb);
  strip_->SetXRange(0, 50);
  strip_->SetGrid(6, 15);
  strip_->SetGridDotted(false, true);
  for (int i = 0; i < 10; ++i) {
    // Button i adds marker (i+1)%10, so the first nine buttons give markers 1..9 and the tenth
    // (i=9) gives 0.
    const int number = (i + 1) % 10;
    const SkinRect r{layout::kMarkerX[i][0], layout::kMarkerTop, layout::kMarkerX[i][1],
                     layout::kMarkerBottom};
    main->AddButton(kMarkerBase + i, [this, number](int, int) {
      app_.AddMarker(number);
      // Only the newest marker is copied to the chart. The list is checked first because AddMarker
      // may leave it empty.
      if (!app_.StripMarkers().empty()) {
        const StripMarker& m = app_.StripMarkers().back();
        strip_->AddMarker(m.position, m.number);
      }
      strip_->update();
    }, r, 0);
  }
  for (int row = 0; row < 3; ++row) {
    main->AddButton(kRowButtonBase + row, [this, row](int, int) { OpenOptions(true, row); },
                    layout::kMainRowButton[row], 0);
    main->AddText(kRowTextBase + row, layout::kMainRowText[row], "");
  }
  main->AddButton(kReadoutButtonId, [this](int, int) {
    // SyncStrip gets an empty TickResult, so no marker shifts happen here. The chart is rebuilt
    // only if the app's clear count changed, then the new quantity's data is drawn.
    app_.AdvanceStripQuantity();
    SyncStrip(TickResult{});
    UpdatePage(pageNumber_);
    update();
  }, layout::kStripButton, 0);
  main->AddText(kReadoutId, layout::kReadoutValue, "0.0")->SetColor(QColor(200, 200, 200));
  main->AddText(kReadoutLabelId, layout::kStripLabel, "")->SetColor(QColor(140, 140, 140));

  // Leq page.
  Page* leq = static_cast<Page*>(pages_[layout::kLeq]);
  for (int row = 0; row < 3; ++row) {
    leq->AddButton(kRowButtonBase + row, [this, row](int, int) { OpenOptions(false, row); },
                   layout::kLeqButton[row], 0);
    leq->AddText(kRowTextBase + row, layout::kLeqValue[row], "0.0");
    // The start labels stay until ticked_ is set; after that UpdatePage replaces them with the
    // code labels.
    leq->AddText(kLeqLabelBase + row, layout::kLeqLabel[row], layout::kLeqStartLabels[row]);
  }

  // Octave page.
  Page* octave = static_cast<Page*>(pages_[layout::kOctave]);
  ui::skin::CSkinBar* bar = ui::skin::AddBar(octave, kBarsId, this, layout::kBars);
  bars_ = bar->Chart();
  bars_->SetYRange(app_.Range().lowDb, app_.Range().highDb);
  bars_->SetGrid(20, 15);
  bars_->SetBarSpacing(11);
  // The highlight starts on band_, which keeps its value across rebuilds of the bars' data.
  bars_->SetHighlight(band_);
  for (int i = 0; i < 9; ++i) {
    const SkinRect r{layout::kBandX[i][0], layout::kBandTop, layout::kBandX[i][1], layout::kBandBottom};
    octave->AddButton(kBandBase + i, [this, i](int, int) {
      // band_ picks both the highlighted bar and the band readout and name in UpdatePage.
      band_ = i;
      bars_->SetHighlight(i);
      UpdatePage(layout::kOctave);
      update();
    }, r, 0);
  }
  const QColor light(210, 210, 210);
  octave->AddText(kBandLevelId, layout::kBandLevel, "0.0 dB")->SetColor(light);
  octave->AddText(kBandNameId, layout::kBandName, "4 kHz")->SetColor(light);
  octave->AddText(kReadoutId, layout::kReadoutValue, "0.0")->SetColor(QColor(200, 200, 200));
  octave->AddText(kReadoutLabelId, layout::kLeqCaption, "Leq")->SetColor(QColor(140, 140, 140));
  octave->AddButton(kModeButtonId, [this](int, int) {
    // The mode flips between 0 ("Short") and 1 ("Cum."). Any other stored value turns into 0 on
    // the first press.
    app_.SetOctaveMode(app_.PageSettings().octaveMode == 0 ? 1 : 0);
    UpdatePage(layout::kOctave);
    update();
  }, layout::kModeButton, 0);
  octave->AddText(kModeTextId, layout::kModeText, s.octaveMode == 0 ? "Short" : "Cum.");

  // Ln page.
  Page* ln = static_cast<Page*>(pages_[layout::kLn]);
  for (int i = 0; i < 5; ++i) {
    ln->AddButton(kLnButtonBase + i, [this, i](int, int) { OpenLnKeypad(i); }, layout::kLnButton[i], 0);
    // Each Ln row shows its percentile number from the settings. Its value is filled in by
    // UpdatePage.
    ln->AddText(kLnNBase + i, layout::kLnN[i], QString::number(s.lnPercent[i]));
    ln->AddText(kLnValueBase + i, layout::kLnValue[i], "0.00");
  }

  // Dose page.
  Page* dose = static_cast<Page*>(pages_[layout::kDose]);
  dose->AddText(kDoseId, layout::kDoseValue, "0.0");
  dose->AddText(kProjectedId, layout::kProjected, "0.0");
  dose->AddText(kLavgId, layout::kLavg, "0.0");
  dose->AddText(kExposureId, layout::kExposure, "0.0e+00");
  dose->AddText(kLcpkId, layout::kLcpk, "0.0");
  dose->AddButton(kDoseButtonId, [this](int, int) { OpenDoseSettings(); }, layout::kDoseSettings, 0);

  // Every page is filled once, so tabs show current texts before the first display tick.
  for (int n = 0; n < layout::kPages; ++n) UpdatePage(n);
}

void CLevmonView::UpdateCommon(int number) {
  ui::skin::CSkinPage* page = pages_[number];
  auto text = [page](int id) { return static_cast<CSkinText*>(page->Find(id)); };
  const float level = app_.CurrentLevel();
  const float low = app_.BarLowDb();
  const float span = app_.BarSpanDb();
  // While the service or the module is away nothing is measured: the
  // meter empties and names what is missing, at once, and reads again when
  // measuring resumes.
  const client::LinkState state = app_.State();
  // Only these two link states blank the meter. Any other state shows the measured level.
  if (state == client::LinkState::Connecting || state == client::LinkState::WaitingForModule) {
    static_cast<CSkinMeter*>(page->Find(kMeterId))->SetValue(0.0);
    text(kLevelText)->SetText(state == client::LinkState::Connecting ? "No Service" : "No Module");
  } else {
    // The meter fraction is (level-low)/span, capped at 1. For example, with low 30, span 90 and
    // level 75, the meter shows 0.5.
    static_cast<CSkinMeter*>(page->Find(kMeterId))->SetValue(std::min(1.0, static_cast<double>((level - low) / span)));
    text(kLevelText)->SetText(QString::asprintf("%.1lf dBAF", static_cast<double>(level)));
  }
  for (int i = 0; i < 4; ++i) {
    // Each scale label reads low + span*kScaleAt[i]. For example, low 30, span 90 and kScaleAt 0.5
    // gives "75.0".
    text(kScaleBase + i)->SetText(QString::asprintf("%.1f", low + span * layout::kScaleAt[i]));
  }
  text(kStartTextId)->SetText(app_.Running() ? "Stop" : "Start");
  CSkinText* reset = text(kResetTextId);
  reset->SetText(QString::asprintf("Test: %d", app_.TestNumber()));
  // The reset text is greyed while a run is going.
  reset->SetColor(app_.Running() ? QColor(100, 100, 100) : QColor(Qt::black));
  CSkinText* clock = text(kClockId);
  // Only the main page shows the timer's clock, in pink, while a timer is active. Every other case
  // shows the run clock in white.
  if (number == layout::kMain && app_.TimerActive()) {
    clock->SetText(Q(app_.MainClockText()));
    clock->SetColor(QColor(255, 155, 155));
  } else {
    clock->SetText(Q(app_.RunClockText()));
    clock->SetColor(Qt::white);
  }
  text(kJobId)->SetText("Job: " + Q(app_.JobName()));
  text(kAreaId)->SetText(Q(app_.AreaName()));
  // The warning words follow the app's latches on every refresh, not only on ticks.
  text(kOverTextId)->SetHidden(!app_.OverLatch());
  text(kUnderTextId)->SetHidden(!app_.UnderLatch());
}

void CLevmonView::UpdatePage(int number) {
  // Calls that arrive before Build, or for a page never built, do nothing.
  if (pages_[number] == nullptr) return;
  UpdateCommon(number);
  ui::skin::CSkinPage* page = pages_[number];
  auto text = [page](int id) { return static_cast<CSkinText*>(page->Find(id)); };
  const LevelRecord& r = app_.CurrentRecord();
  const bool has = app_.HasRecord();
  const LevmonSettings& s = app_.PageSettings();
  switch (number) {
    case layout::kMain: {
      for (int row = 0; row < 3; ++row) {
        text(kRowTextBase + row)->SetText(Q(CodeRow(s.mainRows[row], r, has)));
      }
      // The strip quantity is clamped to 0..5 before indexing kStripCodes, so quantity 2 gives
      // code 14, and 9 is treated as 5.
      const int code = kStripCodes[std::clamp(app_.StripQuantity(), 0, 5)];
      text(kReadoutId)->SetText(Q(CodeValue(code, r, has)));
      text(kReadoutLabelId)->SetText(Q(CodeLabel(code)));
      break;
    }
    case layout::kLeq:
      for (int row = 0; row < 3; ++row) {
        text(kRowTextBase + row)->SetText(Q(CodeValue(s.leqRows[row], r, has)));
        // The start labels stay until the first display tick.
        if (ticked_) text(kLeqLabelBase + row)->SetText(Q(CodeLabel(s.leqRows[row])));
      }
      break;
    case layout::kOctave: {
      // Bars 31.5 Hz (left) .. 8 kHz; the record keeps 8 kHz first.
      float values[9];
      for (int k = 0; k < 9; ++k) {
        // Bar k reads band kBands-1-k, so bar 0 on the left takes the record's last band.
        const int b = kBands - 1 - k;
        values[k] = s.octaveMode == 0 ? r.BandLeqShort(b) : r.BandLeq(b);
      }
      // With no record the count is 0 and the bars draw empty, although the values were filled.
      bars_->SetData(values, has ? 9 : 0);
      bars_->SetYRange(app_.Range().lowDb, app_.Range().highDb);
      // The readout is the last 100 ms whatever the bars show.
      const float band = has ? r.BandLeqShort(kBands - 1 - band_) : 0.0f;
      text(kBandLevelId)->SetText(QString::asprintf("%.1lf dB", static_cast<double>(band)));
      text(kBandNameId)->SetText(layout::kBandButtonNames[band_]);
      text(kReadoutId)->SetText(QString::asprintf("%.1lf", has ? r.Level(kWeightA, kLevelLeq) : 0.0));
      text(kModeTextId)->SetText(s.octaveMode == 0 ? "Short" : "Cum.");
      bars_->update();
      break;
    }
    case layout::kLn:
      for (int i = 0; i < 5; ++i) {
        text(kLnNBase + i)->SetText(QString::asprintf("%d", s.lnPercent[i]));
        // Each Ln value is the level the app reports for that row's percent, shown with two
        // decimals.
        text(kLnValueBase + i)->SetText(
            QString::asprintf("%.2f", static_cast<double>(app_.LnLevel(static_cast<float>(s.lnPercent[i])))));
      }
      break;
    case layout::kDose: {
      const double lavg = has ? r.Lavg() : 0.0;
      text(kDoseId)->SetText(QString::asprintf("%.1lf", has ? r.DosePercent() : 0.0));
      text(kProjectedId)->SetText(QString::asprintf("%.1lf", has ? r.ProjectedDosePercent() : 0.0));
      // A negative Lavg shows as 0.0.
      text(kLavgId)->SetText(QString::asprintf("%.1lf", lavg < 0 ? 0.0 : lavg));
      // Exposure is shown in exponent form, for example 1.2e-01.
      text(kExposureId)->SetText(QString::asprintf("%.1e", has ? r.ExposurePa2h() : 0.0));
      text(kLcpkId)->SetText(QString::asprintf("%.1lf", has ? r.Level(kWeightC, kLevelPeak) : 0.0));
      break;
    }
    default: break;
  }
}

void CLevmonView::ShowPageNumber(int page) {
  // Out-of-range page numbers are ignored. pageNumber_ is set first, so ticks and commands refresh
  // the newly shown page.
  if (page < 0 || page >= layout::kPages) return;
  pageNumber_ = page;
  UpdatePage(page);
  ShowPage(pages_[page]);
}

// over and under choose which lamps change, and on is their pressed state. Every page is set, so
// the lamps look the same after a tab switch. This needs all pages built.
void CLevmonView::SetIndicators(bool over, bool under, bool on) {
  for (ui::skin::CSkinPage* page : pages_) {
    if (over) static_cast<CSkinButton*>(page->Find(kOverId))->SetPressed(on);
    if (under) static_cast<CSkinButton*>(page->Find(kUnderId))->SetPressed(on);
  }
  update();
}

void CLevmonView::SyncStrip(const TickResult& result) {
  // A changed clear count means the app rebuilt its strip. The chart is cleared and gets every
  // marker back. Otherwise the existing markers move kStripShift once per shift this tick
  // reported.
  if (app_.StripClears() != stripClears_) {
    stripClears_ = app_.StripClears();
    strip_->Clear();
    for (const StripMarker& m : app_.StripMarkers()) strip_->AddMarker(m.position, m.number);
  } else {
    for (int i = 0; i < result.stripShifts; ++i) strip_->ShiftMarkers(CLevmonApp::kStripShift);
  }
  // The data is always redrawn, with a 0.1 step and the app's current offset.
  strip_->SetData(app_.StripValues(), app_.StripCount(), 0.1, app_.StripOffset());
  strip_->update();
}

void CLevmonView::Tick() {
  // Ticks that arrive before Build are dropped.
  if (pages_[0] == nullptr) return;
  const TickResult result = app_.DisplayTick();
  // When the app reports that nothing ran, the display is left as it is.
  if (!result.ran) return;
  ticked_ = true;
  SyncStrip(result);
  UpdatePage(pageNumber_);
  // Lamps are only pressed here and never released. Clicking a lamp releases it.
  if (app_.OverLatch() || app_.UnderLatch()) SetIndicators(app_.OverLatch(), app_.UnderLatch(), true);
  update();
}

void CLevmonView::keyPressEvent(QKeyEvent* event) {
  int delta = 0;
  switch (event->key()) {
    // Up and PageUp step the range by -1, Down and PageDown by +1. All other keys go to the base
    // handler.
    case Qt::Key_PageUp: case Qt::Key_Up: delta = -1; break;
    case Qt::Key_PageDown: case Qt::Key_Down: delta = 1; break;
    default: QWidget::keyPressEvent(event); return;
  }
  // Charts and texts are rescaled only when StepRange reports that the range actually moved.
  if (app_.StepRange(delta)) {
    strip_->SetYRange(app_.Range().lowDb, app_.Range().highDb);
    bars_->SetYRange(app_.Range().lowDb, app_.Range().highDb);
    UpdatePage(pageNumber_);
    update();
    strip_->update();
    bars_->update();
  }
}

// The row's current display code seeds the dialog. Cancelling leaves the setting unchanged.
void CLevmonView::OpenOptions(bool mainPage, int row) {
  const LevmonSettings& s = app_.PageSettings();
  const int code = mainPage ? s.mainRows[row] : s.leqRows[row];
  COptionsDlg dialog(this, code);
  if (dialog.exec() != QDialog::Accepted) return;
  if (mainPage) {
    app_.SetMainRow(row, dialog.Code());
  } else {
    app_.SetLeqRow(row, dialog.Code());
  }
  UpdatePage(pageNumber_);
  update();
}

void CLevmonView::OpenLnKeypad(int index) {
  // The keypad opens on the row's current percent and is placed at layout::kKeypad.
  ui::skin::CKeypadPopup keypad(this, app_.PageSettings().lnPercent[index]);
  keypad.RunModal(layout::kKeypad);
  app_.SetLnPercent(index, keypad.Result());
  UpdatePage(pageNumber_);
  update();
}

void CLevmonView::OpenDoseSettings() {
  // The keyboard scope lasts until this method returns, so it covers the whole dialog.
  ui::platform::KeyboardScope keyboard(frame_->Keyboard(), frame_->KeyboardWanted());
  CDoseSettingsDlg dialog(this, app_.ExchangeRateDb(), app_.ThresholdDb(), app_.CriterionDb());
  if (dialog.exec() != QDialog::Accepted) return;
  app_.ApplyDoseSettings(dialog.ExchangeRateDb(), dialog.ThresholdDb(), dialog.CriterionDb());
  UpdatePage(pageNumber_);
  update();
}

// ---- frame ----------------------------------------------------------------

CMainFrame::CMainFrame(CLevmonApp& app, int tickMs) : app_(app), keyboard_() {
  setWindowTitle("Levmon");
  setObjectName("levmon");
  BuildMenu();
  view_ = new CLevmonView(app_, this);
  // The pages are drawn at the view's size: lay out first.
  SetView(view_);
  view_->Build();
  // The main page is shown and the view takes focus, so arrow keys reach keyPressEvent.
  view_->ShowPageNumber(layout::kMain);
  view_->setFocus();
  // A tickMs of zero or less leaves ticking off. The view then refreshes only after commands.
  if (tickMs > 0) view_->StartTicking(tickMs);
}

CMainFrame::~CMainFrame() = default;

// Any non-zero popupKeyboard setting counts as wanted.
bool CMainFrame::KeyboardWanted() const { return app_.PageSettings().popupKeyboard != 0; }

void CMainFrame::BuildMenu() {
  QMenu* file = menuBar()->addMenu("File ");
  file->addAction("Timer", this, [this]() { OnTimer(); });
  file->addAction("Exit", this, [this]() { close(); });
  file->addAction("Reset", this, [this]() { OnReset(); });
  file->addAction("Working File", this, [this]() { OnWorkingFile(); });
  file->addAction("Save As", this, [this]() { OnSaveAs(); });
  // The check mark mirrors the stored setting. OnPopupKeyboard resets it from the setting after
  // each toggle.
  popupKeyboard_ = file->addAction("Popup Keyboard", this, [this]() { OnPopupKeyboard(); });
  popupKeyboard_->setCheckable(true);
  popupKeyboard_->setChecked(KeyboardWanted());
  menuBar()->addAction(" Calibrate ", this, [this]() { OnCalibrate(); });
  menuBar()->addAction(" Job/Area ", this, [this]() { OnJobArea(); });
  QMenu* help = menuBar()->addMenu(" Help");
  help->addAction("About LEQ-24", this, [this]() { OnAbout(); });
  QAction* index = help->addAction("Index");
  index->setEnabled(false);  // no help index
}

void CMainFrame::OnTimer() {
  ui::platform::KeyboardScope keyboard(keyboard_, KeyboardWanted());
  // Range checks on the entered time happen in CTimerDlg::accept, before StartTimer sees the
  // values.
  CTimerDlg dialog(this, app_.LastTimerValue());
  if (dialog.exec() != QDialog::Accepted) return;
  app_.StartTimer(dialog.Hours(), dialog.Minutes(), dialog.Seconds());
  // Tick shows the new timer at once instead of waiting for the next tick.
  view_->Tick();
  view_->update();
}

void CMainFrame::OnReset() {
  app_.FileReset();
  view_->Tick();
  view_->update();
}

namespace {
// The filter holds '|'-separated description/pattern pairs and ends with "||".
constexpr const char* kLeqFilter = "LEQ Files (*.leq)|*.leq|All Files (*.*)|*.*||";
}

void CMainFrame::OnWorkingFile() {
  // The run is stopped before the file dialog opens, and stays stopped even if the user cancels.
  app_.StopRunning();
  ui::platform::KeyboardScope keyboard(keyboard_, KeyboardWanted());
  const QString path = ui::platform::ChooseSaveFile(
      this, {"Working File", kLeqFilter, "leq", Q(app_.WorkingFilePath())});
  // An empty path means cancel: the working file is not changed.
  if (path.isEmpty()) return;
  app_.ChangeWorkingFile(path.toStdString());
  view_->Tick();
  view_->update();
}

void CMainFrame::OnSaveAs() {
  app_.StopRunning();
  ui::platform::KeyboardScope keyboard(keyboard_, KeyboardWanted());
  const QString path =
      ui::platform::ChooseSaveFile(this, {"Save As", kLeqFilter, "leq", ui::platform::UserDataDir()});
  if (path.isEmpty()) return;
  app_.SaveAs(path.toStdString());
  view_->Tick();
  view_->update();
}

void CMainFrame::OnPopupKeyboard() {
  // The setting is inverted and then re-read, so the menu check shows what the app stored.
  app_.SetPopupKeyboard(!KeyboardWanted());
  popupKeyboard_->setChecked(KeyboardWanted());
}

void CMainFrame::OnCalibrate() {
  // When BeginCalibrate refuses, no dialog opens and EndCalibrate is not called.
  if (!app_.BeginCalibrate()) return;
  ui::platform::KeyboardScope keyboard(keyboard_, KeyboardWanted());
  CDlgSelectInput dialog(this, app_);
  const bool ok = dialog.exec() == QDialog::Accepted;
  // EndCalibrate runs on both accept and cancel, with ok telling it whether to keep the dialog's
  // changes.
  app_.EndCalibrate(ok);
  view_->Tick();
  view_->update();
}

void CMainFrame::OnJobArea() {
  // EndJobArea is called on cancel too, with ok false and the dialog's texts.
  if (!app_.BeginJobArea()) return;
  ui::platform::KeyboardScope keyboard(keyboard_, KeyboardWanted());
  CJobAreaDlg dialog(this, Q(app_.JobName()), Q(app_.AreaName()));
  const bool ok = dialog.exec() == QDialog::Accepted;
  app_.EndJobArea(ok, dialog.Job().toStdString(), dialog.Area().toStdString());
  view_->Tick();
  view_->update();
}

void CMainFrame::OnAbout() {
  std::string text;
  // The previous modal flag is saved and restored, so an outer modal state survives the About
  // dialog.
  const bool modal = app_.Modal();
  app_.SetModal(true);
  if (!app_.ModuleVersion(text)) text = "No module information: the RM61 Queue Manager Service is not running";
  CAboutDlg dialog(this, Q(text));
  dialog.exec();
  app_.SetModal(modal);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The popup keyboard is stopped before the window closes.
  keyboard_.Stop();
  event->accept();
}

// ---- program --------------------------------------------------------------

// At exit, what waits in the fleet queue may take this long to send.
constexpr int kFleetDrainMs = 3000;

// The app, frame and fleet live in an inner block, so they are destroyed before the settings are
// written from the copy in last.
int RunWindow(int argc, char** argv) {
  ui::platform::CProgram program(argc, argv, {.command = "levmon", .name = "Levmon", .fontPixelSize = 15,
                                              .icon = LevmonIcon});
  if (!program.Ready()) return program.ExitStatus();
  QApplication& application = program.Application();

  const SettingsRead read = ReadSettings(SettingsFilePath());
  QtLevmonPrompts prompts(&application);
  int status = 0;
  LevmonSettings last;
  {
    CLevmonApp app(read.settings, prompts);
    CMainFrame frame(app);
    // Prompts are parented to the frame while it exists. The parent is cleared after the event
    // loop because the frame dies at the end of the block.
    prompts.SetParent(&frame);
    app.OpenWorkingFile();
    CFleetRunner fleet(app, FleetConfigPath());
    fleet.AttachMenu(frame);
    fleet.Load();
    frame.show();
    program.SetMainWindow(&frame);
    // Acquisition starts only after the window is shown and the fleet is loaded.
    app.StartAcquisition();
    status = QApplication::exec();
    prompts.SetParent(nullptr);
    // The exit order is: stop acquisition, close the working file, then give the fleet queue up to
    // kFleetDrainMs to send.
    app.StopAcquisition();
    app.CloseWorkingFile();
    fleet.Finish(kFleetDrainMs);
    // The settings are copied inside the block, since app is destroyed at its end.
    last = app.Settings();
  }
  std::string error;
  // A failed write is reported on stderr. The exit status still comes from the event loop.
  if (!WriteSettings(SettingsFilePath(), last, error)) {
    std::fprintf(stderr, "levmon: %s\n", error.c_str());
  }
  return status;
}

}  // namespace apps::levmon::window
