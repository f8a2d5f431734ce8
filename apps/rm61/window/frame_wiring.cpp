// The level screens, Select Input and the configuration joined to the frame.
#include "apps/rm61/window/frame_wiring.h"

#include <QKeyEvent>
#include <QPainter>
#include <QObject>

#include <algorithm>
#include <cmath>

#include "apps/rm61/gain_ranging.h"
#include "apps/rm61/window/geometry.h"
#include "apps/rm61/window/rating_wiring.h"
#include "apps/rm61/window/memory_wiring.h"
#include "apps/rm61/window/signal_wiring.h"
#include "apps/rm61/panels/panel_dialogs.h"
#include "ui/platform/keyboard.h"
#include "ui/platform/prompts.h"
#include "apps/rm61/window/rt60_wiring.h"

namespace apps::rm61::window {

namespace {


}  // namespace

// Each filter text is passed on whole, followed by the patterns found between its first "(" and
// the next ")", or "*.*" when it has no such pair; every pair ends in "|", and one more "|" closes
// the list. For example "Text (*.txt)" gives "Text (*.txt)|*.txt|", and with that as the only
// filter the request's filter is "Text (*.txt)|*.txt||".
ui::platform::FileDialogRequest FileDialogRequestOf(const FileDialogSpec& spec, const DataFolder& folder,
                                                    const char* startName) {
  ui::platform::FileDialogRequest request;
  request.caption = QString::fromLatin1(spec.title);
  QString filter;
  for (const char* f : spec.filters) {
    const QString text = QString::fromLatin1(f);
    const int open = text.indexOf('(');
    const int close = text.indexOf(')', open);
    const QString patterns = open >= 0 && close > open ? text.mid(open + 1, close - open - 1) : "*.*";
    filter += text + "|" + patterns + "|";
  }
  request.filter = filter + "|";
  request.defaultSuffix = QString::fromLatin1(spec.extension);
  // A null startName falls back to the spec's default name, and to an empty name when the spec has
  // none, so StartPath never receives a null.
  if (startName == nullptr) startName = spec.defaultName != nullptr ? spec.defaultName : "";
  request.initialPath = QString::fromStdString(folder.StartPath(startName));
  return request;
}

// Only the RTA and LED modes write resolution; every other mode leaves it as the caller passed it,
// so a caller that passes the frame's current resolution keeps it when the configuration names a
// non-RTA mode.
void ModeFromConfig(ConfigMode mode, Mode& out, Resolution& resolution) {
  switch (mode) {
    case ConfigMode::Octave: out = Mode::Rta; resolution = Resolution::Octave; return;
    case ConfigMode::Third: out = Mode::Rta; resolution = Resolution::Third; return;
    case ConfigMode::Sixth: out = Mode::Rta; resolution = Resolution::Sixth; return;
    case ConfigMode::Continuous: out = Mode::Rta; resolution = Resolution::Twelfth; return;
    case ConfigMode::Leds10: out = Mode::RtaLeds; resolution = Resolution::Octave; return;
    case ConfigMode::Leds30: out = Mode::RtaLeds; resolution = Resolution::Third; return;
    case ConfigMode::Leds60: out = Mode::RtaLeds; resolution = Resolution::Sixth; return;
    // The configuration names RT60 as a single mode, and it always opens on the results screen,
    // never on the measuring one.
    case ConfigMode::Rt60: out = Mode::Rt60Results; return;
    case ConfigMode::Spl: out = Mode::Spl; return;
    case ConfigMode::Seat: out = Mode::Seat; return;
    case ConfigMode::Chart: out = Mode::Chart; return;
    case ConfigMode::Polarity: out = Mode::Polarity; return;
    case ConfigMode::Scope: out = Mode::Scope; return;
    case ConfigMode::Voltmeter: out = Mode::Voltmeter; return;
    case ConfigMode::Generator: out = Mode::Generator; return;
  }
}

// The reverse of ModeFromConfig, except where two window states share one configuration mode: both
// RT60 screens store as Rt60, and a resolution with no LED entry of its own stores as Leds30.
ConfigMode ConfigModeOf(Mode mode, Resolution resolution) {
  switch (mode) {
    case Mode::Rta:
      switch (resolution) {
        case Resolution::Octave: return ConfigMode::Octave;
        case Resolution::Third: return ConfigMode::Third;
        case Resolution::Sixth: return ConfigMode::Sixth;
        case Resolution::Twelfth: return ConfigMode::Continuous;
      }
      // Reached only for a Resolution value outside the four cases above; it is then stored as
      // Third.
      return ConfigMode::Third;
    case Mode::RtaLeds:
      // Octave gives Leds10 and Sixth gives Leds60; Third, Twelfth and anything else give Leds30,
      // so a 1/12 octave LED screen comes back from the file as a 1/3 octave one.
      return resolution == Resolution::Octave  ? ConfigMode::Leds10
             : resolution == Resolution::Sixth ? ConfigMode::Leds60
                                               : ConfigMode::Leds30;
    case Mode::Rt60Results:
    case Mode::Rt60Measure: return ConfigMode::Rt60;
    case Mode::Spl: return ConfigMode::Spl;
    case Mode::Seat: return ConfigMode::Seat;
    case Mode::Chart: return ConfigMode::Chart;
    case Mode::Polarity: return ConfigMode::Polarity;
    case Mode::Scope: return ConfigMode::Scope;
    case Mode::Voltmeter: return ConfigMode::Voltmeter;
    case Mode::Generator: return ConfigMode::Generator;
  }
  return ConfigMode::Third;
}

// folder_ is declared before memories_, so it is already built when the memories take it as their
// second argument.
FrameWiring::FrameWiring(CRm61Frame& frame, AnalyzerApp& app)
    : FrameFeature(frame),
      app_(app),
      keyboard_(std::make_unique<ui::platform::OnScreenKeyboard>()),
      folder_(UserFolder()),
      memories_(std::make_unique<SpectrumMemories>(UserFolder(), folder_)) {
  // DrawMemories writes memoryCurve_ by index without growing it, so it is sized to the most bands
  // a display can have; memoryLevels_ only gets its capacity here.
  memoryLevels_.reserve(SpectrumDisplay::kMaxBands);
  memoryCurve_.resize(SpectrumDisplay::kMaxBands);
  // Captions are cached for memories 1..9 in rows 0..8; every store, press, clear or configuration
  // load refreshes them, and Caption hands out their c_str().
  for (int m = 1; m <= kScratchMemories; ++m) memoryCaptions_[m - 1] = memories_->ButtonCaption(m);
  spl_ = new SplScreen;
  seat_ = new SeatScreen;
  voltmeter_ = new VoltmeterScreen;
  chart_ = new ChartScreen;
  // Generic so that each screen's own type reaches Show; each level screen goes into its mode's
  // slot, is fed every tick the slot takes, and gets its signals connected.
  auto place = [this](Mode mode, auto* screen) {
    CModeSlot* slot = frame_.Slot(mode);
    slot->SetContent(screen);
    slot->SetTickHandler([screen](const ResultRecord& record, const ReadoutContext& context) {
      screen->Show(record, context);
    });
    Connect(screen);
  };
  place(Mode::Spl, spl_);
  place(Mode::Seat, seat_);
  place(Mode::Voltmeter, voltmeter_);
  place(Mode::Chart, chart_);
  // The chart draws on the window's dB scale (moved by Up / Down, the scale
  // dialog and the gain steps): it follows on the next tick.
  frame_.Slot(Mode::Chart)->SetTickHandler([this](const ResultRecord& record, const ReadoutContext& context) {
    const DisplaySettings& s = frame_.Settings();
    if (s.scaleMinDb != chartMinDb_ || s.scaleMaxDb != chartMaxDb_) {
      chartMinDb_ = s.scaleMinDb;
      chartMaxDb_ = s.scaleMaxDb;
      chart_->SetScale(chartMinDb_, chartMaxDb_);
    }
    chart_->Show(record, context);
  });

  // The chart's own speed changes are kept here too, so the next Enter, the Chart Time dialog and
  // StoreConfig all see the current minutes.
  QObject::connect(chart_, &ChartScreen::ChartMinutesChanged, chart_, [this](int minutes) { chartMinutes_ = minutes; });

  // Seat-to-seat takes its reference from the first level measured in the
  // mode, not from one left over from an earlier visit.
  frame_.Slot(Mode::Seat)->SetTickHandler([this](const ResultRecord& record, const ReadoutContext& context) {
    seat_->Show(record, context);
    if (seatEntering_) {
      seatEntering_ = false;
      seat_->Enter();
    }
  });
  // Bind takes the mode as an int, -1 meaning every mode.
  const int spl = static_cast<int>(Mode::Spl);
  const int seat = static_cast<int>(Mode::Seat);
  const int chart = static_cast<int>(Mode::Chart);
  const int volts = static_cast<int>(Mode::Voltmeter);
  Bind(cmd::kSeatReset, [this] { seat_->Reset(); }, seat);
  Bind(cmd::kChartStart, [this] { chart_->StartStop(); }, chart);
  Bind(cmd::kClear, [this] { chart_->Clear(); }, chart);
  Bind(cmd::kSaveChart, [this] { SaveChart(); }, chart);
  Bind(cmd::kLoadChart, [this] { LoadChart(); }, chart);
  Bind(cmd::kZoomIn, [this] { voltmeter_->ZoomIn(); }, volts);
  Bind(cmd::kZoomOut, [this] { voltmeter_->ZoomOut(); }, volts);
  Bind(kCmdNixieTubes, [this] { voltmeter_->RunCommand(kCmdNixieTubes); }, volts);
  // Gain UP / DOWN from the frame's context menu of each level screen.
  for (auto [mode, screen] : {std::pair<int, ReadoutScreen*>{spl, spl_}, {seat, seat_}, {volts, voltmeter_}}) {
    Bind(kCmdGainUp, [screen] { screen->RunCommand(kCmdGainUp); }, mode);
    Bind(kCmdGainDown, [screen] { screen->RunCommand(kCmdGainDown); }, mode);
  }
  // The SPL screen's "Set dB Levels" is dialog 150 on its warning levels.
  Bind(cmd::kSetDbScale, [this] { spl_->EditWarningLevels(); }, spl);
  Bind(kCmdSetDbLevelsChart, [this] { chart_->RunCommand(kCmdSetDbLevelsChart); }, chart);
  // Only in Chart mode does the screen change its speed itself; elsewhere the dialog edits
  // chartMinutes_, which is kept only on Accept and used the next time Chart is entered.
  Bind(cmd::kChartTime, [this] {
    if (frame_.Settings().mode == Mode::Chart) {
      chart_->RunCommand(kCmdChartSpeed);
    } else {
      CChartTimeDlg dlg(chartMinutes_, &frame_);
      if (dlg.exec() == QDialog::Accepted) chartMinutes_ = dlg.ChartMinutes();
    }
  });

  host_ = std::make_unique<AnalyzerInputHost>(app_.Link(), app_.Acq(), app_.Source(), app_.PaceClock());
  host_->SetDataFolder(QString::fromStdString(folder_.Folder()));
  // Re-applying the current scale after the new type is set lets the frame re-range for the new
  // input; the calibration is read back only when the commit reports that pages were written.
  host_->onCommit = [this](const std::array<float, 9>& constants, int type, bool written) {
    // The constants and type kept, the active constant applied, the gain
    // re-ranged for the input; the pages the module took are read back.
    app_.SetConstants(constants);
    app_.SetInputType(type);
    const DisplaySettings& s = frame_.Settings();
    frame_.ApplyScale(s.scaleMinDb, s.scaleMaxDb, s.stepDb);
    if (written) app_.LoadCalibration();
  };
  // Bound without a mode, so Input Select works on every screen.
  Bind(cmd::kInputSelect, [this] { SelectInput(); });
  // The rating wiring shares the memories; it asks for the memory screens' selection through this
  // callback, which answers -1 while memory_ is empty.
  rating_ = std::make_unique<RatingWiring>(frame_, *memories_);
  memory_ = std::make_unique<MemoryWiring>(frame_, *this);
  rating_->SetSelectedSource([this] { return memory_ ? memory_->Selected() : -1; });
  // These wirings attach themselves as they are built, so the frame asks them before this wiring,
  // which attaches last.
  signalWiring_ = std::make_unique<SignalWiring>(frame_, app_, folder_, keyboard_.get());
  rt60_ = std::make_unique<Rt60Wiring>(frame_, app_, folder_);
  // Asked after the features it made, which were attached as they came.
  Attach();
}

// Detach first, so the frame stops offering commands and steps to this wiring before anything else
// is taken down.
FrameWiring::~FrameWiring() {
  // Nothing of the frame may call into the wiring once it is gone.
  Detach();
  // Only these two handlers capture this; the Spl and Voltmeter handlers set by place capture just
  // their screen.
  frame_.Slot(Mode::Seat)->SetTickHandler(nullptr);
  frame_.Slot(Mode::Chart)->SetTickHandler(nullptr);
  // rt60_ is declared before rating_ and memory_, so without this reset it would be destroyed
  // after them; here it goes first.
  rt60_.reset();
}

// Every entry into Seat arms the reference reset for the next tick; any other mode clears it, so a
// pending reset does not outlive the visit.
void FrameWiring::ModeEntered(Mode mode) {
  seatEntering_ = mode == Mode::Seat;
  if (mode == Mode::Chart) chart_->Enter(chartMinutes_);
}

// Memory buttons belong to this wiring only on RTA-family screens outside MULTICHANNEL; in
// MULTICHANNEL the same ids are left to the frame.
bool FrameWiring::Handles(int id) const {
  const DisplaySettings& s = frame_.Settings();
  return !s.multichannel && IsRtaFamily(s.mode) && id >= cmd::kMemoryFirst &&
         id < cmd::kMemoryFirst + MultichannelSequence::kChannels;
}

// The memory buttons "1".."9" of the RTA screens outside MULTICHANNEL:
// store, show or hide, then the memory screens' selection follows.
bool FrameWiring::Command(int id) {
  if (!Handles(id)) return false;
  // The first memory id is memory 1, the next memory 2, and so on.
  const int memory = id - cmd::kMemoryFirst + 1;
  PressMemory(memory);
  if (memory_) memory_->MemoryPressed(memory);
  return true;
}

// The memories' curves, and over them what the memory screens draw.
void FrameWiring::PaintCurves(QPainter& painter, const Rect& plot) {
  // The memories are drawn first, so the memory screens' drawing lies over them.
  DrawMemories(painter, plot);
  if (memory_) memory_->Draw(painter, plot);
}

// Asking for a memory button's caption also sets its lit state, so the lamp follows the memory
// whenever the frame redraws its buttons.
const char* FrameWiring::Caption(int id) {
  const DisplaySettings& s = frame_.Settings();
  if (IsRtaFamily(s.mode) && !s.multichannel && id >= cmd::kMemoryFirst &&
      id < cmd::kMemoryFirst + kScratchMemories) {
    // The memory's caption, and the button lit while its curve shows.
    const int row = id - cmd::kMemoryFirst;
    if (CRm61Button* b = frame_.Button(id)) b->SetLit(memories_->Slot(row).filled && memories_->Slot(row).shown);
    return memoryCaptions_[row].c_str();
  }
  // Outside Chart this wiring keeps no other captions.
  if (s.mode != Mode::Chart) return nullptr;
  if (id == cmd::kLoadChart) return chart_->ChartLoaded() ? "Unload Chart" : "Load Chart";
  if (id == cmd::kChartStart) return chart_->Recording() ? "Stop" : "Start";
  return nullptr;
}


// The screen is each connection's context object, so Qt drops the connections when the screen is
// destroyed.
void FrameWiring::Connect(ReadoutScreen* screen) {
  QObject::connect(screen, &ReadoutScreen::InputRangeRequested, screen,
                   [this](int gainDb, bool half, bool changed) { InputRange(gainDb, half, changed); });
  QObject::connect(screen, &ReadoutScreen::DisplayMaxToggled, screen, [this](bool on) {
    // The frame's command is sent only when its setting differs from the screen's, so a signal
    // that repeats the current state changes nothing.
    if (frame_.Settings().displayMax != on) frame_.OnCommand(cmd::kDisplayMax);
  });
  // Dialog 107 (in SPL the same command is the screen's own "Set dB Levels").
  QObject::connect(screen, &ReadoutScreen::DbScaleRequested, screen, [this] { frame_.OnCommand(cmd::kSetDbScale); });
}

// The half range is always passed on. Only a gain change sets the new gain, moves the scale
// through ScaleForGain for the current input type and the old scale and step, and asks acquisition
// to reset.
void FrameWiring::InputRange(int gainDb, bool halfRange, bool gainChanged) {
  frame_.SetHalfRange(halfRange);
  if (!gainChanged) return;
  app_.Acq().SetGainDb(gainDb);
  DisplaySettings& s = frame_.MutableSettings();
  const DisplayScale scale = ScaleForGain(app_.InputType(), gainDb, DisplayScale{s.scaleMinDb, s.scaleMaxDb}, s.stepDb);
  s.scaleMinDb = scale.minDb;
  s.scaleMaxDb = scale.maxDb;
  app_.Acq().RequestReset();
}

// Voltmeter zoom acts on key press; in Chart, F1, F2 and F5 act on release and the arrows on
// press. Every other key, and every key in other modes, goes back to the frame.
bool FrameWiring::Key(int key, bool press) {
  const Mode mode = frame_.Settings().mode;
  if (mode == Mode::Voltmeter && press && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    if (key == Qt::Key_Up) {
      voltmeter_->ZoomIn();
    } else {
      voltmeter_->ZoomOut();
    }
    return true;
  }
  if (mode != Mode::Chart) return false;
  // This test must come before the ChartLoaded return below: with no chart loaded F1 starts or
  // stops recording, with one loaded it pages back.
  if (!press && key == Qt::Key_F1 && !chart_->ChartLoaded()) {
    chart_->StartStop();
    return true;
  }
  if (!chart_->ChartLoaded()) return false;
  if (!press && (key == Qt::Key_F1 || key == Qt::Key_F5)) {
    chart_->SetPage(chart_->Page() - 1);
    return true;
  }
  if (!press && key == Qt::Key_F2) {
    chart_->SetPage(chart_->Page() + 1);
    return true;
  }
  if (press && (key == Qt::Key_Left || key == Qt::Key_Right)) {
    chart_->StepColumn(key == Qt::Key_Left ? -1 : 1);
    return true;
  }
  return false;
}

// A store's failed file write is reported only when the press stored; showing or hiding writes
// nothing. Only the pressed memory's caption changes.
void FrameWiring::PressMemory(int memory) {
  const LiveSpectrum live = ScreenSpectrum();
  FileWrite write;
  const SpectrumMemories::Press press = memories_->PressMemory(memory, live, std::time(nullptr), write);
  if (press == SpectrumMemories::Press::Stored && !write.ok) TellWriteFailed(write);
  memoryCaptions_[memory - 1] = memories_->ButtonCaption(memory);
}

void FrameWiring::TellWriteFailed(const FileWrite& write) {
  ui::platform::Tell(&frame_, "Error", QString::fromStdString(write.message + " " + write.detail),
                     ui::platform::PromptIcon::Warning);
}

// memory is 1..9, its row memory - 1. Every memory is hidden before the store, and all captions
// are refreshed, since the hiding can affect any of them.
void FrameWiring::StoreChannel(int memory) {
  // The channel's average over all bands becomes the memory, the only one
  // shown, with its file written as a memory button would.
  const LiveSpectrum live = ScreenSpectrum();
  for (int row = 0; row < kScratchMemories; ++row) memories_->SetShown(row, false);
  const FileWrite write = memories_->Store(memory - 1, live, std::time(nullptr));
  if (!write.ok) TellWriteFailed(write);
  for (int m = 1; m <= kScratchMemories; ++m) memoryCaptions_[m - 1] = memories_->ButtonCaption(m);
}

void FrameWiring::ClearChannels() {
  for (int row = 0; row < kScratchMemories; ++row) memories_->Clear(row);
  for (int m = 1; m <= kScratchMemories; ++m) memoryCaptions_[m - 1] = memories_->ButtonCaption(m);
}

// Averaging counts only when the display averages and has taken at least one result; otherwise
// every band and the level come from the live screen.
LiveSpectrum FrameWiring::ScreenSpectrum() {
  const SpectrumDisplay& d = frame_.Display();
  const DisplaySettings& s = frame_.Settings();
  const bool averaging = d.Averaging() && d.Count() > 0;
  for (int b = 0; b < kBands; ++b) {
    const double level = averaging ? d.AverageBandDb(b) : d.LiveBandDb(b);
    amplitude_[b] = static_cast<float>(AmplitudeOfLevel(level));
  }
  LiveSpectrum live;
  // Points into the member array, so the spectrum stays valid only until the next call refills it.
  live.amplitude = amplitude_.data();
  live.levelDb = static_cast<float>(averaging ? d.AverageBroadbandDb()
                                              : BroadbandLevelDb(frame_.Record(), s.weighting, s.response,
                                                                 s.displayMax, app_.CalibrationDb(), app_.GainDb()));
  using FileWeighting = apps::rm61::SpectrumWeighting;
  // Weighting 11 is stored as A, 12 as C, and every other value as Flat.
  live.weighting = s.weighting == 11 ? FileWeighting::A : s.weighting == 12 ? FileWeighting::C : FileWeighting::Flat;
  switch (s.response) {
    case Response::Fast: live.detector = Detector::Fast; break;
    case Response::Slow: live.detector = Detector::Slow; break;
    case Response::Impulse: live.detector = Detector::Impulse; break;
    case Response::Peak: live.detector = Detector::Peak; break;
  }
  // With no averaging the spectrum is marked None, whatever the display's average kind.
  live.averaging = !averaging                            ? Averaging::None
                   : d.Kind() == AverageKind::Power ? Averaging::Power
                                                    : Averaging::Arithmetic;
  // Every memory keeps all 242 bands without display weighting, whatever
  // the resolution it was stored at: any two can be subtracted.
  live.displayState = 0;
  return live;
}

// Each filled and shown memory is drawn as a polyline in its own colour, at the current
// resolution, display weighting and scale.
void FrameWiring::DrawMemories(QPainter& painter, const Rect& plot) {
  static const QColor kMemoryColours[kScratchMemories] = {
      QColor(255, 255, 255), QColor(255, 150, 0), QColor(0, 220, 255), QColor(255, 0, 220), QColor(200, 255, 0),
      QColor(150, 150, 255), QColor(255, 255, 0), QColor(0, 255, 170), QColor(255, 150, 150)};
  const DisplaySettings& s = frame_.Settings();
  const int bands = frame_.Display().BandCount();
  // Points sit in the middle of their band slot: with a slot width of 10 the point for band i lies
  // at its left edge plus 5.
  const int half = SlotWidth(plot, bands) / 2;
  for (int row = 0; row < kScratchMemories; ++row) {
    const MemorySlot& slot = memories_->Slot(row);
    if (!slot.filled || !slot.shown) continue;
    memories_->DisplayedLevels(row, s.resolution, memoryLevels_);
    // The curve takes no more points than the screen has bands, nor more than the memory yields.
    const int n = std::min<int>(bands, static_cast<int>(memoryLevels_.size()));
    for (int i = 0; i < n; ++i) {
      const double level = memoryLevels_[i] + DisplayWeightingDb(SpectrumWeighting(s), s.resolution, i);
      memoryCurve_[i] = QPoint(SlotLeft(plot, bands, i) + half, LevelY(plot, level, s.scaleMinDb, s.scaleMaxDb));
    }
    painter.setPen(QPen(kMemoryColours[row], 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(memoryCurve_.data(), n);
  }
}

// An empty path is a cancelled dialog: nothing is remembered or written. Otherwise the folder
// remembers the choice before the chart is saved.
void FrameWiring::SaveChart() {
  ui::platform::KeyboardScope keyboard(*keyboard_, KeyboardAroundFileDialog(frame_.Settings().onScreenKeyboard));
  const QString path = ui::platform::ChooseSaveFile(&frame_, FileDialogRequestOf(kSaveChartDialog, folder_));
  if (path.isEmpty()) return;
  folder_.Chosen(path.toStdString());
  chart_->SaveChart(path);
}

// One command toggles: with a chart loaded it unloads without any dialog; otherwise it asks for a
// file, and a cancel loads nothing.
void FrameWiring::LoadChart() {
  if (chart_->ChartLoaded()) {
    chart_->UnloadChart();
  } else {
    ui::platform::KeyboardScope keyboard(*keyboard_, KeyboardAroundFileDialog(frame_.Settings().onScreenKeyboard));
    const QString path = ui::platform::Prompts().OpenFileName(&frame_, FileDialogRequestOf(kLoadChartDialog, folder_));
    if (path.isEmpty()) return;
    folder_.Chosen(path.toStdString());
    chart_->LoadChart(path);
  }
}

// Context and data folder are refreshed before each opening, since both may have changed since the
// host was made; a commit comes back through onCommit.
void FrameWiring::SelectInput() {
  host_->SetContext(frame_.MakeReadoutContext());
  host_->SetDataFolder(QString::fromStdString(folder_.Folder()));
  const bool portrait = frame_.Layout().portrait;
  ui::platform::KeyboardScope keyboard(*keyboard_, frame_.Settings().onScreenKeyboard);
  CInputDlg dlg(*host_, app_.Constants(), app_.InputType(), portrait, &frame_);
  dlg.exec();
}

// The resolution starts from the frame's, so a non-RTA configuration mode keeps it. MULTICHANNEL
// is kept only for RTA-family modes.
void FrameWiring::ApplyConfig(const Rm61Config& c) {
  DisplaySettings& s = frame_.MutableSettings();
  Mode mode = Mode::Rta;
  Resolution resolution = s.resolution;
  ModeFromConfig(c.mode, mode, resolution);
  s.resolution = resolution;
  s.multichannel = c.multichannel && IsRtaFamily(mode);
  s.weighting = c.weighting;
  switch (c.speed) {
    case Detector::Fast: s.response = Response::Fast; break;
    case Detector::Slow: s.response = Response::Slow; break;
    case Detector::Impulse: s.response = Response::Impulse; break;
    case Detector::Peak: s.response = Response::Peak; break;
  }
  switch (c.cursor) {
    case ConfigCursor::Decay: s.cursor = CursorKind::Decay; break;
    case ConfigCursor::Average: s.cursor = CursorKind::Average; break;
    case ConfigCursor::Memory: s.cursor = CursorKind::Memory; break;
    case ConfigCursor::Peak: s.cursor = CursorKind::Maximum; break;
    case ConfigCursor::None: s.cursor = CursorKind::None; break;
  }
  s.maxHold = c.peakHold;
  // The decay is forced into 1..3: 0 becomes 1 and 5 becomes 3.
  s.decay = std::clamp(c.decay, 1, 3);
  s.averageKind = c.powerAverage ? AverageKind::Power : AverageKind::Arithmetic;
  s.scaleMinDb = c.scaleMinDb;
  s.scaleMaxDb = c.scaleMaxDb;
  s.stepDb = c.scaleStepDb;
  s.rtaWeighting = c.displayWeight;
  // A 1/12 octave screen needs its calculation.
  s.twelfthOctave = c.twelfthOctave || resolution == Resolution::Twelfth;
  s.limitRefresh = c.limitRefresh;
  s.onScreenKeyboard = c.onScreenKeyboard;
  s.displayMax = c.maxValues;
  // The frame is settled in RTA first; a different configured mode is entered further down through
  // its own command, after the screens have their settings.
  s.mode = Mode::Rta;
  frame_.ApplySettings();

  spl_->SetWarningLevels(c.splWarnMinDb, c.splWarnMaxDb);
  chart_->SetWarningLevels(c.chartWarnMinDb, c.chartWarnMaxDb);
  chartMinutes_ = c.chartTimeMinutes;
  // The memories of the last run from their files; a refused file leaves its
  // memory empty and is said once.
  const std::vector<std::string> refused = LoadConfiguredMemories(c, *memories_);
  for (int m = 1; m <= kScratchMemories; ++m) memoryCaptions_[m - 1] = memories_->ButtonCaption(m);
  if (!refused.empty()) {
    QString text;
    for (const std::string& line : refused) text += QString::fromStdString(line) + "\n";
    ui::platform::Tell(&frame_, "Warning!", text.trimmed(), ui::platform::PromptIcon::Warning);
  }
  if (!c.chartFile.empty()) chart_->LoadChart(QString::fromStdString(c.chartFile));
  signalWiring_->ApplyConfig(c);
  // The configured mode is entered by the same command as its button, so it runs the frame's usual
  // mode change.
  if (mode != Mode::Rta) frame_.OnCommand(EntryOf(mode).command);
  rating_->ApplyConfig(c);
}

// The stored maximum is derived rather than copied: six steps above the rounded minimum, so a
// scale of -20.4 dB with 10 dB steps stores minimum -20 and maximum 40.
void FrameWiring::StoreConfig(Rm61Config& c) const {
  const DisplaySettings& s = frame_.Settings();
  c.mode = ConfigModeOf(s.mode, s.resolution);
  c.multichannel = s.multichannel;
  c.weighting = s.weighting;
  switch (s.response) {
    case Response::Fast: c.speed = Detector::Fast; break;
    case Response::Slow: c.speed = Detector::Slow; break;
    case Response::Impulse: c.speed = Detector::Impulse; break;
    case Response::Peak: c.speed = Detector::Peak; break;
  }
  switch (s.cursor) {
    case CursorKind::Decay: c.cursor = ConfigCursor::Decay; break;
    case CursorKind::Average: c.cursor = ConfigCursor::Average; break;
    case CursorKind::Memory: c.cursor = ConfigCursor::Memory; break;
    case CursorKind::Maximum: c.cursor = ConfigCursor::Peak; break;
    case CursorKind::None: c.cursor = ConfigCursor::None; break;
  }
  c.peakHold = s.maxHold;
  c.decay = s.decay;
  c.powerAverage = s.averageKind == AverageKind::Power;
  c.scaleMinDb = static_cast<int>(std::lround(s.scaleMinDb));
  c.scaleStepDb = static_cast<int>(std::lround(s.stepDb));
  c.scaleMaxDb = c.scaleMinDb + 6 * c.scaleStepDb;
  c.displayWeight = s.rtaWeighting;
  c.twelfthOctave = s.twelfthOctave;
  c.limitRefresh = s.limitRefresh;
  c.onScreenKeyboard = s.onScreenKeyboard;
  c.maxValues = s.displayMax;
  c.splWarnMinDb = spl_->LowerWarningDb();
  c.splWarnMaxDb = spl_->UpperWarningDb();
  c.chartWarnMinDb = chart_->LowerWarningDb();
  c.chartWarnMaxDb = chart_->UpperWarningDb();
  c.chartTimeMinutes = chartMinutes_;
  c.chartFile = chart_->ChartLoaded() ? chart_->LoadedPath().toStdString() : std::string();
  // An input type outside 1..9 leaves the file's microphone line as it was.
  if (app_.InputType() >= 1 && app_.InputType() <= 9) c.micType = app_.InputType();
  // Constants 0..8 go to calibration entries 1..9; entry 0 is left alone.
  for (int t = 1; t <= 9; ++t) c.calibrationDb[t] = app_.Constants()[t - 1];
  MemoriesToConfig(*memories_, c);
  rating_->StoreConfig(c);
  if (memory_) memory_->StoreConfig(c);
}

}  // namespace apps::rm61::window
