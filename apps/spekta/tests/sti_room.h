// The STIPA test signal in a room of known reverberation time and noise,
// made two ways: the room's modulation transfer imposed directly on the
// signal's envelopes, or the signal convolved with an exponentially
// decaying noise response; and the detector's STI of it against the
// formula's.
#pragma once

#include <cstdint>
#include <vector>

#include "apps/spekta/stidetect.h"
#include "apps/spekta/tests/sti_reference.h"

namespace apps::spekta::testing {

enum class Imposition { kDirect, kConvolved };

// The signals of one seed (one set of noise carriers, one room response
// per reverberation time), each seconds long at the level of the cases
// (kCaseLevelDb).
class RoomSignals {
 public:
  RoomSignals(unsigned seed, double seconds);

  // The test's 16-bit samples for reverberation time reverbTimeS (> 0)
  // and noise snrDb below the signal in every band (infinity: none).
  std::vector<int16_t> Samples(Imposition imposition, double reverbTimeS, double snrDb) const;
  // The true modulation index of the convolved signal in each band
  // (detector order) at j = 0, 1: the modulation transfer of the intensity
  // of this seed's room response seen through the band's carrier, with
  // the noise at the band's level after the room. It scatters about the
  // formula's (RoomModulation) from seed to seed, as rooms of one
  // reverberation time do.
  void ResponseModulation(double reverbTimeS, double snrDb, double trueM[7][2]) const;

 private:
  unsigned seed_;
  int64_t testSamples_;
  int64_t leadSamples_;        // before the test: the longest room response
  std::vector<float> clean_;   // the undegraded signal, lead and test
  std::vector<float> noise_;   // the generator's noise at 0 dB SNR, lead and test
};

// The room's true modulation index of band k (detector order, 8 kHz first)
// at j = 0 (low) or 1 (high): 1 / sqrt(1 + (2 pi F T / 13.8)^2) times
// 1 / (1 + 10^(-SNR / 10)).
double RoomModulation(int k, int j, double reverbTimeS, double snrDb);

constexpr int kEstimates = 4;  // StiDetect::Estimate's values, in order

struct RoomMeasurement {
  double formulaSti[2] = {};               // male, female, at the measured levels
  double responseSti[2] = {};              // the same from the room response's own m
  double sti[kEstimates][2] = {};          // per estimate, male and female
  double rawM[kEstimates][7][2] = {};      // uncorrected indices per estimate
  double trueM[7][2] = {};      // the formula's
  double responseM[7][2] = {};  // the response's (the formula's for direct imposition)
  double levelDb[8] = {};
};

// Runs samples through a fresh detector (calibration kCaseCalibrationDb,
// blocks of 6400) and reads the STI by every estimate; responseM, when
// given, is the room response's own modulation transfer.
RoomMeasurement MeasureRoom(const std::vector<int16_t>& samples, double reverbTimeS, double snrDb,
                            const double responseM[7][2] = nullptr);

}  // namespace apps::spekta::testing
