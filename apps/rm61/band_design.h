// Geometry and filter design of the analyser's fractional-octave bands: 11
// stages (64000 / 2^s Hz), each with the same 22 band-pass filters in the
// top octave of its rate.
#pragma once

#include <array>

namespace apps::rm61 {

constexpr int kStages = 11;         // stage s runs at 64000 / 2^s Hz, s = 0..10
constexpr int kBandsPerStage = 22;  // 1 octave, 3 thirds, 6 sixths, 12 twelfths
constexpr int kBands = kStages * kBandsPerStage;  // 242, index b = 22 * s + k
constexpr int kOctaveBand = 0;      // k of the octave band
constexpr int kFirstThird = 1;      // k = 1..3, high to low
constexpr int kFirstSixth = 4;      // k = 4..9, high to low
constexpr int kFirstTwelfth = 10;   // k = 10..21, high to low
constexpr double kStageZeroRateHz = 64000.0;

// Coefficients of one band filter: a gain, a first-order section mapped to
// second order (c1, c2) and a second-order section mapped to fourth order
// (d1..d4); the numerator is G * (1 - z^-2)^3.
struct BandCoefficients {
  float gain = 0.0F;  // G
  float c1 = 0.0F;
  float c2 = 0.0F;
  std::array<float, 4> d{};  // d1..d4
};

// The same coefficients in double precision, as designed.
struct BandDesign {
  double gain = 0.0;
  double c1 = 0.0;
  double c2 = 0.0;
  std::array<double, 4> d{};
};

// log2 of a band's centre relative to the octave centre of its stage
// (k = 0..21): 0; 1/3, 0, -1/3; 1/3 - j/6; 1/3 - j/12.
double BandOffsetOctaves(int k);

// Half width of band k in octaves: 1/2, 1/6, 1/12 or 1/24.
double BandHalfWidthOctaves(int k);

// Exact centre frequency of band b = 22 * s + k, Hz (16000 * 2^-s * 2^x_k).
double BandCentreHz(int band);

// Sample rate of stage s, Hz.
double StageRateHz(int stage);

// Band edges of band k in radians at its stage's rate: w1 < w2, both
// around pi/2 * 2^x_k.
void BandEdgesRad(int k, double& w1Rad, double& w2Rad);

// Designs the band-pass filter for the edges w1 < w2 (radians at the stage
// rate, 0 < w1 < w2 < pi): a third-order low-pass prototype at 3800 Hz of a
// 64000 Hz rate, bilinear, then the digital low-pass to band-pass
// transformation with the prototype's cut-off taken as pi/8.
BandDesign DesignBandFilter(double w1Rad, double w2Rad);

// Magnitude of a designed filter at the normalised frequency wRad.
double BandResponseMagnitude(const BandDesign& design, double wRad);

// The 22 filters every stage runs, k = 0..21, rounded to float.
const std::array<BandCoefficients, kBandsPerStage>& StageBandCoefficients();

}  // namespace apps::rm61
