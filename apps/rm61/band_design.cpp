// Design of the analyser's band-pass filters and the geometry of its bands.
#include "apps/rm61/band_design.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace apps::rm61 {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoRate = 2.0 * kStageZeroRateHz;  // bilinear constant, 128000

// Third-order low-pass prototype: a real pole at 0.631 * Omega and a pair
// with natural frequency 0.92168 * Omega and Q 1.4606, Omega the prewarped
// 3800 Hz.
struct Prototype {
  double m = 0.0;   // first-order section: (1 + z^-1) / (1 + m z^-1)
  double g1 = 0.0;  // its gain
  double l = 0.0;   // second-order section: (1 + z^-1)^2 / (1 + l z^-1 + r z^-2)
  double r = 0.0;
  double g2 = 0.0;  // its gain
};

Prototype MakePrototype() {
  const double omega = kTwoRate * std::tan(kPi * 3800.0 / kStageZeroRateHz);
  const double pole = 0.631 * omega;
  const double w0 = 0.92168 * omega;
  const double q = 1.4606;
  Prototype p;
  p.m = (pole - kTwoRate) / (pole + kTwoRate);
  p.g1 = pole / (pole + kTwoRate);
  const double d = w0 * w0 + kTwoRate * w0 / q + kTwoRate * kTwoRate;
  p.l = (2.0 * w0 * w0 - 2.0 * kTwoRate * kTwoRate) / d;
  p.r = (w0 * w0 + kTwoRate * kTwoRate - kTwoRate * w0 / q) / d;
  p.g2 = w0 * w0 / d;
  return p;
}

}  // namespace

double BandOffsetOctaves(int k) {
  if (k == kOctaveBand) return 0.0;
  if (k < kFirstSixth) return 1.0 / 3.0 - (k - kFirstThird) / 3.0;
  if (k < kFirstTwelfth) return 1.0 / 3.0 - (k - kFirstSixth) / 6.0;
  return 1.0 / 3.0 - (k - kFirstTwelfth) / 12.0;
}

double BandHalfWidthOctaves(int k) {
  if (k == kOctaveBand) return 0.5;
  if (k < kFirstSixth) return 1.0 / 6.0;
  if (k < kFirstTwelfth) return 1.0 / 12.0;
  return 1.0 / 24.0;
}

double StageRateHz(int stage) { return kStageZeroRateHz / std::ldexp(1.0, stage); }

double BandCentreHz(int band) {
  const int stage = band / kBandsPerStage;
  const int k = band % kBandsPerStage;
  return 16000.0 / std::ldexp(1.0, stage) * std::exp2(BandOffsetOctaves(k));
}

void BandEdgesRad(int k, double& w1Rad, double& w2Rad) {
  const double centre = kPi / 2.0 * std::exp2(BandOffsetOctaves(k));
  const double half = std::exp2(BandHalfWidthOctaves(k));
  w1Rad = centre / half;
  w2Rad = centre * half;
}

BandDesign DesignBandFilter(double w1Rad, double w2Rad) {
  static const Prototype p = MakePrototype();
  const double thetaP = kPi / 8.0;
  const double alpha = std::cos((w2Rad + w1Rad) / 2.0) / std::cos((w2Rad - w1Rad) / 2.0);
  const double kk = std::tan(thetaP / 2.0) / std::tan((w2Rad - w1Rad) / 2.0);
  const double h = 2.0 * alpha * kk / (kk + 1.0);
  const double j = (kk - 1.0) / (kk + 1.0);

  BandDesign out;
  // First-order section: z^-1 -> -(z^-2 - H z^-1 + J) / (J z^-2 - H z^-1 + 1).
  const double kNorm = 1.0 - p.m * j;
  out.c1 = h * (p.m - 1.0) / kNorm;
  out.c2 = (j - p.m) / kNorm;

  // Second-order section: Dz^2 - l Nz Dz + r Nz^2, Nz = J - H z^-1 + z^-2
  // and Dz = 1 - H z^-1 + J z^-2 (coefficients of z^0 .. z^-2).
  const double nz[3] = {j, -h, 1.0};
  const double dz[3] = {1.0, -h, j};
  double den[5] = {0, 0, 0, 0, 0};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      den[a + b] += dz[a] * dz[b] - p.l * nz[a] * dz[b] + p.r * nz[a] * nz[b];
    }
  }
  const double o = den[0];
  for (int i = 0; i < 4; ++i) out.d[i] = den[i + 1] / o;
  // Each (1 + z^-1) of the prototype becomes (1 - J)(1 - z^-2) / Dz; the
  // cube is folded into G with the sign of (J - 1)^3.
  out.gain = p.g1 * p.g2 * (j - 1.0) * (j - 1.0) * (j - 1.0) / (kNorm * o);
  return out;
}

double BandResponseMagnitude(const BandDesign& design, double wRad) {
  const std::complex<double> z = std::polar(1.0, -wRad);  // z^-1
  const std::complex<double> z2 = z * z;
  const std::complex<double> num = design.gain * (1.0 - z2) * (1.0 - z2) * (1.0 - z2);
  const std::complex<double> den1 = 1.0 + design.c1 * z + design.c2 * z2;
  const std::complex<double> den2 =
      1.0 + design.d[0] * z + design.d[1] * z2 + design.d[2] * z2 * z + design.d[3] * z2 * z2;
  return std::abs(num / (den1 * den2));
}

const std::array<BandCoefficients, kBandsPerStage>& StageBandCoefficients() {
  static const std::array<BandCoefficients, kBandsPerStage> table = [] {
    std::array<BandCoefficients, kBandsPerStage> t{};
    for (int k = 0; k < kBandsPerStage; ++k) {
      double w1 = 0.0;
      double w2 = 0.0;
      BandEdgesRad(k, w1, w2);
      const BandDesign d = DesignBandFilter(w1, w2);
      t[k].gain = static_cast<float>(d.gain);
      t[k].c1 = static_cast<float>(d.c1);
      t[k].c2 = static_cast<float>(d.c2);
      for (int i = 0; i < 4; ++i) t[k].d[i] = static_cast<float>(d.d[i]);
    }
    return t;
  }();
  return table;
}

}  // namespace apps::rm61
