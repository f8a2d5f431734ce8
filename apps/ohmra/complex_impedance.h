// The impedance from the cross-spectrum of the two channels (magnitude and
// phase, H = S12 / S11 averaged over windowed segments), and the
// Thiele/Small parameters of a loudspeaker fitted to it. A companion to
// the band analyzer for loads that are not resistive, where a ratio of
// band powers cannot tell the phase.
#pragma once

#include <complex>
#include <vector>

#include "apps/ohmra/impedance.h"

namespace apps::ohmra {

struct ThieleSmall {
  double re = 0;   // DC resistance, ohms
  double fs = 0;   // resonance, Hz
  double qms = 0;
  double qes = 0;
  double qts = 0;
  double res = 0;  // motional resistance at resonance, ohms
};

class CrossSpectrum {
 public:
  static constexpr int kSegment = 65536;  // 0.98 Hz bins at 64000 Hz

  CrossSpectrum();
  ~CrossSpectrum();
  CrossSpectrum(const CrossSpectrum&) = delete;
  CrossSpectrum& operator=(const CrossSpectrum&) = delete;

  // Frames of channel 1 (the source) and channel 2 (the load).
  void Add(const float* channel1, const float* channel2, int frames);
  int Segments() const { return segments_; }

  // Z at bin b (b * 64000 / kSegment Hz) behind the reference resistance.
  std::complex<double> BinImpedance(int bin, double reference) const;
  // Per display band: the cross-spectra summed over the bins of the band
  // (±1/24 octave round its nominal frequency, at least the nearest bin).
  void BandImpedance(double reference, std::vector<std::complex<double>>& bands) const;
  // Fits Re, fs, Qms, Qes, Qts to the real part of Z between fLow and
  // fHigh; false when no resonance peak stands out there.
  bool FitThieleSmall(double reference, double fLow, double fHigh, ThieleSmall& ts) const;

 private:
  void Segment();

  std::vector<double> window_;
  std::vector<float> pending1_, pending2_;
  int fill_ = 0;
  int segments_ = 0;
  std::vector<double> s11_;
  std::vector<std::complex<double>> s12_;
  void* plan_ = nullptr;
  double* in_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace apps::ohmra
