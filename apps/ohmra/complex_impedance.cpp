/*
 * Estimates the load impedance from the cross-spectrum of the two channels. Add collects frames
 * into 65536-sample segments that overlap by half. Each complete segment is windowed, transformed
 * with one reusable FFTW real-to-complex plan, and accumulated per bin into S11 = |X1|^2 and S12 =
 * conj(X1)·X2. BinImpedance and BandImpedance turn H = S12/S11 into Z = H·R/(1−H), and
 * FitThieleSmall fits a loudspeaker resonance to the real part of Z.
 */
#include "apps/ohmra/complex_impedance.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace apps::ohmra {
namespace {

// 32769 bins from 0 Hz to Nyquist, each 64000/65536 ≈ 0.977 Hz wide.
constexpr int kBins = CrossSpectrum::kSegment / 2 + 1;
constexpr double kBinHz = double(kSampleRateHz) / CrossSpectrum::kSegment;

}  // namespace

CrossSpectrum::CrossSpectrum()
    : window_(kSegment), pending1_(kSegment), pending2_(kSegment), s11_(kBins, 0.0), s12_(kBins) {
  // Four-term Blackman-Harris: sidelobes 92 dB down, so that the strong
  // subsonic part of the excitation does not leak into the low bands.
  for (int i = 0; i < kSegment; ++i) {
    const double t = 2.0 * M_PI * i / kSegment;
    window_[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
  }
  // The buffers come from FFTW's allocator and the plan is made once for them, so every Segment
  // reuses the same buffers; FFTW_ESTIMATE builds the plan without timing trial transforms.
  in_ = fftw_alloc_real(kSegment);
  out_ = fftw_alloc_complex(kBins);
  plan_ = fftw_plan_dft_r2c_1d(kSegment, in_, static_cast<fftw_complex*>(out_), FFTW_ESTIMATE);
}

CrossSpectrum::~CrossSpectrum() {
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(in_);
  fftw_free(out_);
}

void CrossSpectrum::Add(const float* channel1, const float* channel2, int frames) {
  for (int i = 0; i < frames; ++i) {
    pending1_[fill_] = channel1[i];
    pending2_[fill_] = channel2[i];
    // When the segment is full it is analysed, then its second half moves to the front and filling
    // resumes at 32768, so each further segment needs only 32768 new frames.
    if (++fill_ == kSegment) {
      Segment();
      // Half-overlapping segments: keep the second half.
      std::copy(pending1_.begin() + kSegment / 2, pending1_.end(), pending1_.begin());
      std::copy(pending2_.begin() + kSegment / 2, pending2_.end(), pending2_.begin());
      fill_ = kSegment / 2;
    }
  }
}

void CrossSpectrum::Segment() {
  auto* out = static_cast<fftw_complex*>(out_);
  // x1 keeps the first channel's spectrum because both transforms write into the same out_.
  std::vector<std::complex<double>> x1(kBins);
  for (int i = 0; i < kSegment; ++i) in_[i] = pending1_[i] * window_[i];
  fftw_execute(static_cast<fftw_plan>(plan_));
  for (int b = 0; b < kBins; ++b) x1[b] = {out[b][0], out[b][1]};
  for (int i = 0; i < kSegment; ++i) in_[i] = pending2_[i] * window_[i];
  fftw_execute(static_cast<fftw_plan>(plan_));
  for (int b = 0; b < kBins; ++b) {
    const std::complex<double> x2(out[b][0], out[b][1]);
    // The spectra are summed, not averaged; the ratio S12/S11 cancels the segment count.
    s11_[b] += std::norm(x1[b]);
    s12_[b] += std::conj(x1[b]) * x2;
  }
  ++segments_;
}

std::complex<double> CrossSpectrum::BinImpedance(int bin, double reference) const {
  if (s11_[bin] <= 0.0) return 0.0;
  const std::complex<double> h = s12_[bin] / s11_[bin];
  // H is the divider ratio Z/(R+Z) of load to source, solved for Z; a bin with no power gives 0.
  return h * reference / (1.0 - h);
}

void CrossSpectrum::BandImpedance(double reference, std::vector<std::complex<double>>& bands) const {
  bands.assign(kBands, 0.0);
  const double half = std::pow(2.0, 1.0 / 24.0);
  for (int k = 0; k < kBands; ++k) {
    const double f = BandFrequencyHz(k);
    // Example at f = 100 Hz: lo = ceil(97.15/0.977) = 100 and hi = floor(102.93/0.977) = 105, so
    // bins 100..105 are summed. When the band falls between two bins, the nearest bin alone is
    // used.
    int lo = static_cast<int>(std::ceil(f / half / kBinHz));
    int hi = static_cast<int>(std::floor(f * half / kBinHz));
    if (hi < lo) lo = hi = static_cast<int>(std::lround(f / kBinHz));
    // Clamping keeps out bin 0 (DC) and stays inside the spectrum.
    lo = std::clamp(lo, 1, kBins - 1);
    hi = std::clamp(hi, 1, kBins - 1);
    double p11 = 0.0;
    std::complex<double> p12 = 0.0;
    // The cross-spectra are summed before the ratio is taken, so bins with more excitation weigh
    // more; a band without power stays 0.
    for (int b = lo; b <= hi; ++b) {
      p11 += s11_[b];
      p12 += s12_[b];
    }
    if (p11 <= 0.0) continue;
    const std::complex<double> h = p12 / p11;
    bands[k] = h * reference / (1.0 - h);
  }
}

bool CrossSpectrum::FitThieleSmall(double reference, double fLow, double fHigh, ThieleSmall& ts) const {
  const int lo = std::max(1, static_cast<int>(fLow / kBinHz));
  const int hi = std::min(kBins - 1, static_cast<int>(fHigh / kBinHz));
  // At least 9 bins and one segment are needed.
  if (hi - lo < 8 || segments_ == 0) return false;
  std::vector<double> r(hi + 2, 0.0);
  // r holds Re(Z) for bins lo-1..hi+1, indexed from lo-1, so an inner peak always has both
  // neighbours for the parabola and the half-height search.
  for (int b = lo - 1; b <= hi + 1 && b < kBins; ++b) r[b - (lo - 1)] = BinImpedance(std::max(b, 1), reference).real();
  auto R = [&](int b) { return r[b - (lo - 1)]; };
  int peak = lo;
  for (int b = lo; b <= hi; ++b) {
    if (R(b) > R(peak)) peak = b;
  }
  // A maximum at either end is not a resonance peak inside the range.
  if (peak == lo || peak == hi) return false;
  // The peak between bins, from a parabola through its neighbours.
  const double a = R(peak - 1), m = R(peak), c = R(peak + 1);
  const double denom = a - 2 * m + c;
  // Example: neighbours 8, 10 and 9 give denom -3 and shift +0.167 bins toward the higher
  // neighbour, and rmax 10.042.
  const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
  const double fs = (peak + std::clamp(shift, -0.5, 0.5)) * kBinHz;
  const double rmax = m - 0.25 * (a - c) * shift;
  // Re(Z) = Re + Res / (1 + Qms^2 x^2), x = f/fs - fs/f; Le adds only to
  // the imaginary part. Alternate: Qms from the half-height width, Re from
  // the residual far from the peak.
  double re = std::min(R(lo), R(hi));
  double qms = 1.0;
  for (int iter = 0; iter < 20; ++iter) {
    const double res = rmax - re;
    if (res <= 0.0) return false;
    const double halfHeight = re + res / 2.0;
    double f1 = 0, f2 = 0;
    for (int b = peak; b > lo; --b) {
      if (R(b - 1) <= halfHeight) {
        f1 = (b - 1 + (halfHeight - R(b - 1)) / (R(b) - R(b - 1))) * kBinHz;
        break;
      }
    }
    for (int b = peak; b < hi; ++b) {
      if (R(b + 1) <= halfHeight) {
        f2 = (b + (R(b) - halfHeight) / (R(b) - R(b + 1))) * kBinHz;
        break;
      }
    }
    // Fails when either half-height crossing is missing inside the range.
    if (f1 <= 0 || f2 <= f1) return false;
    qms = fs / (f2 - f1);
    double sum = 0.0;
    int n = 0;
    for (int b = lo; b <= hi; ++b) {
      const double f = b * kBinHz;
      const double x = f / fs - fs / f;
      sum += R(b) - res / (1.0 + qms * qms * x * x);
      ++n;
    }
    re = sum / n;
  }
  ts.re = re;
  ts.fs = fs;
  ts.res = rmax - re;
  ts.qms = qms;
  // Qes = Qms·Re/Res, and Qts combines Qms and Qes like parallel resistors.
  ts.qes = qms * re / ts.res;
  ts.qts = ts.qms * ts.qes / (ts.qms + ts.qes);
  return true;
}

}  // namespace apps::ohmra
