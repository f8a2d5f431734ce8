// Impulse responses from exponential sine sweeps: the sweep itself (with
// whole cycles between harmonics, so that the k-th harmonic of the sweep is
// the sweep advanced by L ln k), its regularised inverse filter, the
// deconvolution of recorded sweeps into transfer functions and impulse
// responses, the separation of the harmonic distortion responses, and the
// fit of a reference channel's phase that finds the delay and the drift
// between the clock that played the sweep and the clock that recorded it.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "measure/fft.h"

namespace measure {

struct SweepOptions {
  double startHz = 20.0;    // 1 Hz .. endHz / 2
  double endHz = 20000.0;   // up to 0.45 times the lowest rate it is rendered at
  double lengthS = 10.0;    // 0.1 .. 120 s; the sweep made is within ln(end/start) / (2 start) of it
  // Raised-cosine fades at the ends, in octaves of the sweep.
  double fadeInOctaves = 1.0 / 3.0;
  double fadeOutOctaves = 1.0 / 12.0;
};

// Returns an empty text when the options can be made into a sweep played
// and recorded at these rates, else the reason.
std::string CheckSweepOptions(const SweepOptions& options, double lowestRateHz);

// x(t) = sin(2 pi f1 L e^(t/L)), 0 <= t <= T, L = T / ln(f2 / f1) with
// f1 L a whole number; the instantaneous frequency is f1 e^(t/L).
class ExpSweep {
 public:
  explicit ExpSweep(const SweepOptions& options);

  double StartHz() const { return startHz_; }
  double EndHz() const { return endHz_; }
  double LengthS() const { return lengthS_; }
  // L, seconds per e-fold of frequency.
  double RateS() const { return rateS_; }
  // How far ahead of the linear response the k-th harmonic's response lies.
  double HarmonicAdvanceS(int k) const;
  // Time at which the sweep passes frequencyHz.
  double TimeAtHz(double frequencyHz) const;

  // The sweep at time t seconds (amplitude 1, 0 outside the sweep).
  double At(double t) const;
  // out[n] = At(timeScale (n / rateHz - offsetS)), n = 0 .. count-1: the
  // sweep as heard from a player started offsetS into the buffer whose
  // clock runs timeScale times as fast as the buffer's.
  void Render(double rateHz, double offsetS, double timeScale, double* out, size_t count) const;

 private:
  SweepOptions options_;
  double startHz_, endHz_, rateS_, lengthS_, fadeInS_, fadeOutS_;
};

// Deconvolves recorded segments that each hold one sweep and the silence
// after it. The transform is at least as long as a segment; the inverse
// filter is conj(X) / (|X|^2 + b max|X|^2) over the sweep's range, tapered
// to zero over an octave below its start and a sixth of an octave above its
// end, so that the responses are limited to the range the sweep measured.
class SweepDeconvolver {
 public:
  // segmentFrames: frames recorded per sweep (the sweep and its tail).
  SweepDeconvolver(const ExpSweep& sweep, double rateHz, size_t segmentFrames);

  size_t Size() const { return fft_.Size(); }
  size_t Bins() const { return fft_.Bins(); }
  double RateHz() const { return rateHz_; }
  size_t SegmentFrames() const { return segmentFrames_; }

  // The reference that the following segments are deconvolved with: the
  // sweep starting offsetS after a segment's first frame, played by a clock
  // timeScale times as fast as the recording's.
  void SetReference(double offsetS, double timeScale);
  // Adds the transfer function of one segment (count <= SegmentFrames()
  // frames, every stride-th float) to h, which must hold Bins() values.
  void Accumulate(const float* x, size_t stride, size_t count, std::vector<std::complex<double>>& h);
  // The circular impulse response (Size() values) of transfer function h,
  // moved earlier by advanceS (fractional delays are exact).
  void ImpulseResponse(const std::vector<std::complex<double>>& h, double advanceS, std::vector<double>& ir);

 private:
  const ExpSweep& sweep_;
  double rateHz_;
  size_t segmentFrames_;
  RealFft fft_;
  std::vector<std::complex<double>> inverse_;  // Bins()
  std::vector<double> taper_;                  // Bins(), 0..1
};

// Delay and clock drift read from the phase of a reference channel's
// transfer function (the electrical loopback): phase = a - w tau0 +
// c w ln(w / w1) by weighted least squares over lowHz .. highHz, where a
// playing clock fast by e (ppm 1e6 e) makes c = e L.
struct ReferenceFit {
  bool ok = false;
  double delayS = 0.0;      // of the reference at the sweep's start frequency
  double driftPpm = 0.0;    // positive: the playing clock runs fast
  double residualRad = 0.0; // RMS of the phase about the fit
};
ReferenceFit FitReference(const std::vector<std::complex<double>>& h, size_t fftSize, double rateHz,
                          const ExpSweep& sweep, double lowHz, double highHz);

// The harmonic distortion of the path at one excitation frequency.
struct HarmonicPoint {
  double frequencyHz = 0.0;       // of the excitation
  double fundamentalDb = 0.0;     // |H1| (dB re 1), in a third of an octave around it
  double harmonicDb[4] = {};      // H2..H5, dB re the fundamental (NaN beyond the sweep's range)
  double thdPercent = 0.0;        // sqrt(sum |Hk|^2) / |H1| over the harmonics in range
};

struct HarmonicAnalysis {
  std::vector<HarmonicPoint> points;  // third-octave frequencies from the start to half the end
  // Responses of the harmonics 1..5 (index k-1), each starting at its own time
  // zero (the linear one includes its tail, windowed to the room left before
  // the second harmonic's).
  std::vector<std::vector<double>> responses;
};

// Separates the harmonic responses from a circular impulse response of a
// sweep deconvolution (at rateHz) and evaluates them per third octave.
HarmonicAnalysis SeparateHarmonics(const std::vector<double>& circularIr, double rateHz, const ExpSweep& sweep,
                                   int harmonics = 5);

}  // namespace measure
