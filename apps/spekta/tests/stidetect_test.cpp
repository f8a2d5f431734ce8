// The STI-PA detector against the formula chain on degraded test signals,
// and its edge cases.
#include "apps/spekta/stidetect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "apps/spekta/tests/sti_reference.h"
#include "measure/stipa.h"
#include "measure/testing/count_allocations.h"


namespace {

using namespace apps::spekta;
using apps::spekta::testing::MeasureCase;
using apps::spekta::testing::StiCase;
using apps::spekta::testing::StiCases;

constexpr double kPi = 3.14159265358979323846;

// A tone at frequencyHz whose intensity is modulated at modulationHz to
// depth (amplitude sqrt(1 + depth sin)), peak amplitude about amplitude.
std::vector<int16_t> ModulatedTone(double seconds, double frequencyHz, double amplitude,
                                   double modulationHz, double depth) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * kStiSampleRateHz));
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / kStiSampleRateHz;
    const double envelope = std::sqrt(1.0 + depth * std::sin(2.0 * kPi * modulationHz * t));
    out[n] = static_cast<int16_t>(
        std::lround(amplitude * envelope * std::sin(2.0 * kPi * frequencyHz * t)));
  }
  return out;
}

void Feed(StiDetect& detect, const std::vector<int16_t>& samples, size_t piece) {
  for (size_t done = 0; done < samples.size(); done += piece) {
    const size_t n = std::min(piece, samples.size() - done);
    EXPECT_EQ(detect.Process(samples.data() + done, static_cast<int>(n)), 0);
  }
}

class FormulaChain : public ::testing::TestWithParam<StiCase> {};

