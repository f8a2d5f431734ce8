// The speech transmission index by the indirect method: the modulation
// transfer of each octave band 125 Hz - 8 kHz at fourteen modulation
// frequencies 0.63 - 12.5 Hz taken from an impulse response, reduced by
// background noise where band levels are given, corrected for auditory
// masking and the reception threshold where the speech level is given, and
// weighted into the male and female STI.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace measure {

constexpr int kStiOctaves = 7;        // 125 Hz .. 8 kHz, lowest first
constexpr int kStiModulations = 14;   // 0.63 .. 12.5 Hz in third octaves

double StiOctaveHz(int band);
double StiModulationFrequencyHz(int index);

// Transmission index of a modulation transfer m: the apparent
// signal-to-noise ratio 10 log(m / (1 - m)) limited to +-15 dB, mapped
// onto 0 .. 1.
double StiTransmissionIndex(double m);
// The STI of seven modulation transfer indices (lowest band first):
// sum alpha_k MTI_k - sum beta_k sqrt(MTI_k MTI_k+1), male or female weights.
double StiFromMti(const double mti[kStiOctaves], bool female);
// Factor of the auditory masking of band k by band k-1, by the level of
// band k-1 (dB SPL): 0 at 45 dB and below, 10^(-4) above it ... 0.1 above 95 dB.
double StiMaskingFactor(double maskerLevelDb);
// Reception threshold of band k, dB SPL (46 dB at 125 Hz ... 12 dB at 8 kHz).
double StiReceptionThresholdDb(int band);

struct IndirectStiOptions {
  // Speech level per octave at the listener, dB SPL; with it, the masking
  // and reception-threshold corrections are applied.
  bool hasSpeechLevels = false;
  double speechDb[kStiOctaves] = {};
  // Background noise per octave, dB SPL (needs the speech levels).
  bool hasNoiseLevels = false;
  double noiseDb[kStiOctaves] = {};
};

// Speech levels per octave of the standard male spectrum at an overall
// level (dB SPL, the seven octaves together).
void SpeechSpectrum(double overallDb, double speechDb[kStiOctaves]);

struct IndirectStiResult {
  bool ok = false;
  std::string error;
  double m[kStiOctaves][kStiModulations] = {};  // after every correction
  double mti[kStiOctaves] = {};
  double stiMale = 0.0;
  double stiFemale = 0.0;
};

// From an impulse response at rateHz; its own noise floor (found per band
// by Lundeby's iteration) is cut off and subtracted before the transfer is
// computed.
IndirectStiResult IndirectSti(const std::vector<double>& ir, double rateHz, const IndirectStiOptions& options = {});

// The corrections on raw band transfers m (room only): noise, then masking
// and reception threshold, then the indices and both STIs.
void FinishSti(IndirectStiResult& result, const IndirectStiOptions& options);

}  // namespace measure
