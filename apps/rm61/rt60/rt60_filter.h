// The band filters of the reverberation-time measurement: sixth-order
// Butterworth band-passes from a third-order Butterworth low-pass prototype,
// run at 64 kHz above 500 Hz and at 4 kHz (decimated by 16 behind a 1 kHz
// low-pass) at and below 500 Hz.
#pragma once

#include <array>
#include <cstddef>

namespace apps::rm61 {

// One second-order section, b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2,
// run in transposed direct form II with double state.
struct Rt60Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0;
  double a1 = 0.0, a2 = 0.0;
  double s1 = 0.0, s2 = 0.0;
  void Reset() { s1 = s2 = 0.0; }
  double Step(double x) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

// Sixth-order band-pass as three sections; gain 1 at the band centre.
// lowHz < highHz < rateHz / 2.
std::array<Rt60Biquad, 3> DesignRt60BandPass(double lowHz, double highHz, double rateHz);
// Third-order low-pass (a second-order and a first-order section, the
// latter with b2 = a2 = 0); gain 1 at 0 Hz. cutoffHz < rateHz / 2.
std::array<Rt60Biquad, 2> DesignRt60LowPass(double cutoffHz, double rateHz);

// Magnitude of a cascade at frequencyHz.
double Rt60CascadeMagnitude(const Rt60Biquad* sections, size_t count, double frequencyHz,
                            double rateHz);

// The band filter of one band.
class Rt60BandFilter {
 public:
  static constexpr double kRateHz = 64000.0;
  static constexpr double kDecimatedRateHz = 4000.0;
  static constexpr int kDecimation = 16;
  static constexpr double kLowPassHz = 1000.0;
  static constexpr double kSplitHz = 500.0;  // bands at or below run at 4 kHz

  // frequencyHz: the band's nominal frequency (20 .. 20000 Hz);
  // bandwidthOctaves: 1 or 1/3. Edges at frequencyHz * 2^(+-bandwidth/2).
  Rt60BandFilter(double frequencyHz, double bandwidthOctaves);

  bool Decimated() const { return decimated_; }
  // Filters x[0..count) in place (64 kHz samples) and leaves the band's
  // signal there. Allocates nothing.
  void Process(float* x, size_t count);
  // Response of the whole path to a steady sine at frequencyHz (the
  // decimated path as its band-pass, ignoring the images the low-passes
  // leave).
  double Magnitude(double frequencyHz) const;

 private:
  bool decimated_ = false;
  std::array<Rt60Biquad, 3> bandPass_{};
  std::array<Rt60Biquad, 2> lowPass_{};
};

}  // namespace apps::rm61
