// The two-channel band analyzer of the impedance meter: 144 bands of 1/12
// octave from 108 complex kernels on four decimation levels per channel,
// each band's power smoothed for the display.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace apps::ohmra {

constexpr int kBands = 144;
constexpr int kKernels = 108;
constexpr int kSampleRateHz = 64000;
constexpr int kStepSamples = 640;  // samples per channel of one analyzer step

// One analysis kernel: taps at offsets -(N-1) .. N-1, centre weight 1, and
// per offset r the pair (w_r cos(wr), w_r sin(wr)).
struct BandKernel {
  int n = 0;        // half-length
  int hop = 1;      // samples between frames
  double w = 0.5;   // sum of the real weights (normalisation)
  double centreHz = 0.0;  // centre frequency at the full rate
  std::vector<float> cosWeight;  // index r = 1..N-1 (index 0 unused)
  std::vector<float> sinWeight;
};

// Designs the 108 kernels, kernel 0 highest.
std::vector<BandKernel> DesignKernels();

// A sample ring with a guard area behind its end, so that every read of up
// to kGuard samples from any cursor is contiguous; one cursor per kernel
// plus the decimator's, each with its count of samples available.
class BandRing {
 public:
  static constexpr int kCapacity = 16384;
  static constexpr int kGuard = 8192;
  static constexpr int kCursors = kKernels + 1;
  static constexpr int kDecimatorCursor = kKernels;
  static constexpr int kMaxDecimate = 320;
  static constexpr int kDecimatorTaps = 19;  // odd coefficients c1 .. c37
  static constexpr int kDecimatorSpan = 75;

  BandRing();
  // Marks cursor i as read (only used cursors limit the ring).
  void UseCursor(int i) { used_[i] = true; }
  void Push(const float* x, int n);
  int Available(int i) const { return available_[i]; }
  const float* Read(int i) const { return data_.data() + pos_[i]; }
  void Consume(int i, int n);
  // Half-band decimation of the decimator cursor into next: at most
  // kMaxDecimate outputs, as many as are complete. Returns the count.
  int DecimateInto(BandRing& next);
  // Samples lost because a cursor fell a whole ring behind.
  int64_t Overruns() const { return overruns_; }

 private:
  std::vector<float> data_;
  int write_ = 0;
  std::array<int, kCursors> pos_{};
  std::array<int, kCursors> available_{};
  std::array<bool, kCursors> used_{};
  std::array<float, kDecimatorTaps> coeff_{};
  float norm_ = 1.0f;
  std::array<float, kMaxDecimate> scratch_{};
  int64_t overruns_ = 0;
};

// Band powers of both channels. Not thread-safe: its owner holds the
// analysis lock around Step and every read.
class ImpedanceAnalyzer {
 public:
  static constexpr int kLevels = 4;
  static constexpr float kHighSmoothing = 0.3f;

  ImpedanceAnalyzer();

  // One block of kStepSamples per channel (channel 1 the source, channel 2
  // the load). Allocates nothing.
  void Step(const float* channel1, const float* channel2, float lowSmoothing);
  // Clears every power and ring (a new measurement).
  void Reset();

  // Analyzer band order: index 0 is the highest band.
  const std::array<float, kBands>& Smoothed1() const { return smoothed1_; }
  const std::array<float, kBands>& Smoothed2() const { return smoothed2_; }
  const std::array<float, kBands>& Raw1() const { return raw1_; }
  const std::array<float, kBands>& Raw2() const { return raw2_; }
  bool Clipped() const { return clip_; }
  const std::vector<BandKernel>& Kernels() const { return kernels_; }
  // Centre frequency of display band k (0 lowest), from its kernel.
  double KernelCentreHz(int band) const;

 private:
  // Mean frame power of kernel k on ring cursor k this call; false if no
  // frame was complete.
  bool BandPower(const BandKernel& kernel, BandRing& ring, int cursor, float& power);

  std::vector<BandKernel> kernels_;
  std::array<BandRing, kLevels> rings1_;
  std::array<BandRing, kLevels> rings2_;
  std::array<float, kBands> raw2_{};
  std::array<float, kBands> raw1_{};
  std::array<float, kBands> smoothed1_{};
  std::array<float, kBands> smoothed2_{};
  bool clip_ = false;
};

}  // namespace apps::ohmra
