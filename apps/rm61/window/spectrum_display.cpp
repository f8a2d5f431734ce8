// Band levels, maximum hold, averaging and cursor of the spectrum screens.
#include "apps/rm61/window/spectrum_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/rm61/gain_ranging.h"

namespace apps::rm61::window {

double BroadbandLevelDb(const ResultRecord& record, int weighting, Response response, bool displayMax,
                        double calibrationDb, int gainDb) {
  double value = 0.0;
  if (weighting >= 3 && weighting <= 8) {
    // Code 3 is the 125 Hz octave, stage 7; the arrays run from 16 kHz down.
    const int stage = 10 - weighting;
    value = response == Response::Fast ? record.octaveFastDb[stage] : record.octaveSlowDb[stage];
  } else {
    // Code 11 picks the A network and code 12 the C network; every other code outside 3..8, 0
    // included, reads the flat network.
    const NetworkLevels& n = weighting == 11 ? record.a : weighting == 12 ? record.c : record.flat;
    switch (response) {
      case Response::Fast: value = displayMax ? n.fastMaxDb : n.fastDb; break;
      case Response::Slow: value = displayMax ? n.slowMaxDb : n.slowDb; break;
      case Response::Impulse: value = displayMax ? n.impulseMaxDb : n.impulseDb; break;
      // Peak has no live value, so the maximum since reset is shown whether or not displayMax is
      // set.
      case Response::Peak: value = n.peakMaxDb; break;
    }
  }
  return value + calibrationDb - gainDb;
}

SpectrumDisplay::SpectrumDisplay() {
  live_.fill(kNoLevelDb);
  max_.fill(kNoLevelDb);
  // Configure fills index_, weight_ and bands_ before anything reads them; the stored levels were
  // filled with kNoLevelDb just above, so the first Refill shows empty curves.
  Configure(Resolution::Third, DisplayWeighting::Flat);
}

void SpectrumDisplay::Configure(Resolution resolution, DisplayWeighting weighting) {
  resolution_ = resolution;
  weighting_ = weighting;
  bands_ = DisplayedBandCount(resolution);
  for (int n = 0; n < kMaxBands; ++n) {
    // Slots at or past bands_ are zeroed and are never refilled, so only n below BandCount() names
    // a real band.
    index_[n] = n < bands_ ? DisplayedBandIndex(resolution, n) : 0;
    weight_[n] = n < bands_ ? DisplayWeightingDb(weighting, resolution, n) : 0.0;
  }
  // Refill rereads the stored engine-band levels, so a resolution change shows the held maximum
  // and the running average at once, without a new tick.
  Refill();
}

void SpectrumDisplay::Refill() {
  for (int n = 0; n < bands_; ++n) {
    const int b = index_[n];
    shown_[n] = live_[b];
    shownMax_[n] = max_[b];
    // With no measurement yet, the average curve shows kNoLevelDb.
    shownAvg_[n] = count_ > 0 ? AverageBandDb(b) : kNoLevelDb;
  }
}

void SpectrumDisplay::Update(const ResultRecord& record, double calibrationDb, int gainDb,
                             double broadbandDb) {
  for (int b = 0; b < kBands; ++b) {
    const double power = record.smoothedPower[b];
    const double level = BandLevelDb(power, calibrationDb, gainDb);
    live_[b] = level;
    // max_ starts at kNoLevelDb, so the first tick sets it; only ClearMaximum lowers it again.
    max_[b] = std::max(max_[b], level);
    // An empty band takes part in an average at the engine's floor; the
    // live curve still shows -99.
    averageInput_[b] = power > 0.0 ? level : BandLevelDb(kPowerFloor, calibrationDb, gainDb);
  }
  broadband_ = broadbandDb;
  // A triggered run adds only when its caller invokes AddMeasurement; a paused or triggered run
  // still updates the live and maximum curves.
  if (averaging_ && !triggered_ && !paused_) AddMeasurement();
  Refill();
}

void SpectrumDisplay::StartAveraging(AverageKind kind, bool triggered) {
  kind_ = kind;
  triggered_ = triggered;
  averaging_ = true;
  paused_ = false;
  count_ = 0;
  sum_.fill(0.0);
  broadbandSum_ = 0.0;
  Refill();
}

void SpectrumDisplay::StopAveraging() {
  averaging_ = false;
  paused_ = false;
  count_ = 0;
  sum_.fill(0.0);
  broadbandSum_ = 0.0;
  Refill();
}

void SpectrumDisplay::AddMeasurement() {
  if (!averaging_) return;
  for (int b = 0; b < kBands; ++b) {
    const double level = averageInput_[b];
    // Power averaging sums linear power: readings of 60 and 70 dB add 1e6 + 1e7, so the mean is
    // 5.5e6, or 67.4 dB, while arithmetic averaging gives 65 dB.
    sum_[b] += kind_ == AverageKind::Power ? std::pow(10.0, level / 10.0) : level;
  }
  broadbandSum_ += kind_ == AverageKind::Power ? std::pow(10.0, broadband_ / 10.0) : broadband_;
  ++count_;
  // Only the average curve is refreshed here; when called from Update, the Refill that follows
  // refreshes the rest.
  for (int n = 0; n < bands_; ++n) shownAvg_[n] = AverageBandDb(index_[n]);
}

double SpectrumDisplay::AverageBandDb(int b) const {
  if (count_ <= 0) return kNoLevelDb;
  const double mean = sum_[b] / static_cast<double>(count_);
  if (kind_ == AverageKind::Arithmetic) return mean;
  // A power mean of zero has no logarithm and reads as kNoLevelDb, whereas the broadband average
  // below falls back to 0.
  return mean > 0.0 ? 10.0 * std::log10(mean) : kNoLevelDb;
}

double SpectrumDisplay::AverageBroadbandDb() const {
  if (count_ <= 0) return 0.0;
  const double mean = broadbandSum_ / static_cast<double>(count_);
  if (kind_ == AverageKind::Arithmetic) return mean;
  return mean > 0.0 ? 10.0 * std::log10(mean) : 0.0;
}

void SpectrumDisplay::ClearMaximum() {
  max_.fill(kNoLevelDb);
  Refill();
}

double SpectrumDisplay::CursorLevel(int n, CursorKind cursor) const {
  // An out-of-range cursor is pinned to the first or last displayed band, so -3 reads band 0.
  n = std::clamp(n, 0, bands_ - 1);
  switch (cursor) {
    case CursorKind::Average: return Average(n);
    case CursorKind::Maximum: return Maximum(n);
    default: return Live(n);
  }
}

void SpectrumDisplay::CursorText(int n, CursorKind cursor, char* hz, char* db) const {
  n = std::clamp(n, 0, bands_ - 1);
  const double f = NominalFrequencyHz(resolution_, n);
  // The frequency is cut to whole hertz, so a nominal 31.5 Hz band shows as "31 Hz".
  std::snprintf(hz, 16, "%u Hz", static_cast<unsigned>(f));
  std::snprintf(db, 16, "%4.1f dB", CursorLevel(n, cursor));
}

// ---- multichannel ----------------------------------------------------------

namespace {
constexpr const char* kTestCaptions[MultichannelSequence::kChannels] = {
    "TEST L", "TEST C", "TEST R", "TEST LS", "TEST RS", "TEST LR", "TEST RR", "TEST SW", "TEST All"};
constexpr const char* kTestingCaptions[MultichannelSequence::kChannels] = {
    "Testing L", "Testing C", "Testing R", "Testing LS", "Testing RS",
    "Testing LR", "Testing RR", "Testing SW", "Testing All"};
}  // namespace

const char* MultichannelSequence::Caption() const {
  // Press advances channel_ modulo kChannels, which keeps it a valid index into both caption
  // tables.
  return testing_ ? kTestingCaptions[channel_] : kTestCaptions[channel_];
}

bool MultichannelSequence::Press(const SpectrumDisplay& display) {
  if (!testing_) {
    testing_ = true;
    return true;
  }
  // The display's averages are stored as they stand; with no measurement counted, each band stores
  // kNoLevelDb.
  for (int b = 0; b < kBands; ++b) results_[channel_][b] = display.AverageBandDb(b);
  stored_[channel_] = true;
  testing_ = false;
  // After All, the last channel, the sequence wraps back to L.
  channel_ = (channel_ + 1) % kChannels;
  return false;
}

void MultichannelSequence::ClearAll() {
  // The stored levels stay in results_; only the stored_ flags mark them as gone.
  stored_.fill(false);
  channel_ = 0;
  testing_ = false;
}

// ---- mode switch -------------------------------------------------------------

bool SwitchMode(DisplaySettings& s, Mode mode, int inputType, int& gainDb) {
  if (s.mode == mode) return false;
  if (s.mode == Mode::Scope) {
    // Only the scope and the spectrum family keep a gain, so leaving another mode saves nothing,
    // and entering one leaves gainDb as it was.
    s.scopeGainDb = gainDb;
  } else if (IsRtaFamily(s.mode)) {
    s.spectrumGainDb = gainDb;
  }
  s.mode = mode;
  if (IsRtaFamily(mode)) {
    gainDb = s.spectrumGainDb;
    // The octave-band codes 3..8 fall back to code 0, which the spectrum screens read as flat.
    if (s.weighting >= 3 && s.weighting <= 8) s.weighting = 0;
  } else if (mode == Mode::Scope) {
    gainDb = s.scopeGainDb;
  }
  if (mode == Mode::RtaLeds && s.resolution == Resolution::Twelfth) s.resolution = Resolution::Third;
  const DisplayScale scale =
      ScaleForGain(inputType, gainDb, DisplayScale{s.scaleMinDb, s.scaleMaxDb}, s.stepDb);
  s.scaleMinDb = scale.minDb;
  s.scaleMaxDb = scale.maxDb;
  // The cursor is clamped again because the resolution, and with it the band count, may have
  // changed.
  ClampCursor(s);
  return true;
}

DisplayWeighting SpectrumWeighting(const DisplaySettings& s) {
  // Codes other than 11 and 12 show flat, just as they do with RTA Weighting off.
  if (!s.rtaWeighting) return DisplayWeighting::Flat;
  if (s.weighting == 11) return DisplayWeighting::A;
  if (s.weighting == 12) return DisplayWeighting::C;
  return DisplayWeighting::Flat;
}

}  // namespace apps::rm61::window
