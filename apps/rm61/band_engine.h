// The analyser's multirate fractional-octave band engine: the 64 kHz signal
// is halved in rate ten times and every rate runs the same 22 band filters,
// giving 242 band powers (1/1, 1/3, 1/6 and 1/12 octave at once), with the
// broadband meter alongside.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "apps/rm61/band_design.h"
#include "apps/rm61/broadband_meter.h"
#include "apps/rm61/result_record.h"

namespace apps::rm61 {

class BandEngine {
 public:
  static constexpr int kChunkSamples = 640;     // 10 ms at 64000 Hz
  static constexpr int kRingSamples = 2048;     // per stage
  static constexpr int kRingTail = 512;         // mirror of the ring start
  static constexpr float kPowerFloor = 1.0e-12F;  // smoothed and maximum after reset

  // meter: the broadband meter to run beside the bands; null runs the bands
  // only (the broadband fields of published records stay as they are).
  explicit BandEngine(std::unique_ptr<BroadbandMeter> meter = MakeBroadbandMeter());
  BandEngine(const BandEngine&) = delete;
  BandEngine& operator=(const BandEngine&) = delete;

  // Feeds count samples of the analysed channel, a chunk of 1..640 at a
  // time: more are taken as successive chunks of 640 and the rest, nothing
  // is dropped; count 0 or less does nothing. Allocates nothing.
  void ProcessChunk(const float* samples, int count);

  // Copies the published view into record: the broadband meter's levels,
  // octave Fast/Slow in dB (10 log10(p + 1e-20) + 60), smoothed and maximum
  // band powers (linear).
  void Publish(ResultRecord& record);

  // Clears band powers, maxima, octave Fast/Slow, the meter's sums and
  // counters; filter histories keep running.
  void Reset();

  // The 12th-octave switch: off filters only k = 0..9 of each stage and the
  // twelfths keep their last power.
  void SetTwelfthOctave(bool on) { twelfthOctave_ = on; }
  bool TwelfthOctave() const { return twelfthOctave_; }

  // Decay 1, 2 or 3: band smoothing per chunk 0.0672, 0.01125, 0.0028.
  // Other values are ignored.
  void SetDecay(int decay);
  int Decay() const { return decay_; }
  float SmoothingFactor() const { return alpha_; }

  // Band powers (linear mean square), 242 values, index 22 * s + k.
  const std::array<float, kBands>& CurrentPower() const { return current_; }
  const std::array<float, kBands>& SmoothedPower() const { return smoothed_; }
  const std::array<float, kBands>& MaximumPower() const { return maximum_; }
  // Octave band of stages 0..10 (16 kHz down to 16 Hz), linear.
  const std::array<float, kStages>& OctaveFast() const { return octaveFast_; }
  const std::array<float, kStages>& OctaveSlow() const { return octaveSlow_; }
  // Samples the band filters of stage s took in the last chunk.
  int StageSamplesLastChunk(int stage) const { return stageSamples_[stage]; }

  // The band filters run as many bands side by side as the processor's
  // vectors hold: 16 (AVX-512), 8 (AVX) or 4; every width gives identical
  // results. For tests and benchmarks of a narrower kernel, every engine
  // of the process can be held to at most `lanes` (4 or 8; 0 lifts the
  // limit). Lanes() tells the width that runs.
  static void LimitLanes(int lanes);
  static int Lanes();

 public:
  // One band filter's state: input history (gain applied), first-section
  // history, second-section output history, energy and count.
  struct BandState {
    float x[6] = {};  // v[n-1] .. v[n-6]
    float w[2] = {};  // w[n-1], w[n-2]
    float y[4] = {};  // y[n-1] .. y[n-4]
    float energy = 0.0F;
    int32_t count = 0;
  };

 private:
  struct Ring {
    std::array<float, kRingSamples + kRingTail> data{};
    int writePos = 0;
    int decimatePos = 0;   // reader of the decimator
    int decimateFill = 0;
    int bandPos = 0;       // reader of the band filters
    int bandFill = 0;
    void Push(const float* x, int n);
  };
  void Decimate(int stage);
  void FilterStage(int stage, int bandCount);
  static void FilterBands(const BandCoefficients* co, BandState* st, int bands, const float* x, int n);

  std::unique_ptr<BroadbandMeter> meter_;
  std::array<Ring, kStages> rings_{};
  std::array<BandState, kBands> states_{};
  std::array<BandCoefficients, kBandsPerStage> coefficients_{};
  std::array<float, 17> halfBand_{};  // taps at odd offsets 1, 3, .. 33
  float halfBandScale_ = 0.5F;        // 1 / (1 + 2 sum over 19 taps)
  std::array<float, kBands> current_{};
  std::array<float, kBands> smoothed_{};
  std::array<float, kBands> maximum_{};
  std::array<float, kStages> octaveFast_{};
  std::array<float, kStages> octaveSlow_{};
  std::array<int, kStages> stageSamples_{};
  bool twelfthOctave_ = false;
  int decay_ = 1;
  float alpha_ = 0.0672F;
};

}  // namespace apps::rm61
