// Spekta's STI-PA detector: octave filter bank, modulation analysis of the
// seven speech bands and the speech transmission index (STIPA method).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace apps::spekta {

// Sampling rate of the detector's input, samples per second.
constexpr int kStiSampleRateHz = 64000;
// Analysis channels: 0..6 are the STI bands 8 kHz down to 125 Hz, channel 7
// (62.5 Hz) only masks the 125 Hz band.
constexpr int kStiChannels = 8;
constexpr int kStiBands = 7;
// Modulation depth of the STIPA test signal's intensity envelope at each of
// a band's two modulation frequencies. Measured depths are divided by it, so
// that an undisturbed channel reads an index of 1.
constexpr float kStipaModulationDepth = 0.55f;
// A band whose low or high index exceeds this is not trusted (the signal is
// not the test signal, or something else modulates the band).
constexpr float kMaxValidModulationIndex = 1.3f;

// Masking factor applied to the intensity of a masking band (the next lower
// band) of intensity maskerIntensity: -10 dB at 95 dB down to -40 dB at
// 45 dB in steps, none below.
float StiMaskingFactor(float maskerIntensity);

// Centre frequency of band k = 0..7, Hz.
double StiBandCentreHz(int k);
// Modulation frequency of band k = 0..7 at j = 0 (low) or 1 (high), Hz.
double StiModulationFrequencyHz(int k, int j);

// The Hann window and its products with 5 and 25 cycles of sine and cosine,
// 8192 values each; the window analysis looks them up by the top 13 bits of
// a 32-bit phase.
class RxTables {
 public:
  static constexpr int kLength = 8192;
  RxTables();

  std::vector<float> window;  // w(i) = sin^2(pi i / 8192)
  std::vector<float> sin5;    // w(i) sin(10 pi i / 8192)
  std::vector<float> cos5;    // w(i) cos(10 pi i / 8192)
  std::vector<float> sin25;   // w(i) sin(50 pi i / 8192)
  std::vector<float> cos25;   // w(i) cos(50 pi i / 8192)
  // Two cycles either side of each modulation frequency (3 and 7, 23 and
  // 27 cycles), where the Hann window passes nothing of the modulation
  // itself: the envelope's own fluctuation there is the noise under the
  // modulation frequencies.
  std::vector<float> sin3, cos3, sin7, cos7;
  std::vector<float> sin23, cos23, sin27, cos27;
  double windowSum = 0.0;      // sum of w(i)
  double halfWindowSum = 0.0;  // half of it
};

// Running sums of one channel's windows and its totals over a test.
struct BandAccumulator {
  // Indices of the window's components: the modulation frequencies (5 and
  // 25 cycles) and the noise bins beside them (3, 7, 23, 27 cycles).
  enum Component { kLow, kHigh, kBelowLow, kAboveLow, kBelowHigh, kAboveHigh, kComponents };
  struct Window {
    double intensity = 0.0;
    double sin[kComponents] = {};
    double cos[kComponents] = {};
  };
  double windowCount = 0.0;     // completed windows
  double intensityTotal = 0.0;  // sum of window intensities
  double lowMagnitudeTotal = 0.0;   // sum of |5-cycle component| over windows
  double highMagnitudeTotal = 0.0;  // sum of |25-cycle component| over windows
  // Sums over windows of each window's power at the low and high modulation
  // frequency less the mean power of the two components beside it.
  double lowPowerTotal = 0.0;
  double highPowerTotal = 0.0;
  // The components summed in phase over all windows: window B starts half
  // a window (an odd number of half cycles) after window A, so its
  // components enter with the opposite sign. The sums are the components
  // of the whole test under the overlapped windows' flat-topped sum.
  double sinTotal[kComponents] = {};
  double cosTotal[kComponents] = {};
  Window a;
  Window b;
  int32_t bStarted = 0;  // window B has started cleanly (its first part is dropped)
  double rtaIntensity = 0.0;  // smoothed intensity for the real-time analyser
};

// One channel's sample store: a ring of 16-bit samples with a guard zone that
// mirrors its start (so that filters read past the end without wrapping),
// two readers (decimator, band detector), the half-band decimator's
// coefficients and the channel's window clock.
class CBufShort {
 public:
  static constexpr int kRingSamples = 1024;
  static constexpr int kGuardSamples = 256;
  static constexpr int kMaxWrite = 512;
  static constexpr int kDecimatorTaps = 20;  // c0 and the odd taps c1..c37

  CBufShort();

  void Configure(const RxTables* tables, int32_t phaseIncrement);
  void Reset();
  // Stores up to 512 samples; returns how many were stored. A reader that
  // would hold more than the ring loses its oldest samples.
  int Write(const int16_t* samples, int count);
  // Halves the rate into out (reader 0): at most limit input samples and 512
  // outputs; returns the number of outputs.
  int Decimate(int16_t* out, int limit);

  int Available(int reader) const { return available_[reader]; }
  const int16_t* ReadPointer(int reader) const { return ring_.data() + readPos_[reader]; }
  void Advance(int reader, int count);

