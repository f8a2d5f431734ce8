// COhmraApp: the impedance meter's engine without a window. It plays the
// excitation through the sound output, runs the acquisition thread on the
// service link, feeds the analyzer, and keeps the impedance, the short
// residual, the reference resistance, cursors, units and scale.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/ohmra/analyzer.h"
#include "apps/ohmra/impedance.h"
#include "apps/ohmra/noise.h"
#include "apps/ohmra/settings.h"
#include "client/mertle.h"
#include "client/prompts.h"
#include "client/service_link.h"
#include "ui/soundout/sound_out.h"

namespace apps::ohmra {

constexpr int kReadFrames = 6400;          // frames per Get Samples (100 ms)
constexpr int kFillFrames = 1000;          // stereo frames per sound buffer
constexpr float kNoiseScale = 4096.0f;
constexpr float kDefaultLowSmoothing = 0.01f;
constexpr float kCalibrationLowSmoothing = 0.5f;
constexpr int32_t kInputValue = 0x0990;    // line inputs on both channels
constexpr int kGainStep = 1;               // +20 dB on both channels (0x660)

struct EngineOptions {
  int port = 0;  // 0: RM61_PORT or 3830
  int connectRetryMs = 1000;
  int modulePollMs = 200;
  int idleSleepMs = 100;
  ui::soundout::CSoundOut::DeviceFactory soundFactory;  // null: RM61_SOUND
};

class COhmraApp {
 public:
  COhmraApp(client::Prompts& prompts, const OhmraSettings& settings, const EngineOptions& options = {});
  ~COhmraApp();
  COhmraApp(const COhmraApp&) = delete;
  COhmraApp& operator=(const COhmraApp&) = delete;

  // The acquisition thread: connects, waits for the module, sends input,
  // gain and channels, then reads 6400 frames at a time and feeds the
  // analyzer while measuring.
  void StartAcquisition();
  void StopAcquisition();
  client::LinkState LinkState() const { return link_.State(); }
  int64_t StepsRun() const { return steps_.load(); }

  // Start/Stop: measuring plays the noise and runs the analyzer.
  void SetMeasuring(bool on);
  bool Measuring() const { return measuring_.load(); }

  // Feeds frames (a multiple of 640 per channel) to the analyzer under the
  // analysis lock; what the acquisition thread does with each read.
  void Feed(const float* channel1, const float* channel2, int frames);

  // The display tick: the 144 impedances (less the short residual) if
  // measuring; returns the values shown.
  const BandValues& DisplayTick();
  const BandValues& Impedance() const { return impedance_; }
  std::string Status() const { return StatusText(impedance_); }

  // Calibration: while open, measuring runs and the low bands average fast.
  void BeginCalibration();
  void EndCalibration();
  void TakeShortMeasurement();
  // False (nothing changed) when the known impedance is not a positive
  // number or no band 100..109 has power.
  bool Calibrate(float known);
  bool SetReferenceManually(float ohms);
  float Reference() const { return settings_.reference; }
  const BandValues& ShortResidual() const { return residual_; }
  // A residual kept from an earlier run (scripted use).
  void SetShortResidual(const BandValues& residual) {
    std::lock_guard<std::mutex> lock(analysisLock_);
    residual_ = residual;
  }

  // Cursors, scale and units.
  void SelectCursor(int i);
  void MoveCursor(int delta);
  void SetCursorBand(int band);
  bool ChangeScale(int delta);  // true when it changed
  void SetUnits(int units);
  int Units() const { return settings_.units; }
  int ScaleIndex() const { return scaleIndex_; }
  Scale CurrentScale() const { return ScaleFor(scaleIndex_, settings_.units); }
  int ActiveCursor() const { return settings_.activeCursor; }
  int CursorBand(int i) const { return settings_.cursors[i]; }
  const OhmraSettings& Settings() const { return settings_; }

  client::CMertle& Connection() { return mertle_; }
  ui::soundout::CSoundOut& Sound() { return sound_; }

  // The sound output's fill callback: noise while measuring, else silence.
  static void Fill(ui::soundout::CBuffer* buffer, void* self);
  // One buffer of 1000 stereo frames of excitation (both channels alike).
  void FillFrames(int16_t* frames, int count);

 private:
  void AcquisitionMain();

  client::Prompts& prompts_;
  OhmraSettings settings_;
  std::atomic<bool> measuring_{false};
  std::atomic<float> lowSmoothing_{kDefaultLowSmoothing};
  std::atomic<int64_t> steps_{0};
  int scaleIndex_ = kDefaultScaleIndex;

  std::mutex analysisLock_;
  ImpedanceAnalyzer analyzer_;
  BandValues impedance_{};
  BandValues residual_{};

  std::mutex noiseLock_;  // the fill callback's state
  Noise noise_;
  std::array<float, Noise::kBlockSamples> noiseBlock_{};

  client::CMertle mertle_;
  client::ServiceLink link_;
  ui::soundout::CSoundOut sound_;
  bool outputAwaitsService_ = false;  // user-interface thread
  bool calibrationStartedMeasuring_ = false;  // user-interface thread
  std::vector<float> read1_, read2_;
  std::thread thread_;
};

}  // namespace apps::ohmra
