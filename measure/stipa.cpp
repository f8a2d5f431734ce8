// The STIPA test signal: half-octave noise carriers made once by inverse
// FFT, intensity-modulated per band, with optional noise and reverberation.
#include "measure/stipa.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace measure {

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double kModulationHz[kStipaBands][2] = {{1.6, 8.0},   {1.0, 5.0},  {0.63, 3.15},
                                                  {2.0, 10.0},  {1.25, 6.25}, {0.8, 4.0},
                                                  {2.5, 12.5}};
constexpr double kBandLevelDb[kStipaBands] = {2.9, 2.9, -0.8, -6.8, -12.8, -18.8, -24.8};

// In-place radix-2 FFT of a power-of-two length; inverse without scaling.
void Fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2.0 * kPi / static_cast<double>(len) * (inverse ? 1.0 : -1.0);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Fills table (kStipaBands blocks of length samples) with unit-RMS noise,
// band b holding a pink spectrum from fc 2^-1/4 to fc 2^+1/4 with random
// phases: a periodic noise whose every period is the same. With lineStep
// above 1 only every lineStep-th bin from lineOffset on is filled.
void MakeCarriers(std::vector<float>& table, int length, std::mt19937& random, int lineStep,
                  int lineOffset) {
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  table.assign(static_cast<size_t>(kStipaBands) * length, 0.0f);
  std::vector<std::complex<double>> spectrum(length);
  const double binHz = static_cast<double>(StipaGenerator::kSampleRateHz) / length;
  for (int b = 0; b < kStipaBands; ++b) {
    std::fill(spectrum.begin(), spectrum.end(), std::complex<double>{});
    const double centreHz = StipaBandCentreHz(b);
    const int first = static_cast<int>(std::ceil(centreHz * std::pow(2.0, -0.25) / binHz));
    const int last = static_cast<int>(std::floor(centreHz * std::pow(2.0, 0.25) / binHz));
    for (int i = first; i <= last; ++i) {
      if ((i - lineOffset) % lineStep != 0) continue;
      spectrum[i] = std::polar(1.0 / std::sqrt(i * binHz), phase(random));
    }
    Fft(spectrum, true);
    double power = 0.0;
    for (const auto& s : spectrum) power += s.real() * s.real();
    const double scale = 1.0 / std::sqrt(power / length);
    float* out = table.data() + static_cast<size_t>(b) * length;
    for (int i = 0; i < length; ++i) out[i] = static_cast<float>(spectrum[i].real() * scale);
  }
}

}  // namespace

double StipaBandCentreHz(int band) { return 125.0 * std::ldexp(1.0, band); }
double StipaModulationHz(int band, int j) { return kModulationHz[band][j]; }
double StipaBandLevelDb(int band) { return kBandLevelDb[band]; }

double NoiseModulationTransfer(double snrDb) {
  if (std::isinf(snrDb) && snrDb > 0) return 1.0;
  return 1.0 / (1.0 + std::pow(10.0, -snrDb / 10.0));
}

double ReverbModulationTransfer(double frequencyHz, double reverbTimeS) {
  const double x = 2.0 * kPi * frequencyHz * reverbTimeS / 13.8;
  return 1.0 / std::sqrt(1.0 + x * x);
}

StipaGenerator::StipaGenerator(const StipaOptions& options) : options_(options) {
  options_.reverbTimeS = std::clamp(options_.reverbTimeS, 0.0, 20.0);
  std::mt19937 random(options_.seed);
  // Lines 31.25 Hz apart; the noise's lie 15.6 Hz off.
  const int lineStep = options_.lineCarriers ? kCarrierSamples / 2048 : 1;
  MakeCarriers(carrier_, kCarrierSamples, random, lineStep, 0);
  const bool withNoise = !(std::isinf(options_.snrDb) && options_.snrDb > 0);
  if (withNoise) MakeCarriers(noise_, kCarrierSamples, random, lineStep, lineStep / 2);

  double relativePower = 0.0;
  for (int b = 0; b < kStipaBands; ++b) relativePower += std::pow(10.0, kBandLevelDb[b] / 10.0);
  const double totalPower = std::pow(10.0, options_.levelDb / 10.0);
  for (int b = 0; b < kStipaBands; ++b) {
    amplitude_[b] = std::sqrt(totalPower * std::pow(10.0, kBandLevelDb[b] / 10.0) / relativePower);
    noiseAmplitude_[b] = withNoise ? amplitude_[b] * std::pow(10.0, -options_.snrDb / 20.0) : 0.0;
    for (int j = 0; j < 2; ++j) {
      // An exponential intensity decay exp(-13.8 t / T) filters the
      // envelope with one pole: depth 1 / |1 + i w T / 13.8|, lag atan(w T / 13.8).
      const double x = 2.0 * kPi * kModulationHz[b][j] * options_.reverbTimeS / 13.8;
      depth_[b][j] = kStipaDepth / std::sqrt(1.0 + x * x);
      lagRad_[b][j] = std::atan(x);
    }
  }
}

double StipaGenerator::TrueModulation(int band, int j) const {
  return ReverbModulationTransfer(kModulationHz[band][j], options_.reverbTimeS) *
         NoiseModulationTransfer(options_.snrDb);
}

void StipaGenerator::Generate(float* out, int64_t count) {
  const double radPerSample = 2.0 * kPi / kSampleRateHz;
  for (int64_t n = 0; n < count; ++n, ++position_) {
    const size_t index = static_cast<size_t>(position_ % kCarrierSamples);
    const double t = static_cast<double>(position_) * radPerSample;
    double sample = 0.0;
    for (int b = 0; b < kStipaBands; ++b) {
      // Intensity 1 + 0.55 (sin w1 t - sin w2 t), whose least value is
      // just above 0; reverberation's lags can push it a little below, and
      // the amplitude then stays at 0.
      const double envelope =
          1.0 + depth_[b][0] * std::sin(kModulationHz[b][0] * t - lagRad_[b][0]) -
          depth_[b][1] * std::sin(kModulationHz[b][1] * t - lagRad_[b][1]);
      const float carrier = carrier_[static_cast<size_t>(b) * kCarrierSamples + index];
      sample += amplitude_[b] * carrier * std::sqrt(std::max(envelope, 0.0));
      if (!noise_.empty()) {
        sample += noiseAmplitude_[b] * noise_[static_cast<size_t>(b) * kCarrierSamples + index];
      }
    }
    out[n] = static_cast<float>(sample);
  }
}

}  // namespace measure
