// The band engine as of commit 8bec38d (scalar), frozen: oracle of the bit-identity tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "apps/rm61/band_design.h"
#include "apps/rm61/reference/broadband_meter.h"
#include "apps/rm61/result_record.h"

namespace apps::rm61::reference {

class BandEngine {
 public:
  static constexpr int kChunkSamples = 640;     // 10 ms at 64000 Hz
  static constexpr int kRingSamples = 2048;     // per stage
  static constexpr int kRingTail = 512;         // mirror of the ring start
  static constexpr float kPowerFloor = 1.0e-12F;  // smoothed and maximum after reset

  explicit BandEngine(std::unique_ptr<BroadbandMeter> meter = MakeBroadbandMeter());
  BandEngine(const BandEngine&) = delete;
  BandEngine& operator=(const BandEngine&) = delete;

  void ProcessChunk(const float* samples, int count);

  void Publish(ResultRecord& record);

  void Reset();

  void SetTwelfthOctave(bool on) { twelfthOctave_ = on; }
  bool TwelfthOctave() const { return twelfthOctave_; }

  void SetDecay(int decay);
  int Decay() const { return decay_; }
  float SmoothingFactor() const { return alpha_; }

  const std::array<float, kBands>& CurrentPower() const { return current_; }
  const std::array<float, kBands>& SmoothedPower() const { return smoothed_; }
  const std::array<float, kBands>& MaximumPower() const { return maximum_; }
  const std::array<float, kStages>& OctaveFast() const { return octaveFast_; }
  const std::array<float, kStages>& OctaveSlow() const { return octaveSlow_; }
  int StageSamplesLastChunk(int stage) const { return stageSamples_[stage]; }

 public:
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

}  // namespace apps::rm61::reference
