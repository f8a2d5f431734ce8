// Characterisation of the sound level meter against IEC 61672-1 (frequency
// weightings, time weightings, tonebursts) and of its octave bands: each
// check drives an SLM at 64000 samples per second with synthetic signals
// and compares its readings with the analytic design goals.
#pragma once

#include <string>
#include <vector>

namespace measure::slmcheck {

// Analytic A and C weightings of IEC 61672-1 (normalised to 0 dB at
// 1 kHz), dB, for frequencyHz > 0.
double AnalyticA(double frequencyHz);
double AnalyticC(double frequencyHz);

// Class 1 acceptance limits (dB, below and above the design goal) at a
// one-third-octave nominal frequency; the lower limit is -1e9 where the
// standard gives minus infinity.
struct Limits {
  double lowerDb;
  double upperDb;
};

struct WeightingRow {
  double nominalHz;
  double exactHz;      // 1000 * 10^(k/10)
  double analyticADb;  // design goal
  double analyticCDb;
  double measuredADb;  // LAeq - LZeq of a steady sine, dB
  double measuredCDb;
  Limits limits;
  bool APasses() const;
  bool CPasses() const;
};
// Steady sines at the 34 nominal frequencies 10 Hz .. 20 kHz.
std::vector<WeightingRow> MeasureFrequencyWeightings();

struct DecayRow {
  const char* weighting;  // "F", "S", "I"
  double measuredDbPerS;
  double goalDbPerS;
  Limits limits;  // lowerDb == upperDb == 0: no requirement
  bool Passes() const;
};
// Decay of the Fast, Slow and Impulse levels after a steady 4 kHz sine stops.
std::vector<DecayRow> MeasureDecayRates();

struct ToneburstRow {
  double durationMs;
  char quantity;  // 'F' (LAFmax), 'S' (LASmax), 'E' (LAE)
  double goalDb;  // relative to the steady level
  double minDb;   // measured, over burst starts across a 10 ms block
  double maxDb;
  Limits limits;
  bool Passes() const;
};
// 4 kHz tonebursts of 1000 ms down to 0.25 ms (A weighting).
std::vector<ToneburstRow> MeasureTonebursts();

struct PeakRow {
  const char* signal;  // "one cycle 8 kHz", ...
  double goalDb;       // LCpeak - LC of the steady sine
  double minDb;        // measured, over sub-sample start phases
  double maxDb;
};
// Single cycles and half cycles of sines against the steady C level.
std::vector<PeakRow> MeasureCPeaks();

// LZpk of a single-sample impulse (amplitude 0.5, in silence) minus its
// true peak level, dB.
double SingleSampleImpulsePeakDb();

// Z on broadband noise. Pink noise made in the frequency domain (lines on
// a 1/16.384 s grid, random phases, periodic), 16.4 s at -20 dB re full
// scale, read after 1 s of settling.
struct ZContentRow {
  const char* content;  // "5 Hz - 24 kHz", "20 Hz - 20 kHz and DC 20 dB down", ...
  // LZeq, LZFmax and LZpk minus those of the same noise cut to 10 Hz - 20 kHz.
  double leqDb, fastMaxDb, peakDb;
};
std::vector<ZContentRow> MeasureZContent();

struct ZPeakRow {
  const char* signal;  // "pink 20 Hz - 20 kHz, seed 3", ...
  // Against the noise's true peak (the signal evaluated 8 times as densely):
  double samplePeak48Db;  // the largest sample of a 48000 Hz recording
  double meter64Db;       // LZpk of the signal sampled at 64000 Hz
  double meter48Db;       // LZpk of the 48000 Hz recording converted to 64000 Hz
  double halfWayDb;       // the former half-way hold, on the 64000 Hz samples
};
std::vector<ZPeakRow> MeasureZPeaks();

// Precision of a long steady run, from the meter's own sums in the meter's
// types: block mean squares (float) of a steady 1 kHz sine added to the
// double run sum, short Leqs (float words) to the double dose sum, and the
// single-precision time weightings, over days of 100 blocks per second.
struct LongRunRow {
  double days;
  double leqErrorDb;       // Leq since reset minus the exact mean level
  double lavgErrorDb;      // LAVG minus the exact dose-average level
  double exposureErrorDb;  // exposure (float word) against the exact value
  double doseErrorDb;      // dose (float word) against the exact value
  double slowErrorDb;      // Slow after the run minus the steady level
  double slowStepErrorDb;  // Slow 10 s after a step of +0.1 dB, minus the new level
};
LongRunRow MeasureLongRun(double days);

struct OctaveRow {
  int stage;            // 0 (8 kHz) .. 8 (31.5 Hz)
  double midbandHz;     // exact mid-band frequency, 1000 * G^(3 - stage)
  double centreHz;      // centre of the stage's band filter
  double lowerEdgeHz;   // where the response is 3 dB below the mid-band's
  double upperEdgeHz;
  // Attenuation (dB, positive = less output than input) at the
  // normalised frequencies kOctavePoints; NaN beyond 32 kHz.
  std::vector<double> attenuationDb;
  double worstOutsideOneOctaveDb;  // least attenuation beyond G^(+-1)
  double worstOutsideTwoOctavesDb;  // least attenuation beyond G^(+-2)
  // Normalised frequencies (as "G^x") where the class 1 octave-filter
  // limits are not met; empty when the band passes.
  std::vector<std::string> outside;
};
// Exponents x of the normalised frequencies G^x reported, and the class 1
// limits on attenuation there (dB; upper 1e9: no upper limit).
extern const std::vector<double> kOctavePoints;
extern const std::vector<Limits> kOctaveLimits;
// G = 10^0.3 (base ten, the preferred mid-band series) or 2 (base two);
// sines every 1/stepsPerOctave of G (a multiple of 8).
std::vector<OctaveRow> MeasureOctaveBands(bool baseTen, int stepsPerOctave = 16);

// The whole characterisation as a Markdown document; command is the
// command line that regenerates it.
std::string Report(const std::string& command);

}  // namespace measure::slmcheck
