/*
 * Splits each of two channels into a four-level cascade of sample rings, each level at half the
 * rate of the one before, and measures band power with complex kernels on every level. Step pushes
 * a block into level 0 and runs the half-band decimators down the cascade. Each kernel's cursor
 * then pulls whole frames from its ring, and the mean frame power is folded into raw and smoothed
 * per-band arrays. Kernels 0..11 are reused on all four levels; kernels 12..107 run only on the
 * last.
 */
#include "apps/ohmra/analyzer.h"

#include <algorithm>
#include <cmath>

namespace apps::ohmra {

std::vector<BandKernel> DesignKernels() {
  std::vector<BandKernel> kernels(kKernels);
  const double fs = kSampleRateHz;
  double f = 16468.836;
  double a = 256.0;
  const double up = std::sqrt(2.0) + std::pow(2.0, 5.0 / 12.0);
  const double down = std::sqrt(2.0) - std::pow(2.0, 5.0 / 12.0);
  for (int k = 0; k < kKernels; ++k) {
    BandKernel& kernel = kernels[k];
    const double g = M_PI * f / fs;
    const double omega = g * up;
    const double lambda = g * 0.5 * down;
    // The nominal length a grows by 2^(1/12) per kernel while f falls by the same ratio. So kernel
    // 0 has n = 256, kernel 12 has n = 512, and from kernel 48 on n stays at the 4096 cap, which
    // keeps a frame of 2n-1 = 8191 samples within the ring's guard.
    const int n = std::min(4096, static_cast<int>(a + 0.499));
    kernel.n = n;
    // omega and lambda both scale with g, so centreHz works out to f * up / 2, and the sinc width
    // keeps the same ratio to the centre for every kernel.
    kernel.centreHz = omega * fs / (2.0 * M_PI);
    kernel.cosWeight.assign(n, 0.0f);
    kernel.sinWeight.assign(n, 0.0f);
    double w = 0.5;
    int hop = 0;
    for (int r = 1; r < n; ++r) {
      // A cos^6 taper that falls to 0 at r = n, multiplied by a sinc in lambda*r that sets the
      // passband width.
      const double window = std::pow(std::cos(M_PI * r / (2.0 * n)), 6);
      const double x = lambda * r;
      const double wr = window * (x == 0.0 ? 1.0 : std::sin(x) / x);
      w += wr;
      kernel.cosWeight[r] = static_cast<float>(wr * std::cos(omega * r));
      kernel.sinWeight[r] = static_cast<float>(wr * std::sin(omega * r));
      // hop ends up as 6r-3 for the last offset whose weight still exceeds 0.5, so a wider main
      // lobe means longer hops between frames; it is raised to at least 1 below.
      if (wr > 0.5) hop = 6 * r - 3;
    }
    kernel.w = w;
    kernel.hop = std::max(1, hop);
    f *= std::pow(2.0, -1.0 / 12.0);
    a *= std::pow(2.0, 1.0 / 12.0);
  }
  return kernels;
}

// data_ holds the ring plus a guard area that mirrors its first kGuard samples, so a read from any
// pos_ can run up to kGuard samples without wrapping.
BandRing::BandRing() : data_(kCapacity + kGuard, 0.0f) {
  double sum = 0.0;
  double sign = 1.0;
  for (int t = 0; t < kDecimatorTaps; ++t) {
    const int i = 2 * t + 1;
    // Half-band lowpass: only odd offsets 1..37 have taps, with the alternating 2/(i*pi) terms of
    // an ideal half-band filter tapered by cos^4(i*pi/80).
    const double c = sign * 2.0 / (i * M_PI) * std::pow(std::cos(i * M_PI / 80.0), 4);
    coeff_[t] = static_cast<float>(c);
    sum += c;
    sign = -sign;
  }
  // norm_ is the filter's gain at 0 Hz (the centre weight 1 plus both sides), so dividing by it
  // gives unity gain there.
  norm_ = static_cast<float>(1.0 + 2.0 * sum);
}

void BandRing::Push(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    data_[write_] = x[i];
    // Samples written to the first kGuard slots are mirrored past the end, so the guard area
    // always equals the ring's start.
    if (write_ < kGuard) data_[write_ + kCapacity] = x[i];
    write_ = (write_ + 1) % kCapacity;
  }
  // Only used cursors count new samples; an unused cursor's Available stays 0.
  for (int c = 0; c < kCursors; ++c) {
    if (!used_[c]) continue;
    available_[c] += n;
    if (available_[c] > kCapacity) {
      // Fell a whole ring behind: keep the newest samples.
      overruns_ += available_[c] - kCapacity;
      // The cursor jumps forward by the excess: with 16400 available, pos_ advances 16 and 16
      // samples are counted as overruns.
      pos_[c] = (pos_[c] + available_[c] - kCapacity) % kCapacity;
      available_[c] = kCapacity;
    }
  }
}

