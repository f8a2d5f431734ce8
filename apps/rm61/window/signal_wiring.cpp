// The generator, scope and polarity screens joined to the frame.
#include "apps/rm61/window/signal_wiring.h"

#include <QAction>
#include <QKeyEvent>
#include <QMetaObject>

#include <algorithm>

#include "apps/rm61/block_ring.h"
#include "apps/rm61/window/frame_wiring.h"
#include "ui/platform/keyboard.h"
#include "ui/platform/prompts.h"

namespace apps::rm61::window {

// The Play Test Wave dialog's title, file filter, extension and default file name.
const FileDialogSpec kPlayWaveDialog = {"Play Test Wave", {"WAV files (*.wav)"}, "wav", "Test.wav"};

namespace {

// A block pair: ch1_ and ch2_ are sized for the two blocks CopyRecent copies.
constexpr int kPairSamples = 2 * BlockRing::kBlockFrames;

// Mode numbers serve as the mode filter given to Bind.
int ModeId(Mode mode) { return static_cast<int>(mode); }

}  // namespace

SignalWiring::SignalWiring(CRm61Frame& frame, AnalyzerApp& app, DataFolder& folder,
                           ui::platform::OnScreenKeyboard* keyboard)
    : FrameFeature(frame), app_(app), folder_(folder), keyboard_(keyboard), context_(std::make_unique<QObject>()),
      mode_(frame.Settings().mode),
      ch1_(kPairSamples, 0.0F), ch2_(kPairSamples, 0.0F) {
  generator_ = new CGeneratorScreen(app_.Gen());
  scope_ = new CScopeScreen;
  polarity_ = new CPolarityScreen;
  frame_.Slot(Mode::Generator)->SetContent(generator_);
  frame_.Slot(Mode::Scope)->SetContent(scope_);
  frame_.Slot(Mode::Polarity)->SetContent(polarity_);
  // The tick handlers ignore the record and readout context; they read the block ring directly.
  frame_.Slot(Mode::Scope)->SetTickHandler([this](const ResultRecord&, const ReadoutContext&) { ScopeTick(); });
  frame_.Slot(Mode::Polarity)->SetTickHandler([this](const ResultRecord&, const ReadoutContext&) { PolarityTick(); });

  // The generator's messages are shown on the window thread, from the
  // event loop (a message posted while the wiring goes away is dropped with
  // its context).
  QObject* context = context_.get();
  app_.Gen().SetErrorSink([this, context](const std::string& text, const std::string& caption) {
    // The text and caption are captured by value so they outlive the generator's strings.
    QMetaObject::invokeMethod(context, [this, text, caption] { ShowError(text, caption); }, Qt::QueuedConnection);
  });

  const int gen = ModeId(Mode::Generator);
  const int pol = ModeId(Mode::Polarity);
  const int sc = ModeId(Mode::Scope);
  // The same command is bound once per mode; the last argument limits a binding to that mode.
  Bind(cmd::kTestSignal, [this] { TestSignal(); }, gen);
  Bind(cmd::kTestSignal, [this] { TestSignal(); }, pol);
  Bind(cmd::kSine, [this] { SetKind(SignalKind::Sine); }, gen);
  Bind(cmd::kSquare, [this] { SetKind(SignalKind::Square); }, gen);
  Bind(cmd::kTriangle, [this] { SetKind(SignalKind::Triangle); }, gen);
  Bind(cmd::kWhite, [this] { SetKind(SignalKind::White); }, gen);
  Bind(cmd::kPink, [this] { SetKind(SignalKind::Pink); }, gen);
  Bind(cmd::kGainUp, [this] { StepGain(true); }, pol);
  Bind(cmd::kGainDown, [this] { StepGain(false); }, pol);

  // These engine steps have no screen wrapper, so the screen is repainted here.
  Bind(cmd::kZoomIn, [this] { scope_->Engine().ZoomIn(); scope_->update(); }, sc);
  Bind(cmd::kZoomOut, [this] { scope_->Engine().ZoomOut(); scope_->update(); }, sc);
  Bind(cmd::kLeft, [this] { scope_->Engine().Earlier(); scope_->update(); }, sc);
  Bind(cmd::kRight, [this] { scope_->Engine().Later(); scope_->update(); }, sc);
  Bind(cmd::kVoltsDown, [this] { VoltsStep(false); }, sc);
  Bind(cmd::kVoltsUp, [this] { VoltsStep(true); }, sc);
  Bind(cmd::kTraceUp, [this] { scope_->Engine().TraceUp(); scope_->update(); }, sc);
  Bind(cmd::kTraceDown, [this] { scope_->Engine().TraceDown(); scope_->update(); }, sc);
  Bind(cmd::kChannel, [this] { scope_->Engine().ToggleChannel(); }, sc);
  Bind(cmd::kTrigger, [this] { scope_->ToggleTrigger(); }, sc);
  Bind(cmd::kXy, [this] {
    // XY and dual trace need both input channels; otherwise the command does nothing.
    if (frame_.Settings().channels != InputChannels::Both) return;
    scope_->SetXy(!scope_->Xy());
    SyncScopeSettings();
  }, sc);
  Bind(cmd::kDualTrace, [this] {
    if (frame_.Settings().channels != InputChannels::Both) return;
    scope_->SetDual(!scope_->Dual());
    SyncScopeSettings();
  }, sc);
  Bind(cmd::kMorePersistence, [this] { scope_->IncreasePersistence(); SyncScopeSettings(); }, sc);
  Bind(cmd::kLessPersistence, [this] { scope_->DecreasePersistence(); SyncScopeSettings(); }, sc);
  // Auto Scale is a menu toggle in every mode; only the scope uses it.
  Bind(cmd::kAutoScale, [this] {
    scope_->SetAutoScale(!scope_->AutoScale());
    // The menu's check mark is set from the screen's state after the toggle.
    if (QAction* a = frame_.Action(cmd::kAutoScale)) a->setChecked(scope_->AutoScale());
  });
  Bind(cmd::kPlayTestWave, [this] { PlayTestWave(false); });
  Bind(cmd::kPlayTestLoop, [this] { PlayTestWave(true); });
  // Attach follows all the bindings.
  Attach();
}

SignalWiring::~SignalWiring() {
  // The tick handlers and the error sink capture this, so they are cleared before the wiring is
  // gone.
  Detach();
  frame_.Slot(Mode::Scope)->SetTickHandler(nullptr);
  frame_.Slot(Mode::Polarity)->SetTickHandler(nullptr);
  app_.Gen().SetErrorSink(nullptr);
  player_.Stop();
}

void SignalWiring::ShowError(const std::string& text, const std::string& caption) {
  ui::platform::Tell(&frame_, QString::fromStdString(caption), QString::fromStdString(text),
                     ui::platform::PromptIcon::Warning);
  // Without its feeder thread the generator cannot run: the program ends.
  if (text == kGeneratorThreadError) frame_.close();
}

void SignalWiring::ApplyConfig(const Rm61Config& config) {
  // The channels themselves are kept in the settings by the ratings' wiring.
  if (config.channels != ConfigChannels::Both) {
    scope_->SetDual(false);
    scope_->SetXy(false);
  }
  SyncScopeSettings();
}

void SignalWiring::SyncScopeSettings() {
  DisplaySettings& s = frame_.MutableSettings();
  s.scopeDual = scope_->Dual();
  s.scopeXy = scope_->Xy();
  s.scopePersistence = scope_->Persistence();
  // The settings always take the scope's state, but the frame is laid out again only while the
  // scope shows.
  if (s.mode == Mode::Scope) frame_.RelayOut();
}

void SignalWiring::ModeEntered(Mode mode) {
  // Leaving the generator or the polarity screen stops their signal.
  if ((mode_ == Mode::Generator || mode_ == Mode::Polarity) && mode != mode_) app_.Gen().Stop();
  mode_ = mode;
  switch (mode) {
    case Mode::Generator:
      generator_->Enter();
      break;
    case Mode::Polarity:
      // One rising ramp with a single falling edge fills the buffer.
      app_.Gen().SelectPolarityRamp();
      app_.Gen().Fill();
      break;
    case Mode::Scope:
      SyncScopeSettings();
      scaledGainDb_ = -1;  // the scale follows the restored gain
      scope_->ApplyScale(app_.CalibrationDb(), app_.GainDb());
      // The applied values are recorded so the next ScopeTick does not rescale again.
      scaledCalibrationDb_ = app_.CalibrationDb();
      scaledGainDb_ = app_.GainDb();
      break;
    default: break;
  }
}

// Returns a caption only for buttons this wiring owns in the current mode; for the waveform and
// trigger buttons it only sets their lit state and returns null.
const char* SignalWiring::Caption(int id) {
  const Mode mode = frame_.Settings().mode;
  if (mode == Mode::Generator) {
    if (id == cmd::kTestSignal) return app_.Gen().Caption("Generator Off", "Generator On");
    SignalKind kind;
    switch (id) {
      case cmd::kSine: kind = SignalKind::Sine; break;
      case cmd::kSquare: kind = SignalKind::Square; break;
      case cmd::kTriangle: kind = SignalKind::Triangle; break;
      case cmd::kWhite: kind = SignalKind::White; break;
      case cmd::kPink: kind = SignalKind::Pink; break;
      default: return nullptr;
    }
    // The waveform buttons act as radio buttons: the current kind is lit.
    if (CRm61Button* b = frame_.Button(id)) b->SetLit(app_.Gen().Kind() == kind);
    return nullptr;
  }
  if (mode == Mode::Polarity && id == cmd::kTestSignal) return app_.Gen().Caption("Pulse Off", "Pulse On");
  if (mode == Mode::Scope) {
    if (id == cmd::kChannel) return scope_->Engine().ChannelCaption();
    if (id == cmd::kTrigger) {
      if (CRm61Button* b = frame_.Button(id)) b->SetLit(scope_->Trigger());
    }
  }
  return nullptr;
}

// Generator and scope keys act on press only; on the polarity screen F1 toggles the pulse on
// release, and the arrows step the gain on press. Scope keys go through frame_.OnCommand so they
// take the same path as the buttons.
bool SignalWiring::Key(int key, bool press) {
  const Mode mode = frame_.Settings().mode;
  const bool upDown = key == Qt::Key_Up || key == Qt::Key_Down;
  const bool leftRight = key == Qt::Key_Left || key == Qt::Key_Right;
  switch (mode) {
    case Mode::Generator:
      if (!press) return false;
      if (upDown) {
        key == Qt::Key_Up ? generator_->LevelUp() : generator_->LevelDown();
        return true;
      }
      if (leftRight) {
        generator_->StepSlider(key == Qt::Key_Left ? -1 : 1);
        return true;
      }
      return false;
    case Mode::Scope:
      if (!press) return false;
      if (upDown) {
        frame_.OnCommand(key == Qt::Key_Up ? cmd::kVoltsUp : cmd::kVoltsDown);
        return true;
      }
      if (leftRight) {
        frame_.OnCommand(key == Qt::Key_Left ? cmd::kLeft : cmd::kRight);
        return true;
      }
      return false;
    case Mode::Polarity:
      if (!press && key == Qt::Key_F1) {
        frame_.OnCommand(cmd::kTestSignal);
        return true;
      }
      if (press && upDown) {
        frame_.OnCommand(key == Qt::Key_Up ? cmd::kGainUp : cmd::kGainDown);
        return true;
      }
      return false;
    default: return false;
  }
}

// A playing signal is stopped; otherwise the polarity screen refills its ramp, and the generator
// screen fills its chosen wave, and either plays only when filling succeeds.
void SignalWiring::TestSignal() {
  Generator& g = app_.Gen();
  if (g.Playing()) {
    g.Stop();
  } else if (frame_.Settings().mode == Mode::Polarity) {
    g.SelectPolarityRamp();
    if (g.Fill()) g.Play();
  } else if (generator_->Fill()) {
    g.Play();
  }
  // The status line is the generator's line while it plays and empty once stopped; snprintf cuts
  // it to the buffer.
  std::snprintf(pulseStatus_, sizeof pulseStatus_, "%s", g.Playing() ? g.Line().c_str() : "");
  polarity_->SetStatus(QString::fromLatin1(pulseStatus_));
  generator_->update();
}

void SignalWiring::SetKind(SignalKind kind) { generator_->SetKind(kind); }

void SignalWiring::StepGain(bool up) {
  const int gain = app_.GainDb();
  // The gain moves in 20 dB steps within 0..40: from 20, up gives 40, and a further up stays 40,
  // so the module is not told.
  const int next = up ? std::min(40, gain + 20) : std::max(0, gain - 20);
  if (next != gain) app_.Acq().SetGainDb(next);
}

void SignalWiring::VoltsStep(bool up) {
  // The engine's volts step returns the gain it needs; only a changed gain is saved in the
  // settings and sent to the acquisition.
  const int gain = up ? scope_->Engine().VoltsUp() : scope_->Engine().VoltsDown();
  // The gain follows the volts per division: the scope keeps it as its own
  // and the module is told.
  if (gain != app_.GainDb()) {
    frame_.MutableSettings().scopeGainDb = gain;
    app_.Acq().SetGainDb(gain);
  }
  // The scale is applied with the application's gain and recorded, so ScopeTick does not rescale
  // for the same values.
  scope_->ApplyScale(app_.CalibrationDb(), app_.GainDb());
  scaledCalibrationDb_ = app_.CalibrationDb();
  scaledGainDb_ = app_.GainDb();
}

void SignalWiring::ScopeTick() {
  // A calibration or gain changed elsewhere (Select Input) rescales.
  if (app_.CalibrationDb() != scaledCalibrationDb_ || app_.GainDb() != scaledGainDb_) {
    scaledCalibrationDb_ = app_.CalibrationDb();
    scaledGainDb_ = app_.GainDb();
    scope_->ApplyScale(scaledCalibrationDb_, scaledGainDb_);
  }
  // The two newest consecutive blocks of both channels; what was not read
  // is dropped so that the next sweep waits for fresh blocks.
  BlockRing& ring = app_.Acq().Ring();
  // Without a fresh block pair this tick draws nothing.
  if (!ring.CopyRecent(1, ch1_.data(), ch2_.data(), 0, 0)) return;
  ring.ResetFilled();
  scope_->Sweep(ch1_.data(), ch2_.data(), app_.InputType());
}

void SignalWiring::PolarityTick() {
  BlockRing& ring = app_.Acq().Ring();
  // Only channel 1 is copied; the whole pair is voted on.
  if (!ring.CopyRecent(1, ch1_.data(), nullptr, 0, 0)) return;
  ring.ResetFilled();
  polarity_->Add(ch1_.data(), kPairSamples);
}

void SignalWiring::PlayTestWave(bool loop) {
  // A second choice while a wave plays stops it.
  if (player_.Playing()) {
    player_.Stop();
    return;
  }
  const ui::platform::FileDialogRequest request = FileDialogRequestOf(kPlayWaveDialog, folder_);
  QString path;
  {
    // The keyboard scope lives only for the inner block, so its effect on the on-screen keyboard
    // ends as soon as the dialog returns.
    std::unique_ptr<ui::platform::KeyboardScope> around;
    if (keyboard_ != nullptr) {
      around = std::make_unique<ui::platform::KeyboardScope>(
          *keyboard_, KeyboardAroundFileDialog(frame_.Settings().onScreenKeyboard));
    }
    path = ui::platform::Prompts().OpenFileName(&frame_, request);
  }
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  // The chosen path is handed to the data folder before playback is tried.
  folder_.Chosen(path.toStdString());
  std::string error;
  // A failed Play reports the error text it filled in as a warning.
  if (!player_.Play(path.toStdString(), loop, error)) {
    ui::platform::Tell(&frame_, kWavePlaybackErrorCaption, QString::fromStdString(error),
                       ui::platform::PromptIcon::Warning);
  }
}

}  // namespace apps::rm61::window
