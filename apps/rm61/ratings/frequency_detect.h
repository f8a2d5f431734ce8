// Frequency detection of the analyser's RTA screen: the dominant high tone
// of the raw signal, from a Hann-windowed 4096-point FFT (FFTW3), the
// highest bin far above the mean power, refined to the power centroid of
// its five bins.
#pragma once

#include <cstddef>
#include <string>

namespace apps::rm61 {

class FrequencyDetector {
 public:
  static constexpr int kSize = 4096;          // samples per FFT
  static constexpr int kFirstBin = 6;         // bins searched: 6 .. 1847
  static constexpr int kLastBin = 1847;
  static constexpr double kThreshold = 750.0;  // times the mean power of those bins
  static constexpr double kRateHz = 64000.0;   // 15.625 Hz per bin

  // Plans the FFT and sizes every buffer; Process allocates nothing.
  FrequencyDetector();
  ~FrequencyDetector();
  FrequencyDetector(const FrequencyDetector& other);
  FrequencyDetector& operator=(const FrequencyDetector& other);

  // Takes the first 4096 of count samples (full-scale floats, the analysed
  // channel of the tick); fewer change nothing. Returns true when a bin was
  // found whose centroid lies in the bins searched; otherwise the previous
  // result stays.
  bool Process(const float* samples, size_t count);
  // The detected frequency as a fractional bin, 0 when nothing is detected.
  double Bin() const { return bin_; }
  double FrequencyHz() const { return bin_ * kRateHz / kSize; }
  // Back to nothing detected: detection switched on or off, "==> RESET",
  // "Clear", a new dB scale.
  void Reset() { bin_ = 0.0; }
  // The marker's text: "%dHz", the frequency to the nearest hertz; empty
  // when nothing is detected.
  std::string MarkerText() const;

 private:
  void Plan();
  void Free();

  double* in_ = nullptr;
  void* out_ = nullptr;  // fftw_complex[kSize / 2 + 1]
  void* plan_ = nullptr;
  double window_[kSize];
  double power_[kSize / 2 + 1];
  double bin_ = 0.0;
};

}  // namespace apps::rm61
