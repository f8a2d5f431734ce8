// The spectrum memories joined to the RTA screens.
#include "apps/rm61/window/memory_wiring.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "apps/rm61/files/data_files.h"
#include "apps/rm61/gain_ranging.h"
#include "apps/rm61/ratings/noise_ratings.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/geometry.h"
#include "apps/rm61/window/memory_dialogs.h"
#include "ui/platform/keyboard.h"
#include "ui/platform/prompts.h"

namespace apps::rm61::window {

namespace {

// The program's own commands, so that keys end in the frame's command path
// (which refreshes captions, texts and the screen) like buttons do.
constexpr int kQuickStore = 45101;
// Key handling sends the Up key to this command, which lowers both scale ends by one step, so the
// bars and the zero line move up on the plot.
constexpr int kDifferenceScaleDown = 45102;  // Up key: the scale moves down
constexpr int kDifferenceScaleUp = 45103;

// The difference view's scale reaches below 0 dB, but not past +-160 dB.
constexpr double kDifferenceLimitDb = 160.0;

// Pens and brushes for the difference bars, the 0 dB line, the NIC contour, the P curve, the
// editor curve and the memory cursor's ring.
const QColor kDifferenceBar(0, 190, 230);
const QColor kZeroLine(230, 230, 230);
const QColor kContour(255, 220, 0);
const QColor kPreferredColour(255, 120, 255);
const QColor kEditorColour(255, 220, 0);
const QColor kCursorMark(255, 200, 0);


// A displayed level of an amplitude: -99 dB for an empty band.
double LevelOrNone(float amplitude) { return amplitude > 0.0F ? LevelOfAmplitude(amplitude) : kNoLevelDb; }

}  // namespace

// Each command is bound for both the RTA and RTA-LED modes through BindRta, and Attach runs only
// after every binding exists. memories_ refers to the frame wiring's memories, which must outlive
// this object.
MemoryWiring::MemoryWiring(CRm61Frame& frame, FrameWiring& wiring)
    : FrameFeature(frame), wiring_(wiring), memories_(*wiring.memories_) {
  // Draw and PaintDifference write polyline points straight into this buffer by index and never
  // grow it, so it is sized once here.
  points_.resize(SpectrumDisplay::kMaxBands);
  BindRta(cmd::kMemory, [this] { OpenMemoryDialog(); });
  BindRta(cmd::kSubtract, [this] { OpenSubtractDialog(); });
  BindRta(cmd::kPreferred, [this] { PressPreferred(); });
  // One command toggles editing: it starts the editor, or finishes it and keeps what was edited.
  BindRta(cmd::kSetPreferred, [this] {
    if (editor_) {
      FinishEditing();
    } else {
      StartEditing();
    }
  });
  BindRta(cmd::kMemoryCursor, [this] { ToggleMemoryCursor(); });
  BindRta(cmd::kShowMemoryDetails, [this] { ShowDetails(); });
  BindRta(cmd::kZoomIn, [this] { Zoom(true); });
  BindRta(cmd::kZoomOut, [this] { Zoom(false); });
  BindRta(kQuickStore, [this] { QuickStore(); });
  // In the difference view, Up and Down shift the whole scale by one step and keep its span. For
  // example, with step 10 and -30..30, the Up key gives -40..20. A shift that would take either
  // end past ±160 dB is ignored, and outside the view the commands do nothing.
  for (int id : {kDifferenceScaleDown, kDifferenceScaleUp}) {
    BindRta(id, [this, id] {
      if (!difference_) return;
      DisplaySettings& s = frame_.MutableSettings();
      const double d = id == kDifferenceScaleDown ? -s.stepDb : s.stepDb;
      if (s.scaleMinDb + d < -kDifferenceLimitDb || s.scaleMaxDb + d > kDifferenceLimitDb) return;
      s.scaleMinDb += d;
      s.scaleMaxDb += d;
    });
  }
  Attach();
}

MemoryWiring::~MemoryWiring() { Detach(); }

// A selected row counts only while it is still in range and filled, so a cleared memory stops
// enabling the memory items.
void MemoryWiring::FillMenuState(MenuState& state) {
  state.memorySelected = Selected() >= 0;
  state.editingPreferred = editor_.has_value();
  state.differenceView = difference_;
}

// The handler is copied for the first mode and moved into the second.
void MemoryWiring::BindRta(int id, std::function<void()> handler) {
  Bind(id, handler, static_cast<int>(Mode::Rta));
  Bind(id, std::move(handler), static_cast<int>(Mode::RtaLeds));
}

// Only the scratch memories have button captions. Memory m goes to caption index m-1, and P gets
// none.
void MemoryWiring::RefreshCaptions() {
  for (int m = 1; m <= kScratchMemories; ++m) wiring_.memoryCaptions_[m - 1] = memories_.ButtonCaption(m);
}

// Returns -1 when the stored row is out of range or its memory has been emptied since it was
// selected. Callers therefore need not clear selected_ on every change.
int MemoryWiring::Selected() const {
  return selected_ >= 0 && selected_ < kMemoryRows && memories_.Filled(selected_) ? selected_ : -1;
}

// The memory cursor has nothing to follow without a selected memory, so it falls back to the decay
// cursor.
void MemoryWiring::CheckCursor() {
  DisplaySettings& s = frame_.MutableSettings();
  if (s.cursor == CursorKind::Memory && Selected() < 0) s.cursor = CursorKind::Decay;
}

// n is a displayed band at the current resolution and is mapped to its stored band. The result is
// P's level relative to the scale's centre. It is kNoLevelDb when P is empty, n is out of range or
// the band has no value outside thirds.
double MemoryWiring::PreferredAt(int n) const {
  const Resolution resolution = frame_.Settings().resolution;
  const float* a = memories_.Amplitudes(kPreferredRow);
  if (a == nullptr || n < 0 || n >= DisplayedBandCount(resolution)) return kNoLevelDb;
  const double value = LevelOrNone(a[DisplayedBandIndex(resolution, n)]);
  // The editor leaves a third at the scale's centre empty: on thirds the
  // curve runs through it at 0 dB.
  return value <= kNoLevelDb && resolution == Resolution::Third ? 0.0 : value;
}

// The difference view replaces the scale with one around 0 dB, so the centre comes from the saved
// scale there. A saved scale of -20..100 gives 40.
double MemoryWiring::ScaleCentreDb() const {
  if (difference_) return (savedMinDb_ + savedMaxDb_) / 2.0;
  const DisplaySettings& s = frame_.Settings();
  return (s.scaleMinDb + s.scaleMaxDb) / 2.0;
}

// ---- hooks of the frame wiring ---------------------------------------------

void MemoryWiring::ModeEntered(Mode) {
  // A mode change ends the editing (keeping what was edited) and the
  // difference view; the scale the view replaced comes back, placed for the
  // gain the new mode runs at.
  if (editor_) FinishEditing();
  // Ending the view here places the saved scale with ScaleForGain for the new mode's input and
  // gain. EndDifference, by contrast, restores the saved values directly.
  if (difference_) {
    difference_ = false;
    nic_ = false;
    // Removes the empty kModeLeds handler that StartDifference installs for NIC.
    Unbind(cmd::kModeLeds, static_cast<int>(Mode::Rta));
    DisplaySettings& s = frame_.MutableSettings();
    const DisplayScale scale = ScaleForGain(wiring_.app_.InputType(), wiring_.app_.GainDb(),
                                            DisplayScale{savedMinDb_, savedMaxDb_}, savedStepDb_);
    s.stepDb = savedStepDb_;
    s.scaleMinDb = scale.minDb;
    s.scaleMaxDb = scale.maxDb;
  }
}

// memory is the 1-based button number. A filled, shown memory becomes the selection. Pressing one
// that is hidden or empty drops the selection only if it was that memory.
void MemoryWiring::MemoryPressed(int memory) {
  const int row = memory - 1;
  if (memories_.Slot(row).filled && memories_.Slot(row).shown) {
    selected_ = row;
  } else if (selected_ == row) {
    selected_ = -1;
  }
  CheckCursor();
}

// nullptr leaves the caption to the frame, which is always the case outside the RTA screens.
const char* MemoryWiring::Caption(int id) {
  const DisplaySettings& s = frame_.Settings();
  if (!IsRtaFamily(s.mode)) return nullptr;
  if (id == cmd::kPreferred) {
    if (CRm61Button* b = frame_.Button(id)) {
      // P is lit while editing, or while P is filled and shown.
      b->SetLit(editor_.has_value() || (memories_.Filled(kPreferredRow) && memories_.Slot(kPreferredRow).shown));
    }
    return "P";
  }
  // While editing, the zoom buttons move the cursor band's level. Zoom In lowers it, matching
  // Zoom().
  if (id == cmd::kZoomIn) return editor_ ? "Level Down" : "Zoom In";
  if (id == cmd::kZoomOut) return editor_ ? "Level Up" : "Zoom Out";
  return nullptr;
}

// Keys become frame commands so that they go through the same refresh path as buttons. Returning
// false lets other handlers see the key.
bool MemoryWiring::Key(int key, bool press) {
  const DisplaySettings& s = frame_.Settings();
  if (!IsRtaFamily(s.mode)) return false;
  if (editor_ && press) {
    switch (key) {
      // Up sends kZoomOut, which reaches Zoom(false) and raises the editor's band; Down lowers it.
      case Qt::Key_Up: frame_.OnCommand(cmd::kZoomOut); return true;
      case Qt::Key_Down: frame_.OnCommand(cmd::kZoomIn); return true;
      case Qt::Key_Left: frame_.OnCommand(cmd::kLeft); return true;
      case Qt::Key_Right: frame_.OnCommand(cmd::kRight); return true;
      default: break;
    }
  }
  // Up and Down are taken only while the difference view is shown, and only on press.
  if (difference_ && press && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    frame_.OnCommand(key == Qt::Key_Up ? kDifferenceScaleDown : kDifferenceScaleUp);
    return true;
  }
  // The application key 0xC5 stores into the next memory unless averaging
  // runs (then it is the frame's Pause / Add).
  if (!press && key == Qt::Key_F5 && !s.multichannel && !frame_.Display().Averaging()) {
    // Quick store fires on key release and never on a multichannel screen.
    frame_.OnCommand(kQuickStore);
    return true;
  }
  return false;
}

void MemoryWiring::StoreConfig(Rm61Config& c) const {
  if (!difference_) return;
  c.scaleMinDb = static_cast<int>(std::lround(savedMinDb_));
  c.scaleStepDb = static_cast<int>(std::lround(savedStepDb_));
  c.scaleMaxDb = c.scaleMinDb + 6 * c.scaleStepDb;
}

// ---- drawing over the live spectrum ---------------------------------------

void MemoryWiring::Draw(QPainter& painter, const Rect& plot) {
  const DisplaySettings& s = frame_.Settings();
  const int bands = frame_.Display().BandCount();
  // Points sit at the horizontal centre of each band's slot.
  const int half = SlotWidth(plot, bands) / 2;
  const double centre = ScaleCentreDb();
  auto at = [&](int n, double level) {
    return QPoint(SlotLeft(plot, bands, n) + half, LevelY(plot, level, s.scaleMinDb, s.scaleMaxDb));
  };
  // Editor values are offsets from the scale centre. The band under the cursor gets a 12 px square
  // and the others 6 px squares.
  if (editor_) {
    // The editor works on exactly 31 thirds; any other band layout draws nothing, not even P or
    // the cursor mark.
    if (s.resolution != Resolution::Third || bands != 31) return;
    const std::array<double, 31>& values = editor_->Values();
    for (int n = 0; n < 31; ++n) points_[n] = at(n, centre + values[n]);
    painter.setPen(QPen(kEditorColour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points_.data(), 31);
    painter.setBrush(kEditorColour);
    for (int n = 0; n < 31; ++n) {
      const int r = n == editor_->Cursor() ? 6 : 3;
      painter.drawRect(points_[n].x() - r, points_[n].y() - r, 2 * r, 2 * r);
    }
    return;
  }
  // P is drawn only while it is both filled and shown.
  const MemorySlot& p = memories_.Slot(kPreferredRow);
  if (p.filled && p.shown) {
    // P holds levels relative to the scale's centre, in its third-octave
    // bands only: a line through the bands it has.
    const int n = std::min(bands, DisplayedBandCount(s.resolution));
    painter.setPen(QPen(kPreferredColour, 2, Qt::DashLine));
    painter.setBrush(kPreferredColour);
    QPoint last;
    bool haveLast = false;
    // A band without a value breaks the dashed line, so the next valued band starts a new segment
    // instead of bridging the gap.
    for (int i = 0; i < n; ++i) {
      const double value = PreferredAt(i);
      if (value <= kNoLevelDb) {
        haveLast = false;
        continue;
      }
      const QPoint point = at(i, centre + value);
      if (haveLast) painter.drawLine(last, point);
      painter.drawRect(point.x() - 2, point.y() - 2, 4, 4);
      last = point;
      haveLast = true;
    }
  }
  // The memory cursor's mark on the selected memory's curve.
  const int row = Selected();
  // The ring needs the memory cursor, a selected memory that is shown, and at least one band.
  if (s.cursor == CursorKind::Memory && row >= 0 && memories_.Slot(row).shown && bands > 0) {
    // cursorBand may exceed the current band count after a resolution change, so it is clamped.
    const int n = std::clamp(s.cursorBand, 0, bands - 1);
    // P values are relative to the scale centre and get the centre added. Other memories hold
    // absolute amplitudes and get the display weighting added instead.
    const double level = row == kPreferredRow ? PreferredAt(n)
                                              : LevelOrNone(memories_.Amplitudes(row)[DisplayedBandIndex(s.resolution, n)]);
    if (level > kNoLevelDb) {
      const double shown = row == kPreferredRow
                               ? centre + level
                               : level + DisplayWeightingDb(SpectrumWeighting(s), s.resolution, n);
      const QPoint point = at(n, shown);
      painter.setPen(QPen(kCursorMark, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(point, 7, 7);
    }
  }
}

// ---- readouts ---------------------------------------------------------------

void MemoryWiring::Texts(std::span<char> level, std::span<char> hz, std::span<char> db) {
  (void)hz;
  const DisplaySettings& s = frame_.Settings();
  if (!IsRtaFamily(s.mode)) return;
  const int bands = frame_.Display().BandCount();
  // With no bands, n is 0.
  const int n = bands > 0 ? std::clamp(s.cursorBand, 0, bands - 1) : 0;
  if (difference_) {
    // The difference is recomputed on every call, so live and average curves in S1 or S2 follow
    // the incoming data.
    ComputeDifference();
    // NIC is rated only on third octaves, so it is shown only there.
    if (nic_ && s.resolution == Resolution::Third) std::snprintf(level.data(), level.size(), "NIC %d", nicValue_);
    if (s.cursor != CursorKind::None) std::snprintf(db.data(), db.size(), "%4.1f dB", shown_[n]);
    return;
  }
  if (editor_) {
    if (s.resolution == Resolution::Third && n < 31) {
      // The editor readout is the band's offset from the scale centre, not an absolute level.
      std::snprintf(db.data(), db.size(), "%4.1f dB", editor_->Values()[n]);
    }
    return;
  }
  // The frame has already written this band's frequency; only the level comes from the memory.
  const int row = Selected();
  if (s.cursor == CursorKind::Memory && row >= 0) {
    // The frame wrote the band's frequency; the level is the memory's.
    const double value = row == kPreferredRow
                             ? PreferredAt(n)
                             : LevelOrNone(memories_.Amplitudes(row)[DisplayedBandIndex(s.resolution, n)]);
    // Empty bands read -99 dB. Otherwise P is placed on the scale centre and the other memories
    // are shown with the display weighting added.
    const double shown = value <= kNoLevelDb        ? kNoLevelDb
                         : row == kPreferredRow ? ScaleCentreDb() + value
                                                : value + DisplayWeightingDb(SpectrumWeighting(s), s.resolution, n);
    std::snprintf(db.data(), db.size(), "%4.1f dB", shown);
  }
}

// ---- File/Memory ------------------------------------------------------------

void MemoryWiring::OpenMemoryDialog() {
  // Takes the current maximum-hold curve first, so the dialog's peak row and Store Peak see it.
  TakePeak();
  CMemoryDlg dialog(
      memories_, frame_.Layout().portrait,
      [this](CMemoryDlg::Action action, int row) {
        switch (action) {
          case CMemoryDlg::Action::Store: StoreRow(row); break;
          case CMemoryDlg::Action::Load: LoadRow(row); break;
          case CMemoryDlg::Action::Clear: ClearRow(row); break;
          case CMemoryDlg::Action::StorePeak: StorePeak(); break;
          case CMemoryDlg::Action::ClearAll: ClearAll(); break;
        }
        RefreshCaptions();
        CheckCursor();
      },
      &frame_);
  dialog.exec();
  RefreshCaptions();
}

// Converts the max-hold levels to amplitudes, with empty bands as 0. The peak is replaced only
// when at least one band has a level, so an empty max-hold keeps the earlier peak.
void MemoryWiring::TakePeak() {
  // The maximum-hold curve, while it is on, is the peak curve "Store Peak"
  // writes.
  const DisplaySettings& s = frame_.Settings();
  if (!s.maxHold) return;
  const SpectrumDisplay& d = frame_.Display();
  std::array<float, kBands> peak{};
  bool any = false;
  for (int b = 0; b < kBands; ++b) {
    const double level = d.MaxBandDb(b);
    if (level > kNoLevelDb) any = true;
    peak[b] = level > kNoLevelDb ? static_cast<float>(AmplitudeOfLevel(level)) : 0.0F;
  }
  if (any) memories_.SetPeak(peak.data());
}

void MemoryWiring::StoreRow(int row) {
  const MemorySlot& slot = memories_.Slot(row);
  // An empty memory has nothing to write, so only a warning appears.
  if (!slot.filled) {
    ui::platform::Tell(&frame_, kNoSpectrumCaption, kNoSpectrumToStore, ui::platform::PromptIcon::Warning);
    return;
  }
  // An already stored memory offers its file name. Otherwise P offers its own name and scratch row
  // r offers the name of memory r+1.
  const std::string name =
      slot.Stored() ? slot.fileName : (row == kPreferredRow ? kPreferredFileName : ScratchFileName(row + 1));
  QString path;
  {
    // The braces end the keyboard scope as soon as the file dialog returns.
    ui::platform::KeyboardScope keyboard(*wiring_.keyboard_,
                                         KeyboardAroundFileDialog(frame_.Settings().onScreenKeyboard));
    path = ui::platform::ChooseSaveFile(&frame_, FileDialogRequestOf(kSaveSpectrumDialog, wiring_.folder_, name.c_str()));
  }
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  const FileWrite write = memories_.SaveAs(row, path.toStdString());
  if (!write.ok) wiring_.TellWriteFailed(write);
}

void MemoryWiring::LoadRow(int row) {
  QString path;
  {
    ui::platform::KeyboardScope keyboard(*wiring_.keyboard_,
                                         KeyboardAroundFileDialog(frame_.Settings().onScreenKeyboard));
    path = ui::platform::Prompts().OpenFileName(
        &frame_, FileDialogRequestOf(kLoadSpectrumDialog, wiring_.folder_));
  }
  if (path.isEmpty()) return;
  const SpectrumRead read = memories_.Load(row, path.toStdString(), 0);
  if (!read.ok) {
    // The memory keeps what it had.
    ui::platform::Tell(&frame_, "Error", QString::fromStdString(read.message), ui::platform::PromptIcon::Warning);
    return;
  }
  // A successful load selects the row; Selected() still checks that it is filled.
  selected_ = row;
}

void MemoryWiring::ClearRow(int row) {
  // Clearing happens only after the user confirms with OK.
  if (ui::platform::Ask(&frame_, kClearCaption, kClearMemoryQuestion, ui::platform::PromptButtons::OkCancel,
                        ui::platform::PromptIcon::Warning) != ui::platform::PromptAnswer::Ok) {
    return;
  }
  memories_.Clear(row);
  if (selected_ == row) selected_ = -1;
}

void MemoryWiring::ClearAll() {
  if (ui::platform::Ask(&frame_, kClearCaption, kClearAllQuestion, ui::platform::PromptButtons::OkCancel,
                        ui::platform::PromptIcon::Warning) != ui::platform::PromptAnswer::Ok) {
    return;
  }
  memories_.ClearAll();
  selected_ = -1;
}

void MemoryWiring::StorePeak() {
  // Takes the peak again in case the max-hold curve changed since the dialog opened.
  TakePeak();
  if (!memories_.HasPeak()) {
    ui::platform::Tell(&frame_, kNoPeakCaption, kNoPeakToStore, ui::platform::PromptIcon::Warning);
    return;
  }
  QString path;
  {
    ui::platform::KeyboardScope keyboard(*wiring_.keyboard_,
                                         KeyboardAroundFileDialog(frame_.Settings().onScreenKeyboard));
    path = ui::platform::ChooseSaveFile(&frame_,
                                        FileDialogRequestOf(kSavePeakDialog, wiring_.folder_));
  }
  if (path.isEmpty()) return;
  const FileWrite write = memories_.SavePeakAs(path.toStdString(), std::time(nullptr));
  if (!write.ok) wiring_.TellWriteFailed(write);
}

// ---- Subtract/NIC and the difference view ----------------------------------

void MemoryWiring::OpenSubtractDialog() {
  // Using the dialog again ends a difference view and brings its scale back.
  if (difference_) EndDifference();
  const SpectrumDisplay& d = frame_.Display();
  // Averaging counts only once at least one spectrum has been averaged. The same flag decides
  // whether subtraction is possible and which curves are offered.
  const bool averaging = d.Averaging() && d.Count() > 0;
  if (!memories_.CanSubtract(0, averaging)) {
    ui::platform::Tell(&frame_, kInsufficientCaption, kInsufficientSpectra, ui::platform::PromptIcon::Warning);
    return;
  }
  const std::vector<int> choices = memories_.SubtractChoices(0, averaging);
  CSubtractDlg dialog(choices, frame_.Layout().portrait, &frame_);
  dialog.exec();
  if (dialog.Result() == CSubtractDlg::Choice::Cancel) return;
  // A result other than Cancel means S1 and S2 hold choices from the list passed in.
  StartDifference(dialog.S1(), dialog.S2(), dialog.Result() == CSubtractDlg::Choice::Nic);
}

void MemoryWiring::StartDifference(int s1, int s2, bool nic) {
  // Editing is finished, and kept, before the view replaces the scale.
  if (editor_) FinishEditing();
  // NIC rates third octaves.
  if (nic && frame_.Settings().resolution != Resolution::Third) frame_.OnCommand(cmd::kThird);
  DisplaySettings& s = frame_.MutableSettings();
  // The scale is saved after any switch to thirds, so it holds the values that switch left.
  savedMinDb_ = s.scaleMinDb;
  savedMaxDb_ = s.scaleMaxDb;
  savedStepDb_ = s.stepDb;
  // Six divisions of the current step around 0 dB; the gain stays as it
  // is, the scale only places the difference.
  s.scaleMinDb = -3.0 * s.stepDb;
  s.scaleMaxDb = 3.0 * s.stepDb;
  s1_ = s1;
  s2_ = s2;
  nic_ = nic;
  difference_ = true;
  // The LED screen has no difference view.
  if (nic) Bind(cmd::kModeLeds, [] {}, static_cast<int>(Mode::Rta));
}

// Restores the saved scale through the frame, and does nothing outside a difference view.
void MemoryWiring::EndDifference() {
  if (!difference_) return;
  difference_ = false;
  nic_ = false;
  Unbind(cmd::kModeLeds, static_cast<int>(Mode::Rta));
  frame_.ApplyScale(savedMinDb_, savedMaxDb_, savedStepDb_);
}

// Fills out with amplitudes in every stored band for one curve choice. Live and average levels are
// converted from dB, with empty bands as 0. The average is all zero while nothing has been
// averaged, and an empty memory is all zero too.
void MemoryWiring::CurveAmplitudes(int curve, std::array<float, kBands>& out) const {
  const SpectrumDisplay& d = frame_.Display();
  if (curve == kLiveCurve || curve == kAverageCurve) {
    const bool average = curve == kAverageCurve;
    if (average && !(d.Averaging() && d.Count() > 0)) {
      out.fill(0.0F);
      return;
    }
    for (int b = 0; b < kBands; ++b) {
      const double level = average ? d.AverageBandDb(b) : d.LiveBandDb(b);
      out[b] = level > kNoLevelDb ? static_cast<float>(AmplitudeOfLevel(level)) : 0.0F;
    }
    return;
  }
  const float* a = memories_.Amplitudes(curve);
  if (a == nullptr) {
    out.fill(0.0F);
    return;
  }
  if (curve != kPreferredRow) {
    std::copy(a, a + kBands, out.begin());
    return;
  }
  // P as it is drawn: its third-octave values above the scale's centre, an
  // empty third on the centre.
  const double centre = ScaleCentreDb();
  out.fill(0.0F);
  for (int n = 0; n < DisplayedBandCount(Resolution::Third); ++n) {
    const int b = DisplayedBandIndex(Resolution::Third, n);
    const double value = a[b] > 0.0F ? LevelOfAmplitude(a[b]) : 0.0;
    out[b] = static_cast<float>(AmplitudeOfLevel(value + centre));
  }
}

// Both curves are taken fresh on every call. The per-band dB difference is then picked out for the
// displayed bands at the current resolution, capped by shown_'s size. NIC is rated from the thirds
// starting at kNicFirstThird. The return value is the number of bands filled.
int MemoryWiring::ComputeDifference() {
  CurveAmplitudes(s1_, s1Amplitude_);
  CurveAmplitudes(s2_, s2Amplitude_);
  SpectrumMemories::DifferenceDb(s1Amplitude_.data(), s2Amplitude_.data(), differenceDb_);
  const Resolution resolution = frame_.Settings().resolution;
  const int bands = std::min<int>(DisplayedBandCount(resolution), static_cast<int>(shown_.size()));
  for (int n = 0; n < bands; ++n) shown_[n] = differenceDb_[DisplayedBandIndex(resolution, n)];
  nicValue_ = nic_ && resolution == Resolution::Third ? RateNic(&shown_[kNicFirstThird]) : 0;
  return bands;
}

// A band outside the filled range gives kNoLevelDb.
double MemoryWiring::DifferenceDb(int n) {
  const int bands = ComputeDifference();
  return n >= 0 && n < bands ? shown_[n] : kNoLevelDb;
}

int MemoryWiring::Nic() {
  // Outside the difference view there is no rating, so the result is 0.
  if (!difference_) return 0;
  ComputeDifference();
  return nicValue_;
}

// Returns true when it painted the difference view instead of the spectrum, and false outside the
// view or the RTA screens.
bool MemoryWiring::PaintDifference(QPainter& painter, const Rect& plot) {
  const DisplaySettings& s = frame_.Settings();
  if (!difference_ || !IsRtaFamily(s.mode)) return false;
  const int bands = std::min(ComputeDifference(), frame_.Display().BandCount());
  const int zero = LevelY(plot, 0.0, s.scaleMinDb, s.scaleMaxDb);
  const int width = SlotWidth(plot, bands);
  // Bars are inset by a sixth of the slot, at least 1 px, on each side; slots of 4 px or less get
  // no gap. A slot 18 px wide gives a 3 px gap and a 12 px bar.
  const int gap = width > 4 ? std::max(1, width / 6) : 0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(kDifferenceBar);
  for (int n = 0; n < bands; ++n) {
    const int y = LevelY(plot, shown_[n], s.scaleMinDb, s.scaleMaxDb);
    // Bars grow up from the 0 dB line for positive differences and down for negative ones. A
    // zero-height bar is skipped.
    const int top = std::min(y, zero);
    const int height = std::abs(y - zero);
    if (height > 0) painter.drawRect(SlotLeft(plot, bands, n) + gap, top, width - 2 * gap, height);
  }
  painter.setPen(QPen(kZeroLine, 1));
  painter.drawLine(plot.x, zero, plot.Right(), zero);
  // Which curves: "S1-S2: 3 - R", and the contour of the rating.
  char text[48];
  std::snprintf(text, sizeof text, "S1-S2: %s - %s", qPrintable(CSubtractDlg::CurveName(s1_)),
                qPrintable(CSubtractDlg::CurveName(s2_)));
  painter.drawText(QRect(plot.x + 6, plot.y + 4, plot.w / 2, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(text));
  // The contour needs all 31 thirds. Each point sits at the NIC value plus the contour's offset
  // for its third, counted from kNicFirstThird.
  if (nic_ && s.resolution == Resolution::Third && bands == 31) {
    const int half = width / 2;
    for (size_t i = 0; i < kNicContour.size(); ++i) {
      const int n = kNicFirstThird + static_cast<int>(i);
      points_[i] = QPoint(SlotLeft(plot, bands, n) + half,
                          LevelY(plot, nicValue_ + kNicContour[i], s.scaleMinDb, s.scaleMaxDb));
    }
    const int count = static_cast<int>(kNicContour.size());
    painter.setPen(QPen(kContour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points_.data(), count);
    painter.setBrush(kContour);
    for (int i = 0; i < count; ++i) painter.drawRect(points_[i].x() - 3, points_[i].y() - 3, 6, 6);
  }
  return true;
}

// The zoom buttons have three meanings: editing a level, rescaling the difference view, or zooming
// the normal scale.
void MemoryWiring::Zoom(bool zoomIn) {
  DisplaySettings& s = frame_.MutableSettings();
  if (editor_) {
    // The cursor band down ("Level Down") or up by 1 dB, on the editor's
    // third octaves.
    if (s.resolution != Resolution::Third) frame_.OnCommand(cmd::kThird);
    editor_->Select(frame_.Settings().cursorBand);
    if (zoomIn) {
      editor_->Lower();
    } else {
      editor_->Raise();
    }
    return;
  }
  if (difference_) {
    // The difference's own scale: new step, same centre, inside +-160 dB;
    // the gain is not touched.
    const double step = ZoomStep(s.stepDb, zoomIn);
    const double centre = (s.scaleMinDb + s.scaleMaxDb) / 2.0;
    double minDb = centre - 3.0 * step;
    minDb = std::clamp(minDb, -kDifferenceLimitDb, kDifferenceLimitDb - 6.0 * step);
    s.stepDb = step;
    s.scaleMinDb = minDb;
    s.scaleMaxDb = minDb + 6.0 * step;
    return;
  }
  // The step is set on a copy and applied through the frame, so the frame places the resulting
  // scale.
  DisplaySettings next = s;
  SetScaleStep(next, ZoomStep(next.stepDb, zoomIn));
  frame_.ApplyScale(next.scaleMinDb, next.scaleMaxDb, next.stepDb);
}

// ---- P and the preferred-curve editor ----------------------------------

void MemoryWiring::PressPreferred() {
  // While editing, P finishes the editor instead of toggling the curve.
  if (editor_) {
    FinishEditing();
    return;
  }
  // An empty P cannot be shown, so the press does nothing.
  if (!memories_.Filled(kPreferredRow)) return;
  const bool show = !memories_.Slot(kPreferredRow).shown;
  memories_.SetShown(kPreferredRow, show);
  if (show) {
    selected_ = kPreferredRow;
  } else if (selected_ == kPreferredRow) {
    selected_ = -1;
  }
  CheckCursor();
}

// Editing replaces the difference view and needs thirds. The editor starts from P's values and
// knows whether P held a curve.
void MemoryWiring::StartEditing() {
  EndDifference();
  if (frame_.Settings().resolution != Resolution::Third) frame_.OnCommand(cmd::kThird);
  editor_.emplace(memories_.PreferredValues(), memories_.Filled(kPreferredRow));
  DisplaySettings& s = frame_.MutableSettings();
  s.cursorBand = editor_->Cursor();
  // A cursor is switched on if none was, so the edited band is visible.
  if (s.cursor == CursorKind::None) s.cursor = CursorKind::Decay;
  if (QAction* action = frame_.Action(cmd::kSetPreferred)) action->setText("Finish Preferred");
}

void MemoryWiring::FinishEditing() {
  if (!editor_) return;
  // The editor is copied and reset first, so nothing done below still sees editing.
  const PreferredEditor editor = *editor_;
  editor_.reset();
  if (QAction* action = frame_.Action(cmd::kSetPreferred)) action->setText("Set Preferred");
  // When the editor reports nothing to finish, its values are dropped without writing.
  if (!editor.ShouldFinish()) return;
  const FileWrite write = memories_.FinishPreferred(editor.Values(), ScaleCentreDb(), 0, std::time(nullptr));
  // P is selected even when writing its file failed.
  selected_ = kPreferredRow;
  if (!write.ok) wiring_.TellWriteFailed(write);
}

// ---- quick store, cursor, details -------------------------------------------

void MemoryWiring::QuickStore() {
  // Confirmation is asked only when the memories report it is needed. A refusal is passed on as
  // confirmed = false.
  bool confirmed = true;
  if (memories_.QuickStoreNeedsWarning()) {
    confirmed = ui::platform::Ask(&frame_, kQuickStoreCaption, kQuickStoreWarning,
                                  ui::platform::PromptButtons::OkCancel,
                                  ui::platform::PromptIcon::Warning) == ui::platform::PromptAnswer::Ok;
  }
  FileWrite write;
  const int memory = memories_.QuickStore(wiring_.ScreenSpectrum(), confirmed, std::time(nullptr), write);
  // The result is a 1-based memory number, and 0 means nothing was stored.
  if (memory == 0) return;
  selected_ = memory - 1;
  RefreshCaptions();
  if (!write.ok) wiring_.TellWriteFailed(write);
}

// The memory cursor switches off to the decay cursor. It switches on only while a filled memory is
// selected.
void MemoryWiring::ToggleMemoryCursor() {
  DisplaySettings& s = frame_.MutableSettings();
  if (s.cursor == CursorKind::Memory) {
    s.cursor = CursorKind::Decay;
  } else if (Selected() >= 0) {
    s.cursor = CursorKind::Memory;
  }
}

void MemoryWiring::ShowDetails() {
  // Without a selected memory there are no details, so nothing is shown.
  const int row = Selected();
  if (row < 0) return;
  ui::platform::Tell(&frame_, QString::fromStdString(memories_.DetailsCaption(row)),
                     QString::fromStdString(memories_.DetailsText(row)), ui::platform::PromptIcon::Information);
}

}  // namespace apps::rm61::window
