// The STIPA test signal of IEC 60268-16 at 64000 samples/s: seven
// intensity-modulated octave-band noise carriers, optionally degraded by
// per-band noise at a set signal-to-noise ratio and by reverberation of a
// set time, so that the true modulation transfer is known.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace measure {

// Bands b = 0..6 are the octaves 125 Hz up to 8 kHz.
constexpr int kStipaBands = 7;
// Modulation depth of each band's intensity at each of its two frequencies.
constexpr double kStipaDepth = 0.55;

// Centre of band b = 0..6, Hz.
double StipaBandCentreHz(int band);
// Modulation frequency of band b = 0..6 at j = 0 (low) or 1 (high), Hz.
double StipaModulationHz(int band, int j);
// Level of band b relative to the others, dB (the male speech spectrum:
// flat up to 250 Hz, then falling 6 dB per octave from 500 Hz).
double StipaBandLevelDb(int band);

// Modulation transfer of noise of equal spectrum at snrDb below the signal:
// 1 / (1 + 10^(-snrDb / 10)).
double NoiseModulationTransfer(double snrDb);
// Modulation transfer of exponentially decaying (diffuse) reverberation of
// reverbTimeS at modulation frequency frequencyHz:
// 1 / sqrt(1 + (2 pi F T / 13.8)^2).
double ReverbModulationTransfer(double frequencyHz, double reverbTimeS);

struct StipaOptions {
  // RMS of the undegraded signal, dB re 1.0 (full-scale sine: -3 dB).
  double levelDb = -20.0;
  // Noise added in every band, this many dB below the band's signal;
  // infinity adds none.
  double snrDb = std::numeric_limits<double>::infinity();
  // Reverberation time, seconds; 0 for none (range 0 .. 20).
  double reverbTimeS = 0.0;
  // Seed of the carriers' random phases.
  uint32_t seed = 1;
  // false: half-octave pink noise carriers (the standard signal). true:
  // the same bands filled with random-phase sine lines every 31.25 Hz (the
  // added noise's lines half-way between), whose intensity holds no
  // component below 15.6 Hz: the carriers' own fluctuation then adds
  // nothing at the modulation frequencies, for checking an analyser
  // against the true modulation transfer.
  bool lineCarriers = false;
};

// Streams the test signal; the carriers repeat every 2^20 samples (16.4 s),
// longer than a test, so that a test sees each stretch of carrier once.
// Reverberation acts on each band's intensity envelope as a decay of
// 60 dB in reverbTimeS would in steady state (a phase lag and the depth of
// ReverbModulationTransfer at each modulation frequency).
class StipaGenerator {
 public:
  static constexpr int kSampleRateHz = 64000;
  static constexpr int kCarrierSamples = 1 << 20;

  explicit StipaGenerator(const StipaOptions& options = StipaOptions{});

  // Writes the next count mono samples.
  void Generate(float* out, int64_t count);
  // Starts again at time 0.
  void Reset() { position_ = 0; }
  // True modulation index (1 for an undisturbed channel) of band b at j.
  double TrueModulation(int band, int j) const;
  const StipaOptions& Options() const { return options_; }

 private:
  StipaOptions options_;
  int64_t position_ = 0;
  std::vector<float> carrier_;  // kStipaBands tables of kCarrierSamples, unit RMS
  std::vector<float> noise_;    // the same for the added noise (empty without)
  double amplitude_[kStipaBands] = {};
  double noiseAmplitude_[kStipaBands] = {};
  double depth_[kStipaBands][2] = {};
  double lagRad_[kStipaBands][2] = {};
};

}  // namespace measure