void BandRing::Consume(int i, int n) {
  pos_[i] = (pos_[i] + n) % kCapacity;
  available_[i] -= n;
}

int BandRing::DecimateInto(BandRing& next) {
  int outputs = 0;
  // Each output needs 75 samples centred on offset 37 and advances the cursor by 2, so a
  // 640-sample block yields about 320 outputs (the kMaxDecimate limit); leftover samples wait for
  // the next call.
  while (outputs < kMaxDecimate && available_[kDecimatorCursor] >= kDecimatorSpan) {
    const float* x = Read(kDecimatorCursor) + 37;
    float acc = x[0];
    for (int t = 0; t < kDecimatorTaps; ++t) {
      const int i = 2 * t + 1;
      // x[i] and x[-i] share coeff_[t] because the taps are symmetric; the even offsets are zero
      // in a half-band filter, so they are skipped.
      acc += coeff_[t] * (x[i] + x[-i]);
    }
    scratch_[outputs++] = acc / norm_;
    Consume(kDecimatorCursor, 2);
  }
  // The outputs enter the next level's ring in one Push, at half this level's rate.
  if (outputs > 0) next.Push(scratch_.data(), outputs);
  return outputs;
}

ImpedanceAnalyzer::ImpedanceAnalyzer() : kernels_(DesignKernels()) {
  for (int l = 0; l < kLevels; ++l) {
    for (auto* rings : {&rings1_, &rings2_}) {
      BandRing& ring = (*rings)[l];
      // Levels 0 to 2 read kernels 0..11 and feed the next level through the decimator cursor; the
      // last level reads all 108 kernels and has no decimator.
      const int top = l == kLevels - 1 ? kKernels : 12;
      for (int k = 0; k < top; ++k) ring.UseCursor(k);
      if (l < kLevels - 1) ring.UseCursor(BandRing::kDecimatorCursor);
    }
  }
}

void ImpedanceAnalyzer::Reset() {
  for (int l = 0; l < kLevels; ++l) {
    // A fresh BandRing clears samples, positions, counts and used flags, so the cursors must be
    // marked again below.
    rings1_[l] = BandRing();
    rings2_[l] = BandRing();
  }
  // Same cursors as at construction.
  for (int l = 0; l < kLevels; ++l) {
    for (auto* rings : {&rings1_, &rings2_}) {
      BandRing& ring = (*rings)[l];
      const int top = l == kLevels - 1 ? kKernels : 12;
      for (int k = 0; k < top; ++k) ring.UseCursor(k);
      if (l < kLevels - 1) ring.UseCursor(BandRing::kDecimatorCursor);
    }
  }
  raw1_.fill(0.0f);
  raw2_.fill(0.0f);
  smoothed1_.fill(0.0f);
  smoothed2_.fill(0.0f);
  clip_ = false;
}

double ImpedanceAnalyzer::KernelCentreHz(int band) const {
  const int a = kBands - 1 - band;  // analyzer band
  // Example: display band 143 is analyzer band 0, kernel 0 at level 0; analyzer band 13 is kernel
  // 1 at level 1, half its full-rate centre. Analyzer bands 48 and up use kernels 12..107 on level
  // 3, at an eighth of the rate.
  if (a < 48) return kernels_[a % 12].centreHz / (1 << (a / 12));
  return kernels_[a - 36].centreHz / 8.0;
}

