// The STIPA test signal generator: level, spectrum, repeatability and the
// true modulation transfer of its degradations.
#include "measure/stipa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

double Rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / x.size());
}

TEST(Stipa, RmsLevelIsTheOneAskedForAndNoiseAddsItsShare) {
  measure::StipaOptions options;
  options.levelDb = -26.0;
  std::vector<float> signal(measure::StipaGenerator::kCarrierSamples);
  measure::StipaGenerator(options).Generate(signal.data(), static_cast<int64_t>(signal.size()));
  EXPECT_NEAR(20.0 * std::log10(Rms(signal)), -26.0, 0.2);

  options.snrDb = 0.0;  // noise as strong as the signal: +3 dB
  measure::StipaGenerator(options).Generate(signal.data(), static_cast<int64_t>(signal.size()));
  EXPECT_NEAR(20.0 * std::log10(Rms(signal)), -23.0, 0.3);
}

TEST(Stipa, SameSeedRepeatsAndPiecesJoinSeamlessly) {
  measure::StipaOptions options;
  options.reverbTimeS = 0.7;
  options.snrDb = 10.0;
  measure::StipaGenerator a(options), b(options);
  std::vector<float> whole(20000), pieces(20000);
  a.Generate(whole.data(), 20000);
  b.Generate(pieces.data(), 7);
  b.Generate(pieces.data() + 7, 19993);
  EXPECT_EQ(whole, pieces);
  options.seed = 2;
  std::vector<float> other(20000);
  measure::StipaGenerator(options).Generate(other.data(), 20000);
  EXPECT_NE(whole, other);
}

TEST(Stipa, TrueModulationFollowsTheNoiseAndReverberationFormulas) {
  EXPECT_DOUBLE_EQ(measure::NoiseModulationTransfer(0.0), 0.5);
  EXPECT_NEAR(measure::NoiseModulationTransfer(10.0), 1.0 / 1.1, 1e-12);
  EXPECT_DOUBLE_EQ(measure::NoiseModulationTransfer(INFINITY), 1.0);
  // 2 pi F T / 13.8 = 1 gives 1 / sqrt 2.
  EXPECT_NEAR(measure::ReverbModulationTransfer(13.8 / (2.0 * M_PI), 1.0), std::sqrt(0.5), 1e-12);
  measure::StipaOptions options;
  options.snrDb = 3.0;
  options.reverbTimeS = 1.5;
  const measure::StipaGenerator generator(options);
  for (int b = 0; b < measure::kStipaBands; ++b) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(generator.TrueModulation(b, j),
                  measure::NoiseModulationTransfer(3.0) *
                      measure::ReverbModulationTransfer(measure::StipaModulationHz(b, j), 1.5),
                  1e-12);
    }
  }
  EXPECT_DOUBLE_EQ(measure::StipaGenerator().TrueModulation(3, 1), 1.0);
}

TEST(Stipa, BandsFollowTheSpeechSpectrumAndStayInTheirHalfOctave) {
  // Each band's energy sits between fc 2^-1/4 and fc 2^1/4: a Goertzel at
  // the centre finds energy, one at the octave's edge (fc sqrt 2) none.
  std::vector<float> signal(64000);
  measure::StipaGenerator().Generate(signal.data(), 64000);
  auto power = [&](double frequencyHz) {
    // Mean power in a 60 Hz wide slot around frequencyHz, in 1 Hz steps.
    double sum = 0.0;
    for (double f = frequencyHz - 30.0; f <= frequencyHz + 30.0; f += 1.0) {
      double re = 0.0, im = 0.0;
      for (size_t n = 0; n < signal.size(); ++n) {
        re += signal[n] * std::cos(2.0 * M_PI * f * n / 64000.0);
        im += signal[n] * std::sin(2.0 * M_PI * f * n / 64000.0);
      }
      sum += re * re + im * im;
    }
    return sum;
  };
  const double at1k = power(1000.0), at2k = power(2000.0);
  const double edge = power(1000.0 * std::sqrt(2.0));
  // 2 kHz lies 6 dB below 1 kHz, and its band is twice as wide: -9 dB per Hz.
  EXPECT_NEAR(10.0 * std::log10(at2k / at1k), -9.0, 1.5);
  EXPECT_LT(edge, at1k * 1e-3);  // only the modulation's far sidebands
}

}  // namespace
