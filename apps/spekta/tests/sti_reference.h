// The STI of IEC 60268-16 computed from true modulation transfer values and
// measured band levels, and degraded STIPA test signals run through the
// detector: the yardstick of the detector's accuracy.
#pragma once

#include <string>
#include <vector>

namespace apps::spekta::testing {

// A test signal with a known modulation transfer.
struct StiCase {
  std::string name;
  double snrDb;        // per-band noise; infinity for none
  double reverbTimeS;  // 0 for none
};

// From very good (about 0.9) down to bad (about 0.2).
const std::vector<StiCase>& StiCases();

// Bands in the detector's order: k = 0 is 8 kHz, k = 6 is 125 Hz.
struct StiReference {
  double sti = 0.0;
  double mti[7] = {};
  double correctedM[7][2] = {};
};

// The formula chain: each true index is reduced by the band's level against
// the masking of the band below it and the reception threshold, turned into
// an apparent signal-to-noise ratio clipped to +-15 dB, a transmission index
// and the band's MTI, then weighted by the voice's alpha and beta factors.
// levelDb holds channels 0..7 (7: the 62.5 Hz masker of the 125 Hz band).
StiReference ReferenceSti(const double trueM[7][2], const double levelDb[8], int voice);

struct StiMeasurement {
  double trueM[7][2] = {};
  double rawM[7][2] = {};        // measured before the level corrections
  double correctedM[7][2] = {};  // measured after them
  double levelDb[8] = {};
  double sti[2] = {};  // male, female
  StiReference reference[2];
};

// Test signal level (dB re full scale RMS 1.0) and detector calibration
// used for the cases: bands between about 60 and 80 dB.
constexpr double kCaseLevelDb = -20.0;
constexpr double kCaseCalibrationDb = 68.0;

// Generates seconds of the case's signal, feeds it to a fresh detector in
// blocks of 6400 samples and collects its results with the reference.
StiMeasurement MeasureCase(const StiCase& c, double seconds, bool lineCarriers,
                           unsigned seed = 1);

// tests consecutive tests of seconds each from one stream of the signal
// (a fresh detector for each), as a meter averaging tests measures them.
std::vector<StiMeasurement> MeasureCaseTests(const StiCase& c, double seconds, int tests,
                                             bool lineCarriers, unsigned seed);

}  // namespace apps::spekta::testing
