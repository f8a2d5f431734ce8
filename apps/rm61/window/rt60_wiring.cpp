// The RT60 screens joined to the frame, the block ring and the generator.
#include "apps/rm61/window/rt60_wiring.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "apps/rm61/files/data_files.h"
#include "apps/rm61/generator/generator.h"
#include "apps/rm61/rt60/rt6_file.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/rt60_screens.h"
#include "ui/platform/prompts.h"

namespace apps::rm61::window {

namespace {

// Frames per ring block; every copy into pair_, block_ and staging_ moves this many samples, and
// the sizes set in the constructor are multiples of it.
constexpr int kBlock = BlockRing::kBlockFrames;
constexpr const char* kMeasuringText = "Measuring / Processing - Please Wait";


}  // namespace

// ---------------------------------------------------------------- feed

Rt60Feed::Rt60Feed(BlockRing& ring, int channel)
    : ring_(ring),
      channel_(channel),
      pair_(2 * kBlock),
      block_(kBlock),
      staging_(static_cast<size_t>(kNoiseOffBlocks + 1) * kBlock) {}

// Starts an impulse capture. Setting lastSeen_ to the current stored count makes Poll wait for at
// least one newer block, so a sound already in the ring is never taken as the impulse.
void Rt60Feed::ArmImpulse(Rt60Process& process, double threshold) {
  process.Arm();
  threshold_ = threshold;
  lastSeen_ = ring_.Stored();  // only what sounds from now on
  taken_ = 0;
  state_ = State::ImpulseWait;
}

// Starts a capture at the end of the noise. Staging begins at the latest stored block, clamped to
// at least 1 because blocks are read by 1-based index up to Stored().
void Rt60Feed::NoiseStopped(Rt60Process& process) {
  process.Arm();
  // The block the acquisition stores next holds the stop at the earliest;
  // the latest stored one is the noise still sounding.
  next_ = std::max<int64_t>(1, ring_.Stored());
  staged_ = 0;
  taken_ = 0;
  state_ = State::NoiseOff;
}

// Appends ring block next_ to the process. If the ring can no longer supply that block, the feed
// goes to Lost and the caller restarts the measurement. Complete is set as soon as the process
// reports it has enough.
bool Rt60Feed::TakeNext(Rt60Process& process) {
  if (!ring_.CopyBlock(next_, channel_, block_.data())) {
    state_ = State::Lost;
    return false;
  }
  ++next_;
  ++taken_;
  process.Append(block_.data(), block_.size());
  if (process.Complete()) state_ = State::Complete;
  return true;
}

// Advances the capture by whatever the ring has stored since the last call. It returns true only
// when the process received new data; a false return can still mean the state changed, for example
// to Lost.
bool Rt60Feed::Poll(Rt60Process& process) {
  const int64_t stored = ring_.Stored();
  switch (state_) {
    case State::ImpulseWait: {
      // The two latest blocks, searched once per new block: an impulse in
      // the older one was already looked for as the newer one, so none is
      // missed and the capture continues with the block after the pair.
      if (stored < 2 || stored == lastSeen_) return false;
      // Blocks are numbered 1..stored, so the newest block is index stored and the pair is
      // stored-1 and stored.
      const int64_t newest = stored;
      if (!ring_.CopyBlock(newest - 1, channel_, pair_.data()) ||
          !ring_.CopyBlock(newest, channel_, pair_.data() + kBlock)) {
        return false;
      }
      // Blocks skipped since the last look (the window was held up) are
      // searched too, oldest first.
      for (int64_t s = std::max(lastSeen_ + 1, newest - BlockRing::kSlots + 2); s < newest - 1; ++s) {
        if (ring_.CopyBlock(s, channel_, block_.data()) &&
            process.OfferImpulse(block_.data(), block_.size(), threshold_)) {
          // An impulse in a skipped block s continues the capture right after it. The loop below
          // then catches up through every block already stored, so the capture does not lag behind
          // the ring.
          next_ = s + 1;
          lastSeen_ = newest;
          state_ = process.Complete() ? State::Complete : State::Capturing;
          taken_ = 1;
          while (state_ == State::Capturing && next_ <= stored) TakeNext(process);
          return true;
        }
      }
      lastSeen_ = newest;
      // Only the pair is offered here; lastSeen_ was advanced first so this pair is not searched
      // again on the next tick.
      if (!process.OfferImpulse(pair_.data(), pair_.size(), threshold_)) return false;
      next_ = newest + 1;
      taken_ = 2;
      state_ = process.Complete() ? State::Complete : State::Capturing;
      return true;
    }
    // Collects kNoiseOffBlocks+1 blocks after the stop into staging_ before the process sees any
    // of them, copying at most what the ring has stored so far.
    case State::NoiseOff: {
      bool grew = false;
      while (next_ <= stored && staged_ < staging_.size()) {
        if (!ring_.CopyBlock(next_, channel_, staging_.data() + staged_)) {
          state_ = State::Lost;
          return false;
        }
        staged_ += kBlock;
        ++next_;
        grew = true;
      }
      // While staging is still short, the result tells whether any block arrived this tick; no
      // data has reached the process yet.
      if (staged_ < staging_.size()) return grew;
      process.StartAtNoiseOff(staging_.data(), staging_.size());
      taken_ = kNoiseOffBlocks + 1;
      state_ = process.Complete() ? State::Complete : State::Capturing;
      while (state_ == State::Capturing && next_ <= stored) TakeNext(process);
      return true;
    }
    case State::Capturing: {
      bool grew = false;
      while (state_ == State::Capturing && next_ <= stored) grew = TakeNext(process) || grew;
      return grew;
    }
    // These states take no blocks; Lost stays until Measure re-arms the feed.
    case State::Idle:
    case State::Complete:
    case State::Lost:
      return false;
  }
  return false;
}

// Resizes the table to the band count of r, with every row empty and not evaluated, so any earlier
// values are dropped.
void Rt60Table::Reset(Rt60Resolution r) {
  resolution = r;
  const size_t n = Rt60Bands(r).size();
  rows.assign(n, Rt60Result{});
  evaluated.assign(n, false);
}

// ---------------------------------------------------------------- wiring

Rt60Wiring::Rt60Wiring(CRm61Frame& frame, AnalyzerApp& app, DataFolder& folder)
    : FrameFeature(frame),
      app_(app),
      folder_(folder),
      feed_(app.Acq().Ring()),
      cursors_(31),
      timer_(std::make_unique<QTimer>()) {
  // Starts at octave bands with the default band selected; EnterResults and SyncResolution later
  // switch to the settings' resolution.
  table_.Reset(Rt60Resolution::Octave);
  band_ = Rt60DefaultBand(Rt60Resolution::Octave);
  // The screens are handed to the frame's mode slots right after creation.
  results_ = new CRt60ResultsScreen(*this, frame_);
  capture_ = new CRt60CaptureScreen(*this, frame_);
  frame_.Slot(Mode::Rt60Results)->SetContent(results_);
  frame_.Slot(Mode::Rt60Measure)->SetContent(capture_);
  // The graph span in seconds is the length in sixteenths divided by 16; for example, a length of
  // 32 gives 2.0 s.
  geometry_.spanS = length_ / 16.0;

  // The capture screen's own 20 ms timer: a capture runs whether or not
  // the spectrum is being measured.
  timer_->setInterval(20);
  // The connection uses capture_ as its context object, so it is dropped together with the capture
  // screen.
  QObject::connect(timer_.get(), &QTimer::timeout, capture_, [this] { Tick(); });

  // Commands are bound per mode. Length, excitation and file viewing exist on the results screen
  // only; measuring, saving and cursor moves exist on the capture screen only.
  const int results = static_cast<int>(Mode::Rt60Results);
  const int capture = static_cast<int>(Mode::Rt60Measure);
  BindMember(cmd::kShowTable, results, &Rt60Wiring::ToggleTable);
  BindMember(cmd::kTestSignal, results, &Rt60Wiring::ToggleNoise);
  for (size_t i = 0; i < kRt60CaptureLengths.size(); ++i) {
    const int sixteenths = kRt60CaptureLengths[i];
    Bind(rt60cmd::kLengths[i], [this, sixteenths] { SetLength(sixteenths); }, results);
  }
  // Changing the excitation stops the generator only when the kind actually changes, so the old
  // signal never keeps playing under the new mode.
  Bind(rt60cmd::kImpulseMode, [this] {
    if (excitation_ != Rt60Excitation::Impulse) app_.Gen().Stop();
    excitation_ = Rt60Excitation::Impulse;
  }, results);
  Bind(rt60cmd::kPinkNoiseMode, [this] {
    if (excitation_ != Rt60Excitation::PinkNoise) app_.Gen().Stop();
    excitation_ = Rt60Excitation::PinkNoise;
  }, results);
  BindMember(rt60cmd::kViewFile, results, &Rt60Wiring::ViewFile);

  // "Re-setup" returns to the results.
  Bind(cmd::kTestRt60, [this] { frame_.OnCommand(cmd::kModeRt60); }, capture);
  BindMember(cmd::kMeasure, capture, &Rt60Wiring::Measure);
  BindMember(cmd::kTestSignal, capture, &Rt60Wiring::ToggleNoise);
  BindMember(cmd::kShowTable, capture, &Rt60Wiring::ToggleTable);
  BindMember(rt60cmd::kSaveRt60, capture, &Rt60Wiring::SaveFile);
  Bind(rt60cmd::kShowSchroeder, [this] { schroeder_ = !schroeder_; }, capture);
  // Every cursor and zoom command goes through this wrapper. After the handler runs, the User time
  // of the shown band is read again and the capture screen is repainted.
  auto bindCapture = [this, capture](int id, std::function<void()> handler) {
    Bind(id, [this, handler] {
      handler();
      // The User column follows the cursors (and the axis they read on).
      if (evaluated_ && band_ < static_cast<int>(table_.rows.size())) {
        current_.userS = UserSeconds();
        table_.rows[static_cast<size_t>(band_)].userS = current_.userS;
      }
      capture_->update();
    }, capture);
  };
  bindCapture(cmd::kZoomIn, [this] { geometry_.ZoomIn(); });
  bindCapture(cmd::kZoomOut, [this] {
    // Zooming out is bounded by the captured size, or by the size a capture of the current length
    // would have when no process exists.
    geometry_.ZoomOut(process_ ? process_->Size() : Rt60CaptureSize(length_));
  });
  bindCapture(cmd::kVoltsDown, [this] { geometry_.TopDown(); });  // "Zoom In"
  bindCapture(cmd::kVoltsUp, [this] { geometry_.TopUp(); });      // "Zoom Out"
  bindCapture(cmd::kLeftCursor, [this] { cursors_.Toggle(); });
  bindCapture(cmd::kTraceUp, [this] { cursors_.MoveUp(band_); });
  bindCapture(cmd::kTraceDown, [this] { cursors_.MoveDown(band_, graphHeight_); });
  bindCapture(cmd::kLeft, [this] {
    cursors_.MoveLeft(band_, geometry_.SamplesPerPixel(), process_ ? process_->Size() : 0);
  });
  bindCapture(cmd::kRight, [this] {
    cursors_.MoveRight(band_, geometry_.SamplesPerPixel(), process_ ? process_->Size() : 0);
  });
  // Binding is complete before Attach, so the frame can route commands to this wiring.
  Attach();
}

// Detach comes first so no command reaches the wiring while it is being torn down. Leaving from
// the capture screen also returns the generator to its normal buffer.
Rt60Wiring::~Rt60Wiring() {
  Detach();
  timer_->stop();
  if (mode_ == Mode::Rt60Measure) app_.Gen().SetRt60ScreenOpen(false, 0);
}

void Rt60Wiring::BindMember(int id, int mode, void (Rt60Wiring::*handler)()) {
  Bind(id, [this, handler] { (this->*handler)(); }, mode);
}

// Any resolution other than Third maps to octave bands.
Rt60Resolution Rt60Wiring::Resolution() const {
  return frame_.Settings().resolution == apps::rm61::Resolution::Third ? Rt60Resolution::Third
                                                                  : Rt60Resolution::Octave;
}

// Input type 7 or 9 reads ring channel 2; every other input type reads channel 1.
int Rt60Wiring::Channel() const { return app_.InputType() == 7 || app_.InputType() == 9 ? 2 : 1; }

double Rt60Wiring::Threshold() const {
  const DisplaySettings& s = frame_.Settings();
  return Rt60ImpulseThreshold(s.scaleMinDb, s.scaleMaxDb, app_.CalibrationDb(), app_.GainDb());
}

int Rt60Wiring::DiagnosticsValue() const {
  const Mode mode = frame_.Settings().mode;
  if (mode != Mode::Rt60Results && mode != Mode::Rt60Measure) return 0;
  // Only the RT60 screens report a value. The threshold is scaled by 2^23 and capped at the int
  // maximum; for example, 0.5 gives 4194304.
  return static_cast<int>(std::min(Threshold() * 8388608.0, 2147483647.0));
}

// True from the moment noise starts filling the room until the capture is complete or lost.
bool Rt60Wiring::Measuring() const {
  const Rt60Feed::State s = feed_.GetState();
  return noiseFilling_ || s == Rt60Feed::State::ImpulseWait || s == Rt60Feed::State::NoiseOff ||
         s == Rt60Feed::State::Capturing;
}

const char* Rt60Wiring::MeasureCaption() const {
  if (feed_.GetState() == Rt60Feed::State::ImpulseWait) return "Impulse Wait";
  return Measuring() ? "Measuring..." : "Measure";
}

// Leaving the capture screen stops the timer and disarms the feed before either screen's entry or
// exit work runs.
void Rt60Wiring::ModeEntered(Mode mode) {
  const Mode before = mode_;
  mode_ = mode;
  const bool wasRt60 = before == Mode::Rt60Results || before == Mode::Rt60Measure;
  if (before == Mode::Rt60Measure && mode != Mode::Rt60Measure) {
    timer_->stop();
    feed_.Disarm();
    noiseFilling_ = false;
    app_.Gen().SetRt60ScreenOpen(false, 0);  // the 4096-sample buffer again; stops the noise
  }
  // The frame is refreshed on every mode change so button captions and visibility follow the new
  // mode.
  if (mode == Mode::Rt60Results) {
    EnterResults(!wasRt60);
  } else if (mode == Mode::Rt60Measure) {
    EnterCapture();
  } else if (wasRt60) {
    LeaveScreens();
  }
  RefreshFrame();
}

// Runs only when going from an RT60 screen to another mode. It stops the signal and closes any
// viewed file.
void Rt60Wiring::LeaveScreens() {
  app_.Gen().Stop();
  viewing_ = false;
  results_->ShowFile({});
}

// Nothing is reset when coming back from the capture screen, so the table gathered there stays.
// Arriving from another mode forces fast response, no max hold and a non-Maximum cursor. Sixth and
// twelfth resolutions are sent back to octave through the frame.
void Rt60Wiring::EnterResults(bool fromElsewhere) {
  if (!fromElsewhere) return;
  DisplaySettings& s = frame_.MutableSettings();
  s.response = Response::Fast;
  s.maxHold = false;
  if (s.cursor == CursorKind::Maximum) s.cursor = CursorKind::Decay;
  if (s.resolution == apps::rm61::Resolution::Sixth || s.resolution == apps::rm61::Resolution::Twelfth) {
    frame_.OnCommand(cmd::kOctave);
  }
  table_.Reset(Resolution());
  band_ = Rt60DefaultBand(Resolution());
}

// The process is rebuilt only when none exists or the length changed; a process of the same
// length, and its evaluation, are kept.
void Rt60Wiring::EnterCapture() {
  const size_t size = Rt60CaptureSize(length_);
  if (!process_ || process_->LengthSixteenths() != length_) {
    process_.reset();
    std::string message;
    // A size above captureLimit_ is never allocated; it takes the same error path as a failed
    // Create and returns to the results screen.
    if (size <= captureLimit_) process_ = Rt60Process::Create(length_, message);
    if (!process_) {
      ui::platform::Tell(&frame_, kRt60ErrorCaption, kRt60ErrorCreating, ui::platform::PromptIcon::Error);
      frame_.OnCommand(cmd::kModeRt60);
      return;
    }
    geometry_.spanS = length_ / 16.0;
    evaluated_ = false;
  }
  SyncResolution();
  band_ = std::clamp(band_, 0, static_cast<int>(table_.rows.size()) - 1);
  capture_->SetBands(Resolution(), band_);
  Generator& gen = app_.Gen();
  // Read before SetRt60ScreenOpen, which stops whatever plays, so noise that was playing can be
  // restarted in the new buffer.
  const bool noisePlaying = gen.Playing() && excitation_ == Rt60Excitation::PinkNoise;
  gen.SetRt60ScreenOpen(true, size);  // the capture's size; stops what plays
  gen.SetKind(excitation_ == Rt60Excitation::PinkNoise ? SignalKind::Pink : SignalKind::Pulse);
  gen.Fill();
  if (noisePlaying) PlaySignal();  // the noise again at once, in the new buffer
  feed_.SetChannel(Channel());
  timer_->start();
  // Armed at once, as if "Measure" had been pressed.
  Measure();
}

// Clears the last result and re-arms. Impulse mode waits on the feed at once. Noise mode leaves
// the feed disarmed until Tick sees the room filled.
void Rt60Wiring::Measure() {
  if (!process_) return;
  evaluated_ = false;
  current_ = Rt60Result{};
  feed_.SetChannel(Channel());
  if (excitation_ == Rt60Excitation::Impulse) {
    feed_.ArmImpulse(*process_, Threshold());
  } else {
    // The room must be full of noise when it stops: the noise plays for
    // kFillBlocks blocks (from its start) before it is stopped.
    process_->Arm();
    feed_.Disarm();
    if (!app_.Gen().Playing()) PlaySignal();
    noiseFilling_ = true;
    // If noise was already playing, signalSince_ is still its start, so the fill may already be
    // met on the next tick.
    fillUntil_ = signalSince_ + kFillBlocks;
  }
  capture_->update();
}

// Driven by the 20 ms timer. It does nothing unless the capture screen is shown and a process
// exists.
void Rt60Wiring::Tick() {
  if (mode_ != Mode::Rt60Measure || !process_) return;
  if (noiseFilling_) {
    if (app_.Acq().Ring().Stored() < fillUntil_) return;
    noiseFilling_ = false;
    // Reset the ring count, stop the noise, then gather the blocks in
    // which its end arrives.
    app_.Acq().Ring().ResetFilled();
    app_.Gen().Stop();
    feed_.NoiseStopped(*process_);
  }
  const Rt60Feed::State before = feed_.GetState();
  if (!feed_.Poll(*process_)) {
    if (feed_.GetState() == Rt60Feed::State::Lost) {
      // The window was held up for longer than the ring keeps: the capture
      // has a hole, so it starts again.
      Measure();
    }
    // A refresh only on a state change updates the Measure caption without refreshing the frame on
    // every tick.
    if (before != feed_.GetState()) RefreshFrame();
    return;
  }
  // A complete capture is evaluated at once, which fills the table row of the selected band.
  if (feed_.GetState() == Rt60Feed::State::Complete) Evaluate();
  if (before != feed_.GetState()) RefreshFrame();
  capture_->update();
}

// Called before every use of the table, so its size always matches the current resolution.
void Rt60Wiring::SyncResolution() {
  // 1/1 and 1/3 have their own bands: a new resolution starts an empty
  // table at 1 kHz.
  if (table_.resolution == Resolution()) return;
  table_.Reset(Resolution());
  band_ = Rt60DefaultBand(Resolution());
  current_ = Rt60Result{};
}

void Rt60Wiring::RefreshFrame() {
  // A command the frame does not know: it only refreshes its captions
  // (button 152 follows the capture's state) and texts.
  frame_.OnCommand(0);
}

// Evaluates the selected band of the captured decay and stores it in that band's table row.
void Rt60Wiring::Evaluate() {
  if (!process_ || process_->Captured() == 0) return;
  SyncResolution();
  const auto& bands = Rt60Bands(Resolution());
  if (band_ < 0 || band_ >= static_cast<int>(bands.size())) return;
  const long spp = geometry_.SamplesPerPixel();
  // The first evaluation after a measurement resets the cursors to the current zoom. It places the
  // level cursors of all 31 bands at a quarter and three quarters of the graph height; for
  // example, a height of 400 gives 100 and 300.
  if (!evaluated_) {
    cursors_.Reset(spp);
    for (int b = 0; b < 31; ++b) cursors_.SetVertical(b, graphHeight_ / 4, graphHeight_ * 3 / 4);
  }
  current_ = process_->Evaluate(bands[static_cast<size_t>(band_)].frequencyHz, Rt60BandwidthOctaves(Resolution()),
                                app_.CalibrationDb(), app_.GainDb());
  current_.userS = UserSeconds();
  evaluated_ = true;
  table_.rows[static_cast<size_t>(band_)] = current_;
  table_.evaluated[static_cast<size_t>(band_)] = true;
  capture_->update();
  results_->update();
}

// Selecting the band already shown does nothing. Another band is evaluated only when a complete
// capture exists; otherwise only the selection moves.
void Rt60Wiring::SelectBand(int band) {
  if (band == band_) return;
  band_ = band;
  if (process_ && process_->Complete()) Evaluate();
  capture_->update();
}

// Returns 0 until a capture has been evaluated.
double Rt60Wiring::UserSeconds() const {
  if (!evaluated_) return 0.0;  // no decay to set a range on yet
  return cursors_.UserSeconds(band_, geometry_.topDb, graphHeight_, geometry_.SamplesPerPixel());
}

// The width is floored at 10 px and the height at 1 px, so samples-per-pixel and cursor maths
// never see zero.
void Rt60Wiring::GraphResized(int widthPx, int heightPx) {
  geometry_.widthPx = std::max(10, widthPx);
  graphHeight_ = std::max(1, heightPx);
}

// The button toggles whichever excitation is selected; it does not switch the excitation.
void Rt60Wiring::ToggleNoise() {
  if (app_.Gen().Playing()) {
    app_.Gen().Stop();
    return;
  }
  PlaySignal();
}

void Rt60Wiring::PlaySignal() {
  Generator& gen = app_.Gen();
  gen.SetKind(excitation_ == Rt60Excitation::PinkNoise ? SignalKind::Pink : SignalKind::Pulse);
  gen.Fill();
  gen.Play();
  // Records the stored block count when the signal started; Measure counts the noise fill from
  // here.
  signalSince_ = app_.Acq().Ring().Stored();
}

void Rt60Wiring::ToggleTable() {
  tableShown_ = !tableShown_;
  results_->update();
  capture_->update();
}

// Only the length and span change here; the process of the new length is built on the next
// EnterCapture.
void Rt60Wiring::SetLength(int sixteenths) {
  if (sixteenths == length_) return;
  length_ = sixteenths;
  geometry_.spanS = length_ / 16.0;
}

// Returns nullptr outside the RT60 screens and for ids it does not caption. It also shows or hides
// the table and noise buttons as a side effect.
const char* Rt60Wiring::Caption(int id) {
  // The frame asks while laying a new mode out, before ModeEntered.
  const Mode mode = frame_.Settings().mode;
  if (mode != Mode::Rt60Results && mode != Mode::Rt60Measure) return nullptr;
  SyncResolution();
  const bool capture = mode == Mode::Rt60Measure;
  const bool complete = process_ && process_->Complete();
  auto show = [this](int which, bool visible) {
    // The panel's own buttons only: other screens' check boxes and radio
    // buttons are buttons too (CRm61Button has no meta-object of its own).
    for (QAbstractButton* button : frame_.View()->findChildren<QAbstractButton*>()) {
      auto* b = dynamic_cast<CRm61Button*>(button);
      if (b != nullptr && b->Id() == which && b->isVisible() != visible) b->setVisible(visible);
    }
  };
  switch (id) {
    case cmd::kShowTable:
      // The capture screen offers the table once a capture is complete.
      show(id, !capture || complete);
      return tableShown_ ? "Hide Table" : "Show Table";
    case cmd::kTestSignal:
      // The results screen has the noise button in pink-noise mode only.
      show(id, capture || excitation_ == Rt60Excitation::PinkNoise);
      if (excitation_ == Rt60Excitation::PinkNoise) return app_.Gen().Playing() ? "P Noise Off" : "P Noise On";
      return app_.Gen().Playing() ? "Pulse Off" : "Pulse On";
    case cmd::kMeasure:
      return capture ? MeasureCaption() : nullptr;
    case cmd::kLeftCursor:
      return capture ? cursors_.Caption() : nullptr;
    default:
      return nullptr;
  }
}

// Arrow presses on the capture screen are sent as frame commands, so they reach the same
// bindCapture handlers as the buttons. Releases and other keys pass through.
bool Rt60Wiring::Key(int key, bool press) {
  if (mode_ != Mode::Rt60Measure || !press) return false;
  switch (key) {
    case Qt::Key_Up: frame_.OnCommand(cmd::kTraceUp); return true;
    case Qt::Key_Down: frame_.OnCommand(cmd::kTraceDown); return true;
    case Qt::Key_Left: frame_.OnCommand(cmd::kLeft); return true;
    case Qt::Key_Right: frame_.OnCommand(cmd::kRight); return true;
    default: return false;
  }
}

// Each action's command id is read from its objectName. Length, excitation and Schroeder entries
// become checkable, and saving is enabled only for a complete capture.
void Rt60Wiring::AdjustMenu(QMenu& menu) {
  if (mode_ != Mode::Rt60Results && mode_ != Mode::Rt60Measure) return;
  for (QAction* a : menu.actions()) {
    const int id = a->objectName().toInt();
    auto check = [a](bool on) {
      a->setCheckable(true);
      a->setChecked(on);
    };
    for (size_t i = 0; i < kRt60CaptureLengths.size(); ++i) {
      if (id == rt60cmd::kLengths[i]) check(kRt60CaptureLengths[i] == length_);
    }
    if (id == rt60cmd::kImpulseMode) check(excitation_ == Rt60Excitation::Impulse);
    if (id == rt60cmd::kPinkNoiseMode) check(excitation_ == Rt60Excitation::PinkNoise);
    if (id == rt60cmd::kShowSchroeder) check(schroeder_);
    if (id == rt60cmd::kViewFile) a->setText(viewing_ ? "Close RT60 File" : "View RT60 File");
    if (id == rt60cmd::kSaveRt60) a->setEnabled(process_ && process_->Complete());
  }
}

// Needs a complete capture and a chosen path. The User time of every band is computed from its own
// cursors at the current zoom, so bands never evaluated still get a value.
void Rt60Wiring::SaveFile() {
  if (!process_ || !process_->Complete()) return;
  const QString path = ui::platform::ChooseSaveFile(&frame_, FileDialogRequestOf(kSaveRt60Dialog, folder_));
  if (path.isEmpty()) return;
  folder_.Chosen(path.toStdString());
  Rt6Save save;
  save.resolution = Resolution();
  save.selectedBand = band_;
  save.samplesPerPoint = geometry_.SamplesPerPixel();
  save.calibrationDb = app_.CalibrationDb();
  save.gainDb = app_.GainDb();
  save.userS.assign(table_.rows.size(), 0.0);
  for (size_t b = 0; b < table_.rows.size(); ++b) {
    save.userS[b] = cursors_.UserSeconds(static_cast<int>(b), geometry_.topDb, graphHeight_, save.samplesPerPoint);
  }
  save.when = std::time(nullptr);
  // The busy text is shown only while SaveRt6File runs and is cleared whether or not the save
  // succeeded.
  capture_->SetBusyText(kRt6SavingText);
  std::string error;
  const bool ok = SaveRt6File(path.toStdString(), *process_, save, error);
  capture_->SetBusyText(nullptr);
  // Saving evaluated every band; the one shown is evaluated again.
  Evaluate();
  if (!ok) {
    ui::platform::Tell(&frame_, kRt6CannotCreateCaption, QString::fromStdString(error),
                       ui::platform::PromptIcon::Error);
  }
}

// Acts as a toggle: while a file is shown, the command closes it. A file that cannot be read is
// neither shown nor recorded as the chosen folder.
void Rt60Wiring::ViewFile() {
  if (viewing_) {
    viewing_ = false;
    results_->ShowFile({});
    return;
  }
  const QString path = ui::platform::Prompts().OpenFileName(&frame_, FileDialogRequestOf(kViewRt60Dialog, folder_));
  if (path.isEmpty()) return;
  std::vector<std::string> lines;
  if (!ReadRt6ForView(path.toStdString(), lines)) return;
  folder_.Chosen(path.toStdString());
  viewing_ = true;
  results_->ShowFile(lines);
}

}  // namespace apps::rm61::window