  uint32_t phase = 0;
  int32_t phaseIncrement = 0;
  const float* window = nullptr;
  // Hann-windowed sine and cosine of each BandAccumulator component.
  const float* sinTable[6] = {};
  const float* cosTable[6] = {};
  int tableLength = 0;

 private:
  std::vector<int16_t> ring_;  // ring followed by the guard zone
  int writePos_ = 0;
  int readPos_[2] = {0, 0};
  int available_[2] = {0, 0};
  std::array<int16_t, kDecimatorTaps> coef_{};
  float gain_ = 0.0f;
};

// The detector. Not thread-safe: the owner serialises every call.
class StiDetect {
 public:
  StiDetect();
  StiDetect(const StiDetect& other);
  StiDetect& operator=(const StiDetect& other);

  // Starts a new test: clears every store, window and result.
  void Reset();
  // Feeds count 16-bit samples at 64000 samples per second; returns the
  // count left over (0: everything is consumed).
  int Process(const int16_t* samples, int count);
  // STI from everything accumulated since Reset; voice 0 male, 1 female.
  // May be called at any time for a running value.
  float ComputeSti(int voice);

  // Level of band k = 0..6 (k = 7: the 62.5 Hz masker), dB; 0 when its
  // intensity is not positive. Valid after ComputeSti.
  float GetBandLevel(int k) const;
  // Level of the sum of bands 0..6, dB; 0 when not positive.
  float GetTotalLevel() const;
  // Corrected modulation index of band k = 0..6 at j = 0 (low) or 1 (high).
  float GetModulationIndex(int k, int j) const;
  // Raw (uncorrected) modulation index of band k = 0..6 at j = 0 or 1.
  float GetRawModulationIndex(int k, int j) const;
  // Modulation transfer index of band k = 0..6, 0..1.
  float GetMti(int k) const;
  // A band is valid unless one of its indices exceeds 1.3.
  bool IsBandValid(int k) const;
  // Completed analysis windows of channel k = 0..7 since Reset.
  int GetWindowCount(int k) const;
  // Real-time analyser level of band k = 0..6 for voice 0 or 1, dB (the
  // caller adds 49.6 dB); 0 when there is no signal yet.
  float GetRtaBandLevel(int k, int voice) const;
  // Calibration: factor = 10^(levelDb / 10).
  void SetCalibration(float levelDb);
  float GetCalibrationFactor() const { return calibration_; }
  // Auditory masking and the reception threshold depend on the true sound
  // level; without a known calibration they are left out (off: every band
  // counts as loud enough and unmasked). On by default.
  void SetLevelCorrections(bool on) { levelCorrections_ = on; }
  bool LevelCorrections() const { return levelCorrections_; }

  // How the modulation index is estimated from the windows.
  enum class Estimate {
    // Mean over windows of each window's magnitude (earlier versions):
    // the envelope's own fluctuation adds to every window's magnitude, so
    // small indices read high.
    kPerWindow,
    // Mean over windows of each window's power less the power beside the
    // modulation frequency in the same window.
    kPerWindowLessNoise,
    // Components summed in phase over the whole test.
    kWholeTest,
    // kWholeTest less the power of the envelope's fluctuation measured
    // beside each modulation frequency (the default). A test whose stream
    // lost samples (NoteDiscontinuity) is read by kPerWindowLessNoise.
    kWholeTestLessNoise,
  };
  void SetEstimate(Estimate estimate) { estimate_ = estimate; }
  Estimate GetEstimate() const { return estimate_; }
  // The stream lost samples since Reset: the modulation's phase jumps
  // there, and sums in phase across the jump would cancel, so this test's
  // indices are read window by window. Reset clears it.
  void NoteDiscontinuity() { discontinuous_ = true; }
  bool Discontinuous() const { return discontinuous_; }

 private:
  void DetectBand(int k);
  // Magnitude of the modulation component j (0 low, 1 high) of a channel,
  // in the units of its intensity total, by the chosen estimate.
  double ModulationMagnitude(const BandAccumulator& acc, int j) const;

  RxTables tables_;
  std::array<int16_t, 144> bandCoef_{};  // 72 (real, imaginary) pairs
  float bandNormaliser_ = 0.0f;
  float alpha_[8][2] = {};
  float beta_[7][2] = {};
  float receptionThreshold_[kStiBands] = {};
  float bandIntensity_[kStiChannels] = {};
  float intensityFactor_[kStiChannels] = {};
  float totalIntensity_ = 0.0f;
  float calibration_ = 1.0e9f;
  bool levelCorrections_ = true;
  Estimate estimate_ = Estimate::kWholeTestLessNoise;
  bool discontinuous_ = false;
  float rawIndex_[kStiBands][2] = {};
  float correctedIndex_[kStiBands][2] = {};
  float snrDb_[kStiBands][2] = {};
  float transmissionIndex_[kStiBands][2] = {};
  float mti_[kStiBands] = {};
  float rtaOffsetDb_[2][kStiBands] = {};
  std::array<CBufShort, kStiChannels> buffers_;
  std::array<BandAccumulator, kStiChannels> accumulators_;
  std::array<int16_t, CBufShort::kMaxWrite> scratch_{};
};

}  // namespace apps::spekta