bool ImpedanceAnalyzer::BandPower(const BandKernel& kernel, BandRing& ring, int cursor, float& power) {
  // A frame needs 2n-1 samples centred at offset n-1. Each complete frame adds re^2 + im^2 and
  // moves the cursor on by hop, so one call may average several frames.
  const int span = 2 * kernel.n - 1;
  double sum = 0.0;
  int frames = 0;
  const float* cw = kernel.cosWeight.data();
  const float* sw = kernel.sinWeight.data();
  while (ring.Available(cursor) >= span) {
    const float* x = ring.Read(cursor) + kernel.n - 1;
    double re = x[0];
    double im = 0.0;
    // Four partial sums in single precision keep the loop vectorisable;
    // the frame is summed in double.
    float re4[4] = {0, 0, 0, 0}, im4[4] = {0, 0, 0, 0};
    int r = 1;
    for (; r + 3 < kernel.n; r += 4) {
      for (int q = 0; q < 4; ++q) {
        re4[q] += (x[r + q] + x[-(r + q)]) * cw[r + q];
        im4[q] += (x[r + q] - x[-(r + q)]) * sw[r + q];
      }
    }
    // Picks up the (n-1) mod 4 offsets the four-wide loop leaves over; for n = 256 these are
    // offsets 253..255.
    for (; r < kernel.n; ++r) {
      re += static_cast<double>((x[r] + x[-r]) * cw[r]);
      im += static_cast<double>((x[r] - x[-r]) * sw[r]);
    }
    re += static_cast<double>(re4[0]) + re4[1] + re4[2] + re4[3];
    im += static_cast<double>(im4[0]) + im4[1] + im4[2] + im4[3];
    re /= kernel.w;
    im /= kernel.w;
    sum += re * re + im * im;
    ++frames;
    ring.Consume(cursor, kernel.hop);
  }
  // With no complete frame, power is left untouched, so Step keeps the band's previous raw value.
  if (frames == 0) return false;
  power = static_cast<float>(sum / frames);
  return true;
}

void ImpedanceAnalyzer::Step(const float* channel1, const float* channel2, float lowSmoothing) {
  for (int i = 0; i < kStepSamples; ++i) {
    // clip_ is sticky: any sample above 0.99 in magnitude on either channel sets it, and only
    // Reset clears it.
    if (std::fabs(channel1[i]) > 0.99f || std::fabs(channel2[i]) > 0.99f) clip_ = true;
  }
  rings2_[0].Push(channel2, kStepSamples);
  rings1_[0].Push(channel1, kStepSamples);
  // Decimation runs from level 0 downward, so each level has already received this step's samples
  // before it feeds the next level.
  for (int l = 0; l + 1 < kLevels; ++l) {
    rings2_[l].DecimateInto(rings2_[l + 1]);
    rings1_[l].DecimateInto(rings1_[l + 1]);
  }
  for (int l = 0; l < kLevels; ++l) {
    for (int j = 0; j < 12; ++j) {
      // Analyzer bands 0..47 come from kernels 0..11 on the four levels, each level one octave
      // lower; they use the fixed kHighSmoothing.
      const int band = 12 * l + j;
      BandPower(kernels_[j], rings2_[l], j, raw2_[band]);
      BandPower(kernels_[j], rings1_[l], j, raw1_[band]);
      // One-pole smoothing: with factor 0.3 and a steady raw value of 1 starting from 0, smoothed
      // goes 0.3, 0.51, 0.657.
      smoothed2_[band] += (raw2_[band] - smoothed2_[band]) * kHighSmoothing;
      smoothed1_[band] += (raw1_[band] - smoothed1_[band]) * kHighSmoothing;
    }
  }
  for (int j = 12; j < kKernels; ++j) {
    // Kernels 12..107 give analyzer bands 48..143 on the last level, smoothed with the caller's
    // lowSmoothing.
    const int band = j + 36;
    BandPower(kernels_[j], rings2_[kLevels - 1], j, raw2_[band]);
    BandPower(kernels_[j], rings1_[kLevels - 1], j, raw1_[band]);
    smoothed2_[band] += (raw2_[band] - smoothed2_[band]) * lowSmoothing;
    smoothed1_[band] += (raw1_[band] - smoothed1_[band]) * lowSmoothing;
  }
}

}  // namespace apps::ohmra
