// Microphone calibration files: each sensitivity form and each fault, and
// the correction filter against a known response.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "sim/mic_calibration.h"
#include "sim/source.h"

namespace sim {
namespace {

struct FileCase {
  const char* what;
  const char* text;
  bool ok;
  double calibratorDbfs;  // NaN: none given
  const char* error;      // part of the message, with its line
};

const double kNone = std::nan("");

TEST(MicCalibration, FormsAndFaultsOfFiles) {
  const FileCase kCases[] = {
      {"plain points, comments, blank lines, phase", "# maker's file\n\n20 -1.5 10\n1000 0 0\n20000 2.5 -30\n", true,
       kNone, ""},
      {"sensitivity factor", "\"Sens Factor =-1.2dB, SERNO: 7001234\"\n20\t-1.5\n20000\t2.5\n", true,
       -32.0206 - 1.2, ""},
      {"dBFS reading of a calibrator", "94 dB SPL = -20.5 dBFS\n100;0.1\n10000;-0.3\n", true, -20.5, ""},
      {"dBFS reading, the other way round", "* dBFS at 94 dB: -18.25\n100 0.1\n10000 -0.3\n", true, -18.25, ""},
      {"mV/Pa with the card's full scale", "Sensitivity 50 mV/Pa\nFull scale = 2 V\n100 0\n1000 0\n", true, -32.0206, ""},
      {"dBV with the card's full scale", "# Sensitivity: -26.02 dBV\n# Full scale: 2 V\n100 0\n1000 0\n", true,
       -32.0206, ""},
      {"column header and CRLF", "Freq(Hz)\tSPL(dB)\tPhase(deg)\r\n20\t0\t0\r\n20000\t1\t0\r\n", true, kNone, ""},
      {"decimal comma", "20 -1.5\n1000,5 0,2\n20000 1\n", false, kNone, "f:2: decimal comma"},
      {"unsorted frequencies", "20 0\n2000 0\n1000 0\n", false, kNone, "f:3: frequencies must rise: 1000 Hz after 2000 Hz"},
      {"a repeated frequency", "20 0\n20 1\n", false, kNone, "f:2: frequencies must rise"},
      {"one point", "# one\n1000 0\n", false, kNone, "f: fewer than two points"},
      {"no points", "", false, kNone, "f: fewer than two points"},
      {"response beyond 30 dB", "20 -31\n1000 0\n", false, kNone, "f:1: a response of -31 dB lies outside +-30 dB"},
      {"garbage after a number", "20 0\n1000 zero\n", false, kNone, "f:2: not a point"},
      {"four numbers", "20 0 0 0\n1000 0\n", false, kNone, "f:1: a point is \"frequency dB [phase]\", not 4 numbers"},
      {"one number", "20\n1000 0\n", false, kNone, "f:1: a point is"},
      {"zero frequency", "0 0\n1000 0\n", false, kNone, "f:1: a frequency must be above 0 Hz"},
      {"a number that is none", "20 0\n1000 1.2.3\n", false, kNone, "f:2: not a number: \"1.2.3\""},
      {"mV/Pa without full scale", "x\nSensitivity = 12 mV/Pa\n20 0\n1000 0\n", false, kNone,
       "f:2: a sensitivity in volts per pascal needs the card's full scale"},
      {"sensitivity factor without a number", "Sens Factor = n/a dB\n20 0\n1000 0\n", false, kNone,
       "f:1: no sensitivity factor"},
  };
  for (const FileCase& k : kCases) {
    SCOPED_TRACE(k.what);
    MicCalibration c;
    std::string error;
    const bool ok = ParseMicCalibration(k.text, "f", c, error);
    ASSERT_EQ(ok, k.ok) << error;
    if (!ok) {
      EXPECT_EQ(error.rfind(k.error, 0), 0u) << error;
      continue;
    }
    EXPECT_GE(c.frequencyHz.size(), 2u);
    if (std::isnan(k.calibratorDbfs)) {
      EXPECT_FALSE(c.calibratorDbfs.has_value());
      EXPECT_EQ(c.Scale(), 1.0);
    } else {
      ASSERT_TRUE(c.calibratorDbfs.has_value());
      EXPECT_NEAR(*c.calibratorDbfs, k.calibratorDbfs, 0.005);
      // Scaled, the calibrator reads as on the module: 94.0 dB SPL.
      EXPECT_NEAR(*c.calibratorDbfs + 20.0 * std::log10(c.Scale()), -32.0206, 1e-9);
    }
  }
}

TEST(MicCalibration, AFileThatCannotBeReadSaysSo) {
  MicCalibration c;
  std::string error;
  EXPECT_FALSE(ReadMicCalibration("/nonexistent/mic.txt", c, error));
  EXPECT_EQ(error.rfind("/nonexistent/mic.txt: cannot be read", 0), 0u) << error;
}

// Magnitude in dB of taps at frequencyHz (64000 Hz).
double GainDb(const std::vector<float>& taps, double frequencyHz) {
  std::complex<double> sum = 0.0;
  const double w = -2.0 * std::numbers::pi * frequencyHz / 64000.0;
  for (size_t i = 0; i < taps.size(); ++i) sum += static_cast<double>(taps[i]) * std::polar(1.0, w * static_cast<double>(i));
  return 20.0 * std::log10(std::abs(sum));
}

TEST(MicCalibration, AShelfIsCorrectedWithinATenthOfADecibelInEveryThirdOctave) {
  // A microphone 6 dB hot above 4 kHz (a second-order shelf), in twelfth
  // octaves from 20 Hz to 20 kHz as makers give it.
  auto shelfDb = [](double f) { return 6.0 / (1.0 + std::pow(4000.0 / f, 4.0)); };
  std::string text = "# shelf\n";
  for (double f = 20.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 12.0)) {
    text += std::to_string(f) + " " + std::to_string(shelfDb(f)) + "\n";
  }
  MicCalibration c;
  std::string error;
  ASSERT_TRUE(ParseMicCalibration(text, "shelf", c, error)) << error;
  const std::vector<float> taps = DesignCorrection(c);
  ASSERT_EQ(taps.size(), 4096u);
  // Each band's power through microphone and correction, against flat.
  double worst = 0.0;
  for (int band = 20; band <= 42; ++band) {  // 100 Hz .. 16 kHz
    const double centre = 1000.0 * std::pow(2.0, (band - 30) / 3.0);
    const double low = centre * std::pow(2.0, -1.0 / 6.0);
    const double high = centre * std::pow(2.0, 1.0 / 6.0);
    double power = 0.0;
    int count = 0;
    for (double f = low; f < high; f += (high - low) / 40.0) {
      power += std::pow(10.0, (shelfDb(f) + GainDb(taps, f)) / 10.0);
      ++count;
    }
    const double errorDb = 10.0 * std::log10(power / count);
    worst = std::max(worst, std::fabs(errorDb));
    EXPECT_LT(std::fabs(errorDb), 0.1) << centre << " Hz";
  }
  std::printf("shelf corrected: worst third-octave band 100 Hz - 16 kHz off by %.3f dB\n", worst);
  // Minimum phase: the energy lies at the start.
  double early = 0.0;
  double all = 0.0;
  for (size_t i = 0; i < taps.size(); ++i) {
    all += static_cast<double>(taps[i]) * taps[i];
    if (i < 64) early += static_cast<double>(taps[i]) * taps[i];
  }
  EXPECT_GT(early / all, 0.99);
}

}  // namespace
}  // namespace sim
