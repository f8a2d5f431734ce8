// Impulse responses of known decay for the tests: noise decaying by 60 dB
// in T seconds (energy e^(-13.82 t / T)), after an optional direct sound,
// over background noise a set number of dB below the decay's start. The
// noise is split into third octaves whose power is evened out over 32 ms, so that
// every band decays as stated and not only on average (a single stretch of
// narrow-band noise wanders by several per cent in its apparent decay).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "measure/fft.h"

namespace measure::testing {

struct SyntheticRoom {
  double reverbTimeS = 1.0;
  double lengthS = 3.0;
  double startS = 0.05;                   // where the response begins
  double directToReverberantDb = -100.0;  // direct sound energy re the tail's whole energy (below -90: none)
  double noiseBelowDb = 80.0;             // background energy per sample below the tail's start
  uint64_t seed = 7;
};

inline std::vector<double> EvenNoise(size_t n, std::mt19937_64& random, double rateHz) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  RealFft fft(FftFriendlySize(n));
  for (size_t i = 0; i < fft.Size(); ++i) fft.Time()[i] = gauss(random);
  fft.Forward();
  std::vector<std::complex<double>> spectrum(fft.Spectrum(), fft.Spectrum() + fft.Bins());
  std::vector<double> sum(n, 0.0), power(n + 1);
  const size_t half = static_cast<size_t>(0.016 * rateHz);
  // Third-octave crossfades from 16 Hz to 16 kHz.
  for (int b = -9; b <= 21; ++b) {
    for (size_t k = 0; k < fft.Bins(); ++k) {
      const double f = static_cast<double>(k) * rateHz / static_cast<double>(fft.Size());
      const double x = f > 0 ? 3.0 * std::log2(f / 125.0) : -100.0;
      double w = 0.0;
      if ((b == -9 && x <= b) || (b == 21 && x >= b)) w = 1.0;
      else if (x > b - 1 && x < b + 1) w = std::cos(std::numbers::pi / 2 * (x - b));
      fft.Spectrum()[k] = spectrum[k] * w;
    }
    fft.Inverse();
    const double* y = fft.Time();
    power[0] = 0.0;
    for (size_t i = 0; i < n; ++i) power[i + 1] = power[i] + y[i] * y[i];
    for (size_t i = 0; i < n; ++i) {
      const size_t a = i > half ? i - half : 0, e = std::min(n, i + half);
      const double rms = std::sqrt((power[e] - power[a]) / static_cast<double>(e - a));
      if (rms > 0) sum[i] += y[i] / rms;
    }
  }
  double total = 0;
  for (double v : sum) total += v * v;
  for (double& v : sum) v /= std::sqrt(total / static_cast<double>(n));
  return sum;
}

inline std::vector<double> MakeRoom(const SyntheticRoom& room, double rateHz = 64000.0) {
  std::mt19937_64 random(room.seed);
  const size_t n = static_cast<size_t>(room.lengthS * rateHz);
  const size_t start = static_cast<size_t>(room.startS * rateHz);
  const double k = 3.0 * std::log(10.0) / (room.reverbTimeS * rateHz);  // amplitude decay per sample
  const std::vector<double> carrier = EvenNoise(n, random, rateHz);
  std::vector<double> ir(n, 0.0);
  double tailEnergy = 0.0;
  for (size_t i = start; i < n; ++i) {
    ir[i] = carrier[i - start] * std::exp(-k * static_cast<double>(i - start));
    tailEnergy += ir[i] * ir[i];
  }
  if (room.directToReverberantDb > -90.0) {
    ir[start] += std::sqrt(tailEnergy * std::pow(10.0, room.directToReverberantDb / 10.0));
  }
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double noise = std::pow(10.0, -room.noiseBelowDb / 20.0);
  for (size_t i = 0; i < n; ++i) ir[i] += noise * gauss(random);
  return ir;
}

}  // namespace measure::testing
