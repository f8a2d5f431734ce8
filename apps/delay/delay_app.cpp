/*
 * Runs the delay finder's engine. A background acquisition thread reads blocks from both module
 * channels through the service link and, while measuring_ is set, appends them rectified to two
 * histories under historyLock_. The sound output's thread calls Fill for each buffer to play
 * silence and then the pulse. Measure, on the caller's thread, clears the histories, starts
 * output, releases the pulse after leadMs, records for recordMs, then finds each channel's onset
 * and turns them into the shown delay. Without StartAcquisition no blocks reach the histories.
 */
#include "apps/delay/delay_app.h"
#include "measure/denormals.h"

#include <algorithm>
#include <chrono>

namespace apps::delay {
namespace {

client::MertleOptions ConnectionOptions(const EngineOptions& options) {
  client::MertleOptions connection = client::OptionsFor(client::Program::Delay);
  // A port of zero or less keeps the program's own connection port.
  if (options.port > 0) connection.port = options.port;
  return connection;
}

client::ServiceLinkOptions LinkOptions(const EngineOptions& options) {
  client::ServiceLinkOptions link;
  link.connectRetryMs = options.connectRetryMs;
  link.modulePollMs = options.modulePollMs;
  link.idleSleepMs = options.idleSleepMs;
  return link;
}

// Input 0x0980 (microphone on channel 1, line on channel 2), +20 dB on both
// channels (gain 0x0660), both channels read.
client::ModuleSetup DelaySetup() {
  client::ModuleSetup setup;
  setup.input = kInputValue;
  setup.gainStep1 = 1;
  setup.gainStep2 = 1;
  setup.channel1 = 1;
  setup.channel2 = 1;
  return setup;
}

}  // namespace

CDelayApp::CDelayApp(client::Prompts& prompts, const EngineOptions& options)
    : prompts_(prompts),
      options_(options),
      mertle_(ConnectionOptions(options)),
      link_(mertle_, prompts, [] { return DelaySetup(); }, LinkOptions(options)),
      sound_(kOutputBufferFrames, options.device),
      history1_(kHistorySamples, 0),
      history2_(kHistorySamples, 0),
      block1_(kBlockFrames),
      block2_(kBlockFrames) {
  // Fill gets this engine as its void* so the static callback can reach it; an output error also
  // sets soundFailed_, which FailureCause reports as no sound output.
  sound_.SetFillCallback(&CDelayApp::Fill, this);
  sound_.SetErrorSink([this](const std::string& text, const std::string& caption) {
    soundFailed_ = true;
    prompts_.Message(text, caption);
  });
}

CDelayApp::~CDelayApp() {
  // Measuring and output stop before the acquisition thread is joined, and the sound device is
  // awaited last.
  measuring_ = false;
  sound_.Stop();
  StopAcquisition();
  sound_.WaitClosed(2500);
}

void CDelayApp::StartAcquisition() {
  // A second call while the thread runs does nothing.
  if (thread_.joinable()) return;
  link_.Rearm();
  thread_ = std::thread([this] { AcquisitionMain(); });
}

void CDelayApp::StopAcquisition() {
  if (!thread_.joinable()) return;
  // Stop makes Stopped() true, ending the loop in AcquisitionMain so the join returns.
  link_.Stop();
  thread_.join();
  link_.Rearm();
}

void CDelayApp::AcquisitionMain() {
  // Set here so it applies to the acquisition thread.
  measure::EnableFlushToZero();
  if (!link_.Start()) return;
  {
    std::lock_guard<std::mutex> lock(historyLock_);
    std::fill(history1_.begin(), history1_.end(), 0);
    std::fill(history2_.begin(), history2_.end(), 0);
  }
  while (!link_.Stopped()) {
    // A gap in the link during a run marks samples as missed, which FailureCause reports as no
    // input module.
    if (!link_.Ready()) {
      if (measuring_.load()) samplesMissed_ = true;
      continue;
    }
    uint16_t status = 0;
    if (!link_.Note(mertle_.GetSamples(block1_.data(), block2_.data(), kBlockFrames, status))) {
      if (measuring_.load()) samplesMissed_ = true;
      continue;
    }
    // Blocks read outside a run are dropped, so the histories hold only this run's samples.
    if (!measuring_.load()) continue;
    std::lock_guard<std::mutex> lock(historyLock_);
    AppendRectified(history1_.data(), block1_.data(), kBlockFrames);
    AppendRectified(history2_.data(), block2_.data(), kBlockFrames);
  }
}

void CDelayApp::Fill(ui::soundout::CBuffer* buffer, void* self) {
  auto* app = static_cast<CDelayApp*>(self);
  // Each frame is 4 bytes, two 16-bit samples: a 4096-byte buffer gives 1024 frames.
  const size_t frames = buffer->length / 4;
  auto* out = reinterpret_cast<int16_t*>(buffer->data);
  const bool measuring = app->measuring_.load();
  // Only this thread advances the position; the measurement only resets it
  // (64 before starting, 0 for the pulse). A reset between the load and the
  // store below would be lost, so it is exchanged only if unchanged.
  int position = app->pulsePosition_.load();
  const int before = position;
  FillPulse(out, frames, measuring, position);
  // If Measure reset the position meanwhile, the exchange fails and the reset wins.
  if (position != before) {
    int expected = before;
    app->pulsePosition_.compare_exchange_strong(expected, position);
  }
}

bool CDelayApp::Measure(const std::function<void()>& shown) {
  bool idle = false;
  // Only the caller that turns busy_ from false to true measures.
  if (!busy_.compare_exchange_strong(idle, true)) return false;
  // At kPulseFrames the pulse stays unplayed until the position is set to 0 after leadMs.
  pulsePosition_ = kPulseFrames;
  SetShown(text::kMeasuring, 0.0);
  if (shown) shown();
  {
    // A run that hears nothing must not find the last run's pulse.
    std::lock_guard<std::mutex> lock(historyLock_);
    std::fill(history1_.begin(), history1_.end(), 0);
    std::fill(history2_.begin(), history2_.end(), 0);
  }
  soundFailed_ = false;
  samplesMissed_ = false;
  // Set only after clearing, so the acquisition thread appends to zeroed histories.
  measuring_ = true;
  const bool played = sound_.Start();
  if (played) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.leadMs));
    pulsePosition_ = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.recordMs));
  }
  measuring_ = false;
  sound_.Stop();
  // On failure no onsets are searched and the shown delay becomes 0.
  const std::string cause = FailureCause(played);
  if (!cause.empty()) {
    SetShown(cause, 0.0);
    busy_ = false;
    return true;
  }
  Onset acoustic, electrical;
  {
    // The acquisition thread may be storing its last block: read under the
    // lock.
    std::lock_guard<std::mutex> lock(historyLock_);
    acoustic = FindOnset(history1_.data());
    electrical = FindOnset(history2_.data());
  }
  lastAcoustic_ = acoustic;
  lastElectrical_ = electrical;
  // Channel 1 (microphone) gives the acoustic onset, channel 2 (line) the electrical one.
  const DelayResult result = DelayFromOnsets(acoustic.index, electrical.index);
  SetShown(result.Status(), result.seconds);
  // The next Start waits for this run's device to close.
  busy_ = false;
  return true;
}

std::string CDelayApp::FailureCause(bool played) const {
  // Causes are checked in order: sound output, then the connection, then the module.
  if (!played || soundFailed_.load()) return text::kNoSoundOutput;
  const client::LinkState state = link_.State();
  if (state == client::LinkState::Connecting) return text::kNoQueueManager;
  if (state == client::LinkState::WaitingForModule || samplesMissed_.load()) return text::kNoInputModule;
  return std::string();
}

void CDelayApp::SetShown(const std::string& status, double delay) {
  std::lock_guard<std::mutex> lock(shownLock_);
  status_ = status;
  // While measuring, the previous delay stays shown.
  if (status != text::kMeasuring) delay_ = delay;
}

Shown CDelayApp::Current() const {
  Shown shown;
  std::lock_guard<std::mutex> lock(shownLock_);
  shown.status = status_;
  shown.delaySeconds = delay_;
  shown.measuring = measuring_.load();
  return shown;
}

std::string CDelayApp::VersionText() {
  std::string text;
  // A failed Get Version yields an empty string even if text was partly filled.
  if (!mertle_.GetVersion(text)) return std::string();
  return text;
}

}  // namespace apps::delay
