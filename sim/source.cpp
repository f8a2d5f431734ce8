// Signal sources of the virtual module.
#include "sim/source.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "measure/wavfile.h"

namespace sim {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A well-mixed 64-bit hash (splitmix64's finaliser): the noise of frame n
// is a function of (seed, n), so rendering needs no state.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in (0, 1]: 53 random bits.
double Uniform(uint64_t bits) { return (static_cast<double>(bits >> 11) + 1.0) * 0x1.0p-53; }

}  // namespace

void SilenceSource::Render(int64_t, double* out, size_t count) {
  std::fill(out, out + count, 0.0);
}

SineSource::SineSource(double frequencyHz, double amplitude, double phaseRad)
    : frequencyHz_(frequencyHz), amplitude_(amplitude), phaseRad_(phaseRad) {}

void SineSource::Render(int64_t firstFrame, double* out, size_t count) {
  // The phase is taken modulo one period from the frame number, so that hours
  // of signal keep full precision.
  const double cyclesPerFrame = frequencyHz_ / kFrameRateHz;
  for (size_t i = 0; i < count; ++i) {
    const int64_t frame = firstFrame + static_cast<int64_t>(i);
    double cycles = std::fmod(static_cast<double>(frame) * cyclesPerFrame, 1.0);
    out[i] = amplitude_ * std::sin(kTwoPi * cycles + phaseRad_);
  }
}

MultiToneSource::MultiToneSource(std::vector<double> frequenciesHz, double amplitude)
    : frequenciesHz_(std::move(frequenciesHz)), amplitude_(amplitude) {
  const double n = static_cast<double>(frequenciesHz_.size());
  for (size_t k = 0; k < frequenciesHz_.size(); ++k) {
    const double kk = static_cast<double>(k + 1);
    phasesRad_.push_back(-std::numbers::pi * kk * kk / n);
  }
}

void MultiToneSource::Render(int64_t firstFrame, double* out, size_t count) {
  std::fill(out, out + count, 0.0);
  // Each tone adds its value frame by frame; no scratch buffer is needed.
  for (size_t k = 0; k < frequenciesHz_.size(); ++k) {
    const double cyclesPerFrame = frequenciesHz_[k] / kFrameRateHz;
    for (size_t i = 0; i < count; ++i) {
      const double frame = static_cast<double>(firstFrame + static_cast<int64_t>(i));
      out[i] += amplitude_ * std::sin(kTwoPi * std::fmod(frame * cyclesPerFrame, 1.0) + phasesRad_[k]);
    }
  }
}

WhiteNoiseSource::WhiteNoiseSource(double rms, uint64_t seed) : rms_(rms), seed_(Mix(seed)) {}

void WhiteNoiseSource::Render(int64_t firstFrame, double* out, size_t count) {
  // Box-Muller from two independent uniforms per frame.
  for (size_t i = 0; i < count; ++i) {
    const uint64_t frame = static_cast<uint64_t>(firstFrame) + i;
    const uint64_t a = Mix(seed_ ^ (frame * 2));
    const uint64_t b = Mix(seed_ ^ (frame * 2 + 1));
    out[i] = rms_ * std::sqrt(-2.0 * std::log(Uniform(a))) * std::cos(kTwoPi * Uniform(b));
  }
}

PinkNoiseSource::PinkNoiseSource(double rms, uint64_t seed) {
  const size_t n = kPeriodFrames;
  std::vector<double> spectrum(2 * n, 0.0);
  const uint64_t key = Mix(seed ^ 0x70696E6Bull);
  for (size_t k = 1; k < n / 2; ++k) {
    const double f = static_cast<double>(k) * kFrameRateHz / static_cast<double>(n);
    if (f < kLowHz || f > kHighHz) continue;
    const double magnitude = 1.0 / std::sqrt(f);  // power density 1/f
    const double phase = kTwoPi * Uniform(Mix(key ^ k));
    spectrum[2 * k] = magnitude * std::cos(phase);
    spectrum[2 * k + 1] = magnitude * std::sin(phase);
    spectrum[2 * (n - k)] = spectrum[2 * k];
    spectrum[2 * (n - k) + 1] = -spectrum[2 * k + 1];
  }
  Fft(spectrum, true);
  double sumSquares = 0.0;
  for (size_t i = 0; i < n; ++i) sumSquares += spectrum[2 * i] * spectrum[2 * i];
  const double scale = sumSquares > 0.0 ? rms / std::sqrt(sumSquares / static_cast<double>(n)) : 0.0;
  period_.resize(n);
  for (size_t i = 0; i < n; ++i) period_[i] = static_cast<float>(spectrum[2 * i] * scale);
}

void PinkNoiseSource::Render(int64_t firstFrame, double* out, size_t count) {
  size_t pos = static_cast<size_t>(static_cast<uint64_t>(firstFrame) % kPeriodFrames);
  for (size_t i = 0; i < count; ++i) {
    out[i] = period_[pos];
    if (++pos == kPeriodFrames) pos = 0;
  }
}

LoopSource::LoopSource(std::vector<float> samples, double gain)
    : samples_(std::move(samples)), gain_(gain) {
  if (samples_.empty()) samples_.push_back(0.0f);
}

void LoopSource::Render(int64_t firstFrame, double* out, size_t count) {
  const size_t n = samples_.size();
  size_t pos = static_cast<size_t>(static_cast<uint64_t>(firstFrame) % n);
  for (size_t i = 0; i < count; ++i) {
    out[i] = gain_ * samples_[pos];
    if (++pos == n) pos = 0;
  }
}

double LoopSource::Rms() const {
  double sum = 0.0;
  for (float v : samples_) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(samples_.size()));
}

