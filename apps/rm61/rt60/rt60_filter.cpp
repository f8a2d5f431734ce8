// Design and running of the reverberation-time band filters.
#include "apps/rm61/rt60/rt60_filter.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace apps::rm61 {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Poles of the normalised third-order Butterworth low-pass (cut-off 1 rad/s).
const std::array<Complex, 3>& ButterworthPoles() {
  static const std::array<Complex, 3> poles = {
      Complex(-1.0, 0.0), Complex(-0.5, std::sqrt(3.0) / 2.0), Complex(-0.5, -std::sqrt(3.0) / 2.0)};
  return poles;
}

// Bilinear map of an analogue pole, with the analogue axis prewarped so that
// s = j tan(w/2) lands on z = e^jw.
Complex Bilinear(Complex s) { return (1.0 + s) / (1.0 - s); }

// A section with the pole pair p, conj(p) (or two real poles p and q).
Rt60Biquad SectionFromPoles(Complex p, Complex q, double b0, double b1, double b2) {
  Rt60Biquad s;
  const Complex sum = p + q;
  const Complex prod = p * q;
  s.a1 = -sum.real();
  s.a2 = prod.real();
  s.b0 = b0;
  s.b1 = b1;
  s.b2 = b2;
  return s;
}

Complex SectionResponse(const Rt60Biquad& s, double wRad) {
  const Complex z1 = std::polar(1.0, -wRad);
  const Complex z2 = z1 * z1;
  return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
}

}  // namespace

std::array<Rt60Biquad, 3> DesignRt60BandPass(double lowHz, double highHz, double rateHz) {
  // The digital low-pass-to-band-pass transformation of a bilinear low-pass
  // equals the bilinear map of the analogue band-pass whose edges are
  // prewarped, so the poles come from s^2 - p B s + W0^2 = 0.
  const double w1 = std::tan(kPi * lowHz / rateHz);
  const double w2 = std::tan(kPi * highHz / rateHz);
  const double bw = w2 - w1;
  const double w0sq = w1 * w2;
  std::array<Complex, 3> upper{};  // one pole of each conjugate pair
  size_t count = 0;
  for (const Complex& p : ButterworthPoles()) {
    if (p.imag() < 0) continue;
    for (double sign : {1.0, -1.0}) {
      const Complex root = std::sqrt(p * p * bw * bw - 4.0 * w0sq);
      const Complex s = (p * bw + sign * root) / 2.0;
      const Complex z = Bilinear(s);
      if (p.imag() == 0.0) {
        // The real prototype pole gives one conjugate pair: keep it once.
        if (z.imag() >= 0 && count < 3) upper[count++] = z;
      } else {
        if (count < 3) upper[count++] = z.imag() >= 0 ? z : std::conj(z);
      }
    }
  }
  std::array<Rt60Biquad, 3> sections{};
  for (size_t i = 0; i < 3; ++i) {
    sections[i] = SectionFromPoles(upper[i], std::conj(upper[i]), 1.0, 0.0, -1.0);
  }
  // Unit gain at the centre, shared equally by the sections.
  const double centre = 2.0 * std::atan(std::sqrt(w0sq));
  for (auto& s : sections) {
    const double g = std::abs(SectionResponse(s, centre));
    s.b0 /= g;
    s.b2 /= g;
  }
  return sections;
}

std::array<Rt60Biquad, 2> DesignRt60LowPass(double cutoffHz, double rateHz) {
  const double wc = std::tan(kPi * cutoffHz / rateHz);
  const auto& poles = ButterworthPoles();
  std::array<Rt60Biquad, 2> sections{};
  const Complex pair = Bilinear(poles[1] * wc);
  sections[0] = SectionFromPoles(pair, std::conj(pair), 1.0, 2.0, 1.0);
  const double real = Bilinear(poles[0] * wc).real();
  sections[1].a1 = -real;
  sections[1].a2 = 0.0;
  sections[1].b0 = 1.0;
  sections[1].b1 = 1.0;
  sections[1].b2 = 0.0;
  for (auto& s : sections) {
    const double g = std::abs(SectionResponse(s, 0.0));
    s.b0 /= g;
    s.b1 /= g;
    s.b2 /= g;
  }
  return sections;
}

double Rt60CascadeMagnitude(const Rt60Biquad* sections, size_t count, double frequencyHz,
                            double rateHz) {
  Complex h(1.0, 0.0);
  for (size_t i = 0; i < count; ++i) h *= SectionResponse(sections[i], 2.0 * kPi * frequencyHz / rateHz);
  return std::abs(h);
}

Rt60BandFilter::Rt60BandFilter(double frequencyHz, double bandwidthOctaves) {
  decimated_ = frequencyHz <= kSplitHz;
  const double half = std::exp2(bandwidthOctaves / 2.0);
  bandPass_ = DesignRt60BandPass(frequencyHz / half, frequencyHz * half,
                                 decimated_ ? kDecimatedRateHz : kRateHz);
  lowPass_ = DesignRt60LowPass(kLowPassHz, kRateHz);
}

double Rt60BandFilter::Magnitude(double frequencyHz) const {
  return Rt60CascadeMagnitude(bandPass_.data(), bandPass_.size(), frequencyHz,
                              decimated_ ? kDecimatedRateHz : kRateHz);
}

void Rt60BandFilter::Process(float* x, size_t count) {
  for (auto& s : bandPass_) s.Reset();
  if (!decimated_) {
    for (size_t i = 0; i < count; ++i) {
      double v = x[i];
      for (auto& s : bandPass_) v = s.Step(v);
      x[i] = static_cast<float>(v);
    }
    return;
  }
  // Low-pass at 1 kHz in place, band-pass every 16th sample at 4 kHz with
  // zeros between, then interpolate with the same low-pass at gain 16.
  for (auto& s : lowPass_) s.Reset();
  for (size_t i = 0; i < count; ++i) {
    const double v = lowPass_[1].Step(lowPass_[0].Step(x[i]));
    x[i] = static_cast<float>(v);
  }
  for (size_t i = 0; i < count; ++i) {
    double v = 0.0;
    if (i % kDecimation == 0) {
      v = x[i];
      for (auto& s : bandPass_) v = s.Step(v);
    }
    x[i] = static_cast<float>(v);
  }
  for (auto& s : lowPass_) s.Reset();
  for (size_t i = 0; i < count; ++i) {
    const double v = lowPass_[1].Step(lowPass_[0].Step(x[i]));
    x[i] = static_cast<float>(kDecimation * v);
  }
}

}  // namespace apps::rm61