// Line carriers hold no fluctuation of their own at the modulation
// frequencies, so any difference is the detector's.
TEST_P(FormulaChain, FifteenSecondTestMatchesTheTrueModulationTransfer) {
  const auto r = MeasureCase(GetParam(), 15.0, true);
  for (int voice = 0; voice < 2; ++voice) {
    EXPECT_NEAR(r.sti[voice], r.reference[voice].sti, 0.02) << "voice " << voice;
  }
  for (int k = 0; k < kStiBands; ++k) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(r.rawM[k][j], r.trueM[k][j], 0.02) << "band " << k << " j " << j;
      EXPECT_NEAR(r.correctedM[k][j], r.reference[0].correctedM[k][j], 0.02)
          << "band " << k << " j " << j;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<StiCase>& info) {
  std::string name;
  for (char c : info.param.name) {
    if (c == '-') name += "minus";
    if (c == '+') name += "plus";
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(DegradedSignals, FormulaChain, ::testing::ValuesIn(StiCases()), CaseName);

// The standard signal's noise carriers fluctuate by themselves (one 15 s
// test scatters by about 0.018 STI near 0.87); from 0.9 down to 0.4 the
// average of three 15 s tests, as the meter averages, stays within 0.03.
TEST(NoiseCarriers, AverageOfThreeFifteenSecondTestsIsWithinThreeHundredthsFromGoodToFair) {
  int checked = 0;
  for (const auto& c : StiCases()) {
    if (c.reverbTimeS > 1.5 || c.snrDb < 0.0) continue;
    const auto tests = apps::spekta::testing::MeasureCaseTests(c, 15.0, 3, false, 1);
    for (int voice = 0; voice < 2; ++voice) {
      double error = 0.0;
      for (const auto& r : tests) error += (r.sti[voice] - r.reference[voice].sti) / 3.0;
      EXPECT_NEAR(error, 0.0, 0.03) << c.name << " voice " << voice;
    }
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

TEST(StiDetect, FreshDetectorReadsNoWindowsAndZeroSti) {
  StiDetect detect;
  EXPECT_EQ(detect.ComputeSti(0), 0.0f);
  EXPECT_EQ(detect.ComputeSti(1), 0.0f);
  for (int k = 0; k < kStiBands; ++k) {
    EXPECT_EQ(detect.GetWindowCount(k), 0);
    EXPECT_NEAR(detect.GetBandLevel(k), -30.0f, 1e-4);  // P = 0.001
    EXPECT_EQ(detect.GetModulationIndex(k, 0), 0.0f);
    EXPECT_EQ(detect.GetModulationIndex(k, 1), 0.0f);
    EXPECT_EQ(detect.GetRtaBandLevel(k, 0), 0.0f);
  }
}

TEST(StiDetect, TestShorterThanABandsWindowLeavesThatBandEmpty) {
  StiDetect detect;
  measure::StipaGenerator generator;
  std::vector<float> signal(3 * kStiSampleRateHz);
  generator.Generate(signal.data(), static_cast<int64_t>(signal.size()));
  std::vector<int16_t> samples(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) samples[i] = static_cast<int16_t>(signal[i] * 32767);
  Feed(detect, samples, 6400);
  detect.ComputeSti(0);
  EXPECT_GE(detect.GetWindowCount(0), 1);  // 8 kHz: 2 s windows
  EXPECT_GE(detect.GetWindowCount(3), 1);  // 1 kHz: 2.5 s
  EXPECT_EQ(detect.GetWindowCount(4), 0);  // 500 Hz: 7.94 s
  EXPECT_NEAR(detect.GetBandLevel(4), -30.0f, 1e-4);
  EXPECT_EQ(detect.GetModulationIndex(4, 0), 0.0f);
  EXPECT_EQ(detect.GetMti(4), 0.0f);
  EXPECT_GT(detect.GetMti(0), 0.5f);
}

TEST(StiDetect, RunningStiGrowsFromZeroAsWindowsCompleteAndEndsAtTheFinalValue) {
  StiDetect detect;
  detect.SetCalibration(apps::spekta::testing::kCaseCalibrationDb);
  measure::StipaOptions options;
  options.levelDb = apps::spekta::testing::kCaseLevelDb;
  options.lineCarriers = true;
  measure::StipaGenerator generator(options);
  std::vector<float> block(6400);
  std::vector<int16_t> samples(6400);
  std::vector<float> running;
  for (int b = 0; b < 150; ++b) {
    generator.Generate(block.data(), 6400);
    for (int i = 0; i < 6400; ++i) samples[i] = static_cast<int16_t>(std::lround(block[i] * 32767));
    detect.Process(samples.data(), 6400);
    running.push_back(detect.ComputeSti(0));
  }
  EXPECT_EQ(running[9], 0.0f);      // 1 s: no window has completed
  EXPECT_GT(running[40], 0.1f);     // 4 s: the short-window bands count
  EXPECT_GT(running.back(), 0.8f);  // every band has its windows
  StiDetect copy = detect;
  EXPECT_EQ(copy.ComputeSti(0), running.back());
}

TEST(StiDetect, ToneModulatedToTheTestSignalsDepthReadsIndexOne) {
  // 1 kHz band: 2 Hz and 10 Hz in 2.5 s windows.
  StiDetect detect;
  detect.SetCalibration(60.0f);
  Feed(detect, ModulatedTone(5.0, 1000.0, 8000.0, 2.0, kStipaModulationDepth), 6400);
  detect.ComputeSti(0);
  EXPECT_GE(detect.GetWindowCount(3), 2);
  EXPECT_NEAR(detect.GetRawModulationIndex(3, 0), 1.0f, 0.02f);
  EXPECT_NEAR(detect.GetRawModulationIndex(3, 1), 0.0f, 0.02f);
  EXPECT_TRUE(detect.IsBandValid(3));
}

TEST(StiDetect, SteadyToneGivesIndexNearZeroAndTransmissionZero) {
  StiDetect detect;
  detect.SetCalibration(60.0f);
  Feed(detect, ModulatedTone(5.0, 1000.0, 8000.0, 2.0, 0.0), 6400);
  detect.ComputeSti(0);
  EXPECT_LT(detect.GetRawModulationIndex(3, 0), 0.02f);
  EXPECT_LT(detect.GetRawModulationIndex(3, 1), 0.02f);
  EXPECT_EQ(detect.GetMti(3), 0.0f);
}

TEST(StiDetect, IndexAtOrAbovePerfectCountsAsPerfectAndMarksTheBandInvalid) {
  // Depth 0.9 reads 0.9 / 0.55 = 1.64: SNR 40 dB, TI 1, never a division
  // by zero; above 1.3 the band is not trusted.
  StiDetect detect;
  detect.SetCalibration(60.0f);
  Feed(detect, ModulatedTone(5.0, 1000.0, 8000.0, 2.0, 0.9), 6400);
  detect.ComputeSti(0);
  EXPECT_NEAR(detect.GetRawModulationIndex(3, 0), 0.9f / kStipaModulationDepth, 0.03f);
  EXPECT_GE(detect.GetModulationIndex(3, 0), 0.9999f);
  EXPECT_FALSE(detect.IsBandValid(3));
  EXPECT_FLOAT_EQ(detect.GetMti(3), 0.5f);  // TI 1 at 2 Hz, 0 at 10 Hz
}

TEST(StiDetect, SilenceGivesIndexZeroAndLevelsOfZeroIntensityReadZero) {
  StiDetect detect;
  Feed(detect, std::vector<int16_t>(3 * kStiSampleRateHz, 0), 6400);
  const float sti = detect.ComputeSti(0);
  EXPECT_EQ(sti, 0.0f);
  EXPECT_GE(detect.GetWindowCount(0), 1);
  EXPECT_EQ(detect.GetModulationIndex(0, 0), 0.0f);  // intensity total 0: index 0
  EXPECT_EQ(detect.GetMti(0), 0.0f);                 // SNR -inf: TI 0, no NaN
  EXPECT_EQ(detect.GetBandLevel(0), 0.0f);           // P = 0 reads 0 dB
  // Silence has no intensity; a band whose long window has not completed
  // yet stands in with P = 0.001 (-30 dB), and the total is their sum.
  int waiting = 0;
  for (int k = 0; k < 7; ++k) waiting += detect.GetWindowCount(k) == 0;
  ASSERT_GT(waiting, 0);  // 3 s: the 125 Hz band's window is longer
  ASSERT_LT(waiting, 7);
  EXPECT_NEAR(detect.GetTotalLevel(), 10.0 * std::log10(0.001 * waiting), 1e-4);
}

TEST(StiDetect, MaskingFactorStepsAtTheLevelsOfTheTable) {
  EXPECT_EQ(StiMaskingFactor(31622.0f), 0.0f);
  EXPECT_EQ(StiMaskingFactor(31622.8f), 0.0001f);  // 45 dB
  EXPECT_EQ(StiMaskingFactor(3.16228e9f), 0.1f);   // 95 dB
  EXPECT_EQ(StiMaskingFactor(1.0e6f), 0.00031622f);
  EXPECT_EQ(StiMaskingFactor(1.0e12f), 0.1f);
}

TEST(StiDetect, LowerBandsLevelSelectsTheMaskingOfTheBandAbove) {
  // A loud 500 Hz tone masks the 1 kHz band: its modulation index drops by
  // g = P1k / (P1k + a(P500) P500 + threshold); a quiet one does not.
  for (const double amplitude500 : {200.0, 20000.0}) {
    // 9 s: the 500 Hz band's first window ends at 7.94 s.
    auto samples = ModulatedTone(9.0, 1000.0, 2000.0, 2.0, kStipaModulationDepth);
    const auto masker = ModulatedTone(9.0, 500.0, amplitude500, 0.63, 0.0);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(samples[i] + masker[i]);
    StiDetect detect;
    detect.SetCalibration(55.0f);  // 1 kHz band near 63 dB, masker near 80 or 40 dB
    Feed(detect, samples, 6400);
    detect.ComputeSti(0);
    const float p1k = std::pow(10.0f, detect.GetBandLevel(3) / 10.0f);
    const float p500 = std::pow(10.0f, detect.GetBandLevel(4) / 10.0f);
    const float g = p1k / (p1k + StiMaskingFactor(p500) * p500 + 4.4668f);
    EXPECT_NEAR(detect.GetModulationIndex(3, 0), detect.GetRawModulationIndex(3, 0) * g, 1e-5);
    if (amplitude500 > 1000.0) {
      EXPECT_LT(g, 0.95f);
    } else {
      EXPECT_GT(g, 0.99f);
    }
  }
}

TEST(StiDetect, LevelBelowTheReceptionThresholdReducesTheIndex) {
  StiDetect loud, quiet;
  const auto samples = ModulatedTone(5.0, 1000.0, 8000.0, 2.0, kStipaModulationDepth);
  loud.SetCalibration(60.0f);   // band about 80 dB
  quiet.SetCalibration(-15.0f);  // band about 5 dB, under the 6.5 dB threshold
  Feed(loud, samples, 6400);
  Feed(quiet, samples, 6400);
  loud.ComputeSti(0);
  quiet.ComputeSti(0);
  EXPECT_NEAR(quiet.GetBandLevel(3), loud.GetBandLevel(3) - 75.0f, 0.01f);
  EXPECT_NEAR(loud.GetModulationIndex(3, 0), loud.GetRawModulationIndex(3, 0), 0.01f);
  EXPECT_LT(quiet.GetModulationIndex(3, 0), 0.5f * quiet.GetRawModulationIndex(3, 0));
}

TEST(StiDetect, ResultsDoNotDependOnHowTheInputIsCut) {
  measure::StipaGenerator generator;
  std::vector<float> signal(4 * kStiSampleRateHz);
  generator.Generate(signal.data(), static_cast<int64_t>(signal.size()));
  std::vector<int16_t> samples(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) samples[i] = static_cast<int16_t>(signal[i] * 32767);
  StiDetect whole, pieces512, pieces100;
  Feed(whole, samples, samples.size());
  Feed(pieces512, samples, 512);
  Feed(pieces100, samples, 100);
  const float sti = whole.ComputeSti(0);
  EXPECT_EQ(pieces512.ComputeSti(0), sti);
  EXPECT_EQ(pieces100.ComputeSti(0), sti);
  for (int k = 0; k < kStiBands; ++k) {
    EXPECT_EQ(pieces100.GetWindowCount(k), whole.GetWindowCount(k));
    EXPECT_EQ(pieces100.GetBandLevel(k), whole.GetBandLevel(k));
    EXPECT_EQ(pieces100.GetModulationIndex(k, 1), whole.GetModulationIndex(k, 1));
  }
}

TEST(StiDetect, CopyContinuesExactlyLikeTheOriginal) {
  const auto samples = ModulatedTone(4.0, 2000.0, 6000.0, 1.25, 0.5);
  const std::vector<int16_t> first(samples.begin(), samples.begin() + samples.size() / 2);
  const std::vector<int16_t> second(samples.begin() + samples.size() / 2, samples.end());
  StiDetect original;
  Feed(original, first, 6400);
  StiDetect copy = original;
  Feed(original, second, 6400);
  Feed(copy, second, 6400);
  EXPECT_EQ(copy.ComputeSti(1), original.ComputeSti(1));
  EXPECT_EQ(copy.GetRtaBandLevel(2, 0), original.GetRtaBandLevel(2, 0));
}

TEST(StiDetect, ProcessAllocatesNothing) {
  StiDetect detect;
  const auto samples = ModulatedTone(1.0, 1000.0, 8000.0, 2.0, 0.5);
  const long before = test_support::allocations.load();
  detect.Process(samples.data(), static_cast<int>(samples.size()));
  detect.ComputeSti(0);
  detect.Reset();
  EXPECT_EQ(test_support::allocations.load(), before);
}

TEST(StiDetect, CalibrationShiftsBandAndRtaLevels) {
  const auto samples = ModulatedTone(3.0, 1000.0, 8000.0, 2.0, 0.0);
  StiDetect a, b;
  b.SetCalibration(100.0f);  // 10 dB above the initial factor of 1e9
  Feed(a, samples, 6400);
  Feed(b, samples, 6400);
  a.ComputeSti(0);
  b.ComputeSti(0);
  EXPECT_NEAR(b.GetBandLevel(3) - a.GetBandLevel(3), 10.0f, 0.01f);
  EXPECT_NEAR(b.GetRtaBandLevel(3, 0) - a.GetRtaBandLevel(3, 0), 10.0f, 0.01f);
  EXPECT_NE(a.GetRtaBandLevel(3, 0), 0.0f);
  // The RTA's 1 kHz band sits well above its neighbours for a 1 kHz tone.
  EXPECT_GT(a.GetRtaBandLevel(3, 0), a.GetRtaBandLevel(1, 0) - 18.0f + 20.0f);
}

TEST(StiDetect, ModulationFrequenciesAreThoseOfTheStipaTable) {
  const double expected[7][2] = {{2.5, 12.5}, {0.8, 4.0},  {1.25, 6.25}, {2.0, 10.0},
                                 {0.63, 3.15}, {1.0, 5.0}, {1.6, 8.0}};
  for (int k = 0; k < kStiBands; ++k) {
    EXPECT_NEAR(StiModulationFrequencyHz(k, 0), expected[k][0], 0.001);
    EXPECT_NEAR(StiModulationFrequencyHz(k, 1), expected[k][1], 0.001);
  }
}

}  // namespace

namespace {

// Every band reads the test signal's own spectrum: the generator's band
// levels (measure::StipaBandLevelDb) come back within 0.5 dB, and with the
// program's calibration (constant - 49 + 55.08, gain 0) the total reads what
// the level meter's flat reading of the same constant does: the mean square
// of the samples less 49 dB.
TEST(StiDetectLevels, BandLevelsFollowTheSignalsSpectrum) {
  measure::StipaOptions options;
  options.levelDb = -20.0;
  options.lineCarriers = true;
  measure::StipaGenerator generator(options);
  std::vector<float> signal(12 * 64000);
  generator.Generate(signal.data(), static_cast<int64_t>(signal.size()));
  std::vector<int16_t> samples(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) samples[i] = static_cast<int16_t>(std::lround(signal[i] * 32767.0));
  StiDetect detect;
  detect.SetCalibration(-49.0f + 55.08f);
  detect.Process(samples.data(), static_cast<int>(samples.size()));
  detect.ComputeSti(0);
  const double totalDb = 20.0 * std::log10(32767.0 * std::pow(10.0, -20.0 / 20.0)) - 49.0;
  double relative = 0.0;
  for (int b = 0; b < 7; ++b) relative += std::pow(10.0, measure::StipaBandLevelDb(b) / 10.0);
  for (int k = 0; k < kStiBands; ++k) {
    const double want = totalDb + measure::StipaBandLevelDb(6 - k) - 10.0 * std::log10(relative);
    EXPECT_NEAR(detect.GetBandLevel(k), want, 0.5) << StiBandCentreHz(k) << " Hz";
  }
  EXPECT_NEAR(detect.GetTotalLevel(), totalDb, 0.3);
}

}  // namespace
