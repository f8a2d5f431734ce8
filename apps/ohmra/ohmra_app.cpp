#include "apps/ohmra/ohmra_app.h"
#include "measure/denormals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace apps::ohmra {
namespace {

client::MertleOptions ConnectionOptions(const EngineOptions& options) {
  client::MertleOptions mertle = client::OptionsFor(client::Program::Ohmra);
  mertle.port = options.port;
  return mertle;
}

client::ServiceLinkOptions LinkOptions(const EngineOptions& options) {
  client::ServiceLinkOptions link;
  link.connectRetryMs = options.connectRetryMs;
  link.modulePollMs = options.modulePollMs;
  link.idleSleepMs = options.idleSleepMs;
  return link;
}

client::ModuleSetup Setup() {
  client::ModuleSetup setup;
  setup.input = kInputValue;
  setup.gainStep1 = kGainStep;
  setup.gainStep2 = kGainStep;
  setup.channel1 = 1;
  setup.channel2 = 1;
  return setup;
}

}  // namespace

COhmraApp::COhmraApp(client::Prompts& prompts, const OhmraSettings& settings, const EngineOptions& options)
    : prompts_(prompts),
      settings_(settings),
      mertle_(ConnectionOptions(options)),
      link_(mertle_, prompts, Setup, LinkOptions(options)),
      sound_(kFillFrames, options.soundFactory),
      read1_(kReadFrames),
      read2_(kReadFrames) {
  sound_.SetFillCallback(&COhmraApp::Fill, this);
  sound_.SetErrorSink([this](const std::string& text, const std::string& caption) {
    prompts_.Message(text, caption);
  });
}

COhmraApp::~COhmraApp() {
  sound_.Stop();
  StopAcquisition();
  sound_.WaitClosed(2000);
}

void COhmraApp::StartAcquisition() {
  if (thread_.joinable()) return;
  link_.Rearm();
  thread_ = std::thread([this] { AcquisitionMain(); });
}

void COhmraApp::StopAcquisition() {
  if (!thread_.joinable()) return;
  link_.Stop();
  thread_.join();
  link_.Rearm();
}

void COhmraApp::AcquisitionMain() {
  // Measuring threads run with denormals flushed to zero.
  measure::EnableFlushToZero();
  link_.Start();
  while (!link_.Stopped()) {
    if (!link_.Ready()) continue;
    std::fill(read1_.begin(), read1_.end(), 0.0f);
    std::fill(read2_.begin(), read2_.end(), 0.0f);
    uint16_t status = 0;
    if (!link_.Note(mertle_.GetSamples(read1_.data(), read2_.data(), kReadFrames, status))) continue;
    // Without the noise playing (the output lost with a restarting service)
    // the channels hold no measurement: the curve keeps what it had.
    if (measuring_.load() && sound_.Playing()) Feed(read1_.data(), read2_.data(), kReadFrames);
  }
}

void COhmraApp::Feed(const float* channel1, const float* channel2, int frames) {
  std::lock_guard<std::mutex> lock(analysisLock_);
  const float smoothing = lowSmoothing_.load();
  for (int at = 0; at + kStepSamples <= frames; at += kStepSamples) {
    analyzer_.Step(channel1 + at, channel2 + at, smoothing);
    steps_.fetch_add(1);
  }
}

void COhmraApp::SetMeasuring(bool on) {
  const bool was = measuring_.exchange(on);
  if (on && !was) {
    sound_.Start();
  } else if (!on && was) {
    sound_.Stop();
  }
}

const BandValues& COhmraApp::DisplayTick() {
  if (measuring_.load() && !sound_.Playing() && !sound_.DeviceOpen()) {
    // The output ended under a measurement: the service went, and its
    // loopback with it. Once the service is back the noise starts again,
    // once; a device that fails with the service present is left stopped
    // (its one message said why).
    if (link_.State() != client::LinkState::Measuring) {
      outputAwaitsService_ = true;
    } else if (outputAwaitsService_) {
      outputAwaitsService_ = false;
      sound_.Start();
    }
  }
  if (measuring_.load()) {
    std::lock_guard<std::mutex> lock(analysisLock_);
    ComputeImpedance(analyzer_, settings_.reference, &residual_, impedance_);
  }
  return impedance_;
}

void COhmraApp::BeginCalibration() {
  lowSmoothing_ = kCalibrationLowSmoothing;
  // The dialog measures while it is open; a measurement it started ends
  // with it, one that ran before goes on.
  calibrationStartedMeasuring_ = !measuring_.load();
  if (calibrationStartedMeasuring_) SetMeasuring(true);
}

void COhmraApp::EndCalibration() {
  lowSmoothing_ = kDefaultLowSmoothing;
  if (calibrationStartedMeasuring_) SetMeasuring(false);
  calibrationStartedMeasuring_ = false;
}

void COhmraApp::TakeShortMeasurement() {
  std::lock_guard<std::mutex> lock(analysisLock_);
  TakeShortResidual(analyzer_, settings_.reference, residual_);
}

bool COhmraApp::Calibrate(float known) {
  std::lock_guard<std::mutex> lock(analysisLock_);
  return CalibrateReference(analyzer_, known, residual_, settings_.reference);
}

bool COhmraApp::SetReferenceManually(float ohms) {
  if (!(ohms > 0.0f) || !std::isfinite(ohms)) return false;
  settings_.reference = ohms;
  return true;
}

void COhmraApp::SelectCursor(int i) { settings_.activeCursor = std::clamp(i, 0, 2); }

void COhmraApp::MoveCursor(int delta) { SetCursorBand(settings_.cursors[settings_.activeCursor] + delta); }

void COhmraApp::SetCursorBand(int band) {
  settings_.cursors[settings_.activeCursor] = std::clamp(band, 0, kBands - 1);
}

bool COhmraApp::ChangeScale(int delta) {
  const int next = std::clamp(scaleIndex_ + delta, 0, kScaleRows - 1);
  const bool changed = next != scaleIndex_;
  scaleIndex_ = next;
  return changed;
}

void COhmraApp::SetUnits(int units) { settings_.units = std::clamp(units, 0, 2); }

void COhmraApp::Fill(ui::soundout::CBuffer* buffer, void* self) {
  auto* app = static_cast<COhmraApp*>(self);
  const int frames = static_cast<int>(std::min<size_t>(buffer->length / 4, kFillFrames));
  app->FillFrames(reinterpret_cast<int16_t*>(buffer->data), frames);
  buffer->length = static_cast<size_t>(frames) * 4;
}

void COhmraApp::FillFrames(int16_t* frames, int count) {
  if (!measuring_.load()) {
    std::memset(frames, 0, static_cast<size_t>(count) * 4);
    return;
  }
  std::lock_guard<std::mutex> lock(noiseLock_);
  noise_.Generate(noiseBlock_.data(), kNoiseScale);
  for (int i = 0; i < count; ++i) {
    // Truncated toward zero; a rare peak beyond 16 bits is held at the
    // limit rather than wrapping round to the other sign.
    const float x = std::clamp(noiseBlock_[2 * i], -32768.0f, 32767.0f);
    const auto v = static_cast<int16_t>(x);
    frames[2 * i] = v;
    frames[2 * i + 1] = v;
  }
}

}  // namespace apps::ohmra
