// Room-acoustic analysis of an impulse response: band filtering, the noise
// floor found by Lundeby's iteration, ISO 3382-1 decay times and energy
// ratios per band (a band is refused, with its reason, where the decay
// does not rise far enough above its noise), the arrival and polarity of
// the direct sound, and the frequency response with fractional-octave
// smoothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "measure/bands.h"

namespace measure {

// Filters one impulse response into bands: one transform of the response,
// then per band the product with the band's zero-phase magnitude
// (BandMagnitude) and one inverse transform. Zero phase keeps each band's
// energy where the broadband energy is (no filter delay in C50 or Ts).
class BandFilterBank {
 public:
  BandFilterBank(const double* ir, size_t count, double rateHz);
  ~BandFilterBank();
  BandFilterBank(const BandFilterBank&) = delete;
  BandFilterBank& operator=(const BandFilterBank&) = delete;
  // The response in band (count values).
  void Filter(const Band& band, std::vector<double>& out);

 private:
  struct Impl;
  Impl* impl_;
};

// Lundeby's iteration on the squared band response e[0..count), which starts
// at the response's onset: the background noise (mean energy per sample),
// the crosspoint where the late decay meets it, and the late decay's line.
struct NoiseFloor {
  bool ok = false;          // false: no decay found
  double noise = 0.0;       // mean energy per sample of the background
  size_t cross = 0;         // samples after the start
  double slopeDbPerS = 0.0; // of the late decay
  double interceptDb = 0.0; // the late decay's line at the start, dB of energy per sample
  double peakDb = 0.0;      // the largest 10 ms mean, dB of energy per sample
  int iterations = 0;
};
NoiseFloor FindNoiseFloor(const double* energy, size_t count, double rateHz);

struct DecayBand {
  Band band;
  // NaN where not available; note says why.
  double edtS, t20S, t30S;
  double rEdt, r20, r30;    // correlation of the fits (-1 for a straight decay)
  double c50Db, c80Db, d50, tsMs;
  double rangeDb = 0.0;     // the late decay's line at the onset (at most the peak) above the noise
  double crossS = 0.0;      // crosspoint after the onset
  std::string note;         // reasons for refused figures, "; " between them
};

struct RoomAnalysis {
  size_t onset = 0;  // first sample within 20 dB of the broadband peak energy
  std::vector<DecayBand> bands;
};

// Decay ranges a figure needs (the bottom of its evaluation range 10 dB
// above the noise): EDT 20 dB, T20 35 dB, T30 45 dB.
constexpr double kEdtRangeDb = 20.0;
constexpr double kT20RangeDb = 35.0;
constexpr double kT30RangeDb = 45.0;

RoomAnalysis AnalyzeRoom(const std::vector<double>& ir, double rateHz, BandResolution resolution,
                         double lowHz = 63.0, double highHz = 8000.0);

// How far before the onset a band's energy is taken from: the zero-phase
// band filter spreads a click over about 2 / bandwidth either side of it.
size_t BandLead(const Band& band, double rateHz);

// The index of the first sample whose energy is within 20 dB of the peak.
size_t FindOnset(const std::vector<double>& ir);

// The direct sound: the largest peak within 1 ms of the onset, its time
// found to a small fraction of a sample by band-limited interpolation.
struct DirectSound {
  bool found = false;
  double arrivalS = 0.0;  // from the first sample of the response
  double value = 0.0;     // signed peak: negative for an inverted path
};
DirectSound FindDirectSound(const std::vector<double>& ir, double rateHz);

struct ResponsePoint {
  double frequencyHz = 0.0;
  double magnitudeDb = 0.0;   // dB re 1
  double phaseDeg = 0.0;      // about the time zero, -180 .. 180
  double groupDelayMs = 0.0;  // about the time zero
};
// Points spaced 1/48 octave from lowHz to highHz; smoothing over 1/fraction
// of an octave (fraction 1, 2, 3, 6, 12, 24, 48; 0 for none): power mean
// for the magnitude, complex mean for phase and group delay.
std::vector<ResponsePoint> FrequencyResponse(const std::vector<double>& ir, double rateHz, double timeZeroS,
                                             int fraction, double lowHz, double highHz);

}  // namespace measure
