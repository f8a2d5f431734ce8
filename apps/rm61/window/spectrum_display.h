// What the spectrum screens show on a display tick, without Qt: band levels
// of the published result with calibration and gain, the maximum-hold
// curve, power and arithmetic averaging (continuous or triggered) with its
// count, the broadband average, the cursor readout, and the multichannel
// test sequence. Everything is sized at construction: a tick allocates
// nothing.
#pragma once

#include <array>
#include <cstdint>

#include "apps/rm61/band_design.h"
#include "apps/rm61/display_bands.h"
#include "apps/rm61/result_record.h"
#include "apps/rm61/window/modes.h"

namespace apps::rm61::window {

// Displayed broadband level: the octave Fast/Slow level for weighting codes
// 3..8, else the A, C or flat network's value for the response (the maximum
// since reset with displayMax), plus calibration minus gain.
double BroadbandLevelDb(const ResultRecord& record, int weighting, Response response, bool displayMax,
                        double calibrationDb, int gainDb);

class SpectrumDisplay {
 public:
  static constexpr int kMaxBands = 121;
  // Engine power floor used where a band holds no power: its level takes
  // part in an arithmetic average as -60.06 dB + C - G instead of minus
  // infinity, which would spoil the mean for good.
  static constexpr double kPowerFloor = 1.0e-12;

  SpectrumDisplay();

  // Resolution and display weighting of the displayed bands; the shown
  // curves are refilled from the stored levels at the new resolution.
  void Configure(Resolution resolution, DisplayWeighting weighting);
  Resolution GetResolution() const { return resolution_; }
  int BandCount() const { return bands_; }

  // One tick: the live levels of all 242 bands from the smoothed powers,
  // dB = 10 log10(P) + 60.06 + C - G (-99 for P <= 0); the maximum-hold
  // levels; with continuous averaging running (not paused) the spectrum and
  // broadband level are added to the average.
  void Update(const ResultRecord& record, double calibrationDb, int gainDb, double broadbandDb);

  // Displayed curves for displayed band n (0 = lowest), weighting added.
  double Live(int n) const { return shown_[n] + weight_[n]; }
  double Maximum(int n) const { return shownMax_[n] + weight_[n]; }
  double Average(int n) const { return shownAvg_[n] + weight_[n]; }

  // Averaging: Start clears and starts (count 0); Stop ends and clears.
  void StartAveraging(AverageKind kind, bool triggered);
  void StopAveraging();
  bool Averaging() const { return averaging_; }
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  bool Triggered() const { return triggered_; }
  AverageKind Kind() const { return kind_; }
  // Adds the latest spectrum and broadband level (triggered "Add", and
  // every continuous tick).
  void AddMeasurement();
  int64_t Count() const { return count_; }
  // Live level of engine band b (22 s + k), dB, without display weighting.
  double LiveBandDb(int b) const { return live_[b]; }
  // Averaged level of engine band b (22 s + k), dB, as accumulated.
  double AverageBandDb(int b) const;
  // Maximum-hold level of engine band b, dB, without display weighting.
  double MaxBandDb(int b) const { return max_[b]; }
  // Broadband average: arithmetic sum / count, or 10 log10(sum / count) for
  // power averaging; 0 before the first measurement.
  double AverageBroadbandDb() const;

  // Clears the maximum-hold curve.
  void ClearMaximum();

  // Cursor readout of displayed band n: its frequency (nominal, or exact
  // for 1/12) and the level of the curve the cursor follows. Writes "%u Hz"
  // into hz and "%4.1f dB" into db (both at least 16 chars).
  void CursorText(int n, CursorKind cursor, char* hz, char* db) const;
  double CursorLevel(int n, CursorKind cursor) const;

 private:
  void Refill();

  Resolution resolution_ = Resolution::Third;
  DisplayWeighting weighting_ = DisplayWeighting::Flat;
  int bands_ = 31;
  std::array<int, kMaxBands> index_{};     // engine band of displayed band n
  std::array<double, kMaxBands> weight_{};
  std::array<double, kBands> live_{};      // dB, all engine bands
  std::array<double, kBands> max_{};
  std::array<double, kBands> averageInput_{};  // live_ with the floor for empty bands
  std::array<double, kBands> sum_{};       // power: sum of 10^(L/10); arithmetic: sum of L
  std::array<double, kMaxBands> shown_{};
  std::array<double, kMaxBands> shownMax_{};
  std::array<double, kMaxBands> shownAvg_{};
  double broadband_ = 0.0;
  double broadbandSum_ = 0.0;
  bool averaging_ = false;
  bool paused_ = false;
  bool triggered_ = false;
  AverageKind kind_ = AverageKind::Arithmetic;
  int64_t count_ = 0;
};

// The multichannel test sequence over L, C, R, LS, RS, LR, RR, SW, All:
// press the test button to start averaging the next channel, again to store
// the average of all 242 bands into that channel's result and move on.
class MultichannelSequence {
 public:
  static constexpr int kChannels = 9;
  // "TEST L" .. "TEST All" while idle, "Testing L" .. while testing.
  const char* Caption() const;
  int Channel() const { return channel_; }
  bool Testing() const { return testing_; }
  // Starts (returns true: the caller starts averaging) or stores the
  // display's average into the channel and advances (returns false).
  bool Press(const SpectrumDisplay& display);
  void ClearAll();
  bool Stored(int channel) const { return stored_[channel]; }
  // Level of engine band b of channel k's stored average, dB.
  double Level(int channel, int b) const { return results_[channel][b]; }

 private:
  int channel_ = 0;
  bool testing_ = false;
  std::array<bool, kChannels> stored_{};
  std::array<std::array<double, kBands>, kChannels> results_{};
};

// A mode switch: nothing when mode is already active (false). Otherwise the
// leaving family's gain is remembered and the entered family's restored
// (spectrum screens and the scope each keep theirs), octave-band weightings
// fall back to flat for the spectrum screens, RTA LEDs leaves 1/12 for 1/3,
// and the scale is centred for the gain. gainDb is in and out.
bool SwitchMode(DisplaySettings& s, Mode mode, int inputType, int& gainDb);

// The display weighting the spectrum shows: with RTA Weighting on, the A or
// C curve of the chosen weighting (none for the others).
DisplayWeighting SpectrumWeighting(const DisplaySettings& s);

}  // namespace apps::rm61::window