SumSource::SumSource(std::vector<std::shared_ptr<Source>> parts) : parts_(std::move(parts)) {}

void SumSource::Render(int64_t firstFrame, double* out, size_t count) {
  std::fill(out, out + count, 0.0);
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(scratch_.size(), count - done);
    for (auto& part : parts_) {
      part->Render(firstFrame + static_cast<int64_t>(done), scratch_.data(), n);
      for (size_t i = 0; i < n; ++i) out[done + i] += scratch_[i];
    }
    done += n;
  }
}

void SumSource::Started(int64_t fifoStartNs) {
  for (auto& part : parts_) part->Started(fifoStartNs);
}

SettleSource::SettleSource(std::shared_ptr<Source> inner, int64_t settleFrames)
    : inner_(std::move(inner)), settleFrames_(std::max<int64_t>(settleFrames, 0)) {}

void SettleSource::Render(int64_t firstFrame, double* out, size_t count) {
  inner_->Render(firstFrame, out, count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t frame = firstFrame + static_cast<int64_t>(i);
    if (frame >= settleFrames_) break;
    const double x = static_cast<double>(frame) / static_cast<double>(settleFrames_);
    out[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * x);
  }
}

bool ReadWavChannel(const std::string& path, int channel, std::vector<float>& samples,
                    std::string& error) {
  measure::WavInfo info;
  std::vector<float> frames;
  std::string why;
  if (!measure::ReadWholeWav(path, info, frames, why)) {
    error = "cannot read WAV file " + path + ": " + why;
    return false;
  }
  if (info.sampleRateHz != 64000) {
    error = "WAV file " + path + " has " + std::to_string(info.sampleRateHz) +
            " samples per second; the module runs at 64000";
    return false;
  }
  if (channel < 1 || channel > info.channels) {
    error = "WAV file " + path + " has no channel " + std::to_string(channel) + " (it has " +
            std::to_string(info.channels) + ")";
    return false;
  }
  if (info.frames <= 0) {
    error = "WAV file " + path + " holds no samples";
    return false;
  }
  samples.resize(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(channel - 1)];
  }
  return true;
}

void Fft(std::vector<double>& data, bool inverse) {
  const size_t n = data.size() / 2;
  auto* x = reinterpret_cast<std::complex<double>*>(data.data());
  for (size_t i = 1, j = 0; i < n; ++i) {  // bit-reversed order
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = (inverse ? kTwoPi : -kTwoPi) / static_cast<double>(len);
    const size_t half = len / 2;
    for (size_t k = 0; k < half; ++k) {
      // Twiddles straight from cos/sin keep a 2^20-point transform exact to
      // about 1e-15 instead of accumulating a recurrence's error.
      const std::complex<double> w(std::cos(angle * static_cast<double>(k)),
                                   std::sin(angle * static_cast<double>(k)));
      for (size_t i = k; i < n; i += len) {
        const std::complex<double> u = x[i];
        const std::complex<double> v = x[i + half] * w;
        x[i] = u + v;
        x[i + half] = u - v;
      }
    }
  }
}

}  // namespace sim
