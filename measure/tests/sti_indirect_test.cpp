// The indirect STI against the modulation transfer of exponential decays
// and of noise, and its corrections and weights.
#include "measure/sti_indirect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "measure/stipa.h"
#include "measure/tests/synthetic_room.h"

namespace {

using namespace measure;
using measure::testing::MakeRoom;
using measure::testing::SyntheticRoom;
constexpr double kRate = 64000.0;

// The STI the formula gives for a diffuse decay of T (and a signal-to-noise ratio).
double FormulaSti(double t, double snrDb, bool female) {
  double mti[kStiOctaves];
  for (int k = 0; k < kStiOctaves; ++k) {
    double sum = 0;
    for (int f = 0; f < kStiModulations; ++f) {
      double m = ReverbModulationTransfer(StiModulationFrequencyHz(f), t);
      if (std::isfinite(snrDb)) m *= NoiseModulationTransfer(snrDb);
      sum += StiTransmissionIndex(m);
    }
    mti[k] = sum / kStiModulations;
  }
  return StiFromMti(mti, female);
}

TEST(IndirectSti, ModulationTransferOfDecaysMeetsTheFormula) {
  for (double t : {0.3, 1.0, 2.5}) {
    SyntheticRoom room;
    room.reverbTimeS = t;
    room.lengthS = std::max(2.0, 1.5 * t);
    room.noiseBelowDb = 60.0;
    const IndirectStiResult r = IndirectSti(MakeRoom(room), kRate);
    ASSERT_TRUE(r.ok) << r.error;
    // The 125 and 250 Hz octaves of one response fluctuate by themselves at
    // the higher modulation frequencies (their noise is only 88 and 177 Hz
    // wide); the transfer is checked from 500 Hz up, the STI over all bands.
    for (int k = 2; k < kStiOctaves; ++k) {
      for (int f = 0; f < kStiModulations; ++f) {
        EXPECT_NEAR(r.m[k][f], ReverbModulationTransfer(StiModulationFrequencyHz(f), t), 0.035)
            << t << " s, band " << k << ", " << StiModulationFrequencyHz(f) << " Hz";
      }
    }
    EXPECT_NEAR(r.stiMale, FormulaSti(t, INFINITY, false), 0.01) << t;
    EXPECT_NEAR(r.stiFemale, FormulaSti(t, INFINITY, true), 0.01) << t;
  }
}

TEST(IndirectSti, BackgroundNoiseLevelsReduceTheTransferAsTheirRatioSays) {
  SyntheticRoom room;
  room.reverbTimeS = 0.8;
  IndirectStiOptions options;
  options.hasSpeechLevels = true;
  options.hasNoiseLevels = true;
  for (int k = 0; k < kStiOctaves; ++k) {
    // Loud enough that the reception threshold does not count, quiet enough for no masking.
    options.speechDb[k] = 50.0 + (k == 0 ? 6.0 : 0.0);
    options.noiseDb[k] = options.speechDb[k] - 3.0;
  }
  const IndirectStiResult r = IndirectSti(MakeRoom(room), kRate, options);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.stiMale, FormulaSti(0.8, 3.0, false), 0.015);
}

TEST(IndirectSti, TransmissionIndexWeightsAndMaskingTable) {
  EXPECT_DOUBLE_EQ(StiTransmissionIndex(0.0), 0.0);
  EXPECT_DOUBLE_EQ(StiTransmissionIndex(1.0), 1.0);
  EXPECT_NEAR(StiTransmissionIndex(0.5), 0.5, 1e-12);       // 0 dB
  EXPECT_DOUBLE_EQ(StiTransmissionIndex(0.99999), 1.0);     // beyond +15 dB
  double ones[kStiOctaves], zeros[kStiOctaves] = {};
  for (double& v : ones) v = 1.0;
  EXPECT_NEAR(StiFromMti(ones, false), 1.0, 1e-9);          // the weights add up
  EXPECT_NEAR(StiFromMti(ones, true), 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(StiFromMti(zeros, false), 0.0);
  // The female weights leave the 125 Hz band out.
  double a[kStiOctaves], b[kStiOctaves];
  for (int k = 0; k < kStiOctaves; ++k) a[k] = b[k] = 0.6;
  a[0] = 0.3, b[0] = 0.9;
  EXPECT_DOUBLE_EQ(StiFromMti(a, true), StiFromMti(b, true));
  EXPECT_LT(StiFromMti(a, false), StiFromMti(b, false) - 0.02);
  struct Row {
    double level, factor;
  } rows[] = {{45.0, 0.0}, {45.01, 1e-4}, {55.01, std::pow(10.0, -3.5)}, {65.5, std::pow(10.0, -2.5)},
              {80.0, 0.01}, {90.0, std::pow(10.0, -1.5)}, {95.0, std::pow(10.0, -1.5)}, {95.01, 0.1}};
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(StiMaskingFactor(row.level), row.factor) << row.level;
}

TEST(IndirectSti, QuietSpeechLosesToTheReceptionThreshold) {
  SyntheticRoom room;
  room.reverbTimeS = 0.5;
  const std::vector<double> ir = MakeRoom(room);
  IndirectStiOptions loud, quiet;
  loud.hasSpeechLevels = quiet.hasSpeechLevels = true;
  SpeechSpectrum(70.0, loud.speechDb);
  SpeechSpectrum(35.0, quiet.speechDb);
  const double plain = IndirectSti(ir, kRate).stiMale;
  const double atLoud = IndirectSti(ir, kRate, loud).stiMale;
  const double atQuiet = IndirectSti(ir, kRate, quiet).stiMale;
  EXPECT_NEAR(atLoud, plain, 0.03);
  EXPECT_LT(atQuiet, plain - 0.1);
}

TEST(IndirectSti, ResponsesTooShortOrEmptyAreRefused) {
  EXPECT_FALSE(IndirectSti(std::vector<double>(1000, 0.0), kRate).ok);
  const IndirectStiResult silent = IndirectSti(std::vector<double>(64000, 0.0), kRate);
  EXPECT_FALSE(silent.ok);
  EXPECT_FALSE(silent.error.empty());
  EXPECT_FALSE(IndirectSti(std::vector<double>(64000, 0.0), 16000.0).ok);
}

}  // namespace
