// Reference STI chain and the measurement of degraded test signals.
#include "apps/spekta/tests/sti_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "apps/spekta/stidetect.h"
#include "measure/stipa.h"

namespace apps::spekta::testing {

namespace {

// Male and female weights, 8 kHz band first.
const double kAlphaMale[7] = {0.173, 0.224, 0.309, 0.233, 0.23, 0.127, 0.085};
const double kAlphaFemale[7] = {0.194, 0.25, 0.328, 0.216, 0.223, 0.117, 0.0};
// Beta i weighs the redundancy of adjacent bands i and i + 1, hence six values for seven bands.
const double kBetaMale[6] = {0.095, 0.047, 0.011, 0.065, 0.078, 0.085};
const double kBetaFemale[6] = {0.076, 0.025, 0.062, 0.066, 0.099, 0.0};
// Each band's reception threshold in dB, indexed in the same band order as the weights.
const double kReceptionDb[7] = {12.0, 8.0, 7.5, 6.5, 12.0, 27.0, 46.0};

// Auditory masking slope (dB) of a masker band at levelDb, stepwise.
double MaskingDb(double levelDb) {
  // Gives the masking slope of the masker level. Below 45 dB it returns -infinity, so pow in
  // ReferenceSti yields zero masking intensity; a 70 dB masker gives -25 dB, a masking intensity
  // of 45 dB.
  if (levelDb >= 95.0) return -10.0;
  if (levelDb >= 85.0) return -15.0;
  if (levelDb >= 75.0) return -20.0;
  if (levelDb >= 65.0) return -25.0;
  if (levelDb >= 55.0) return -35.0;
  if (levelDb >= 45.0) return -40.0;
  return -std::numeric_limits<double>::infinity();
}

}  // namespace

const std::vector<StiCase>& StiCases() {
  // The list is built once, on the first call; infinity marks no noise and a reverberation time of
  // 0 marks none.
  static const double kNone = std::numeric_limits<double>::infinity();
  static const std::vector<StiCase> cases = {
      {"noise SNR +12 dB", 12.0, 0.0},  {"noise SNR +6 dB", 6.0, 0.0},
      {"noise SNR 0 dB", 0.0, 0.0},     {"noise SNR -6 dB", -6.0, 0.0},
      {"noise SNR -9 dB", -9.0, 0.0},   {"reverberation 0.3 s", kNone, 0.3},
      {"reverberation 1.0 s", kNone, 1.0}, {"reverberation 2.5 s", kNone, 2.5},
      {"reverberation 6 s", kNone, 6.0},  {"SNR +3 dB and RT 1.2 s", 3.0, 1.2},
  };
  return cases;
}

StiReference ReferenceSti(const double trueM[7][2], const double levelDb[8], int voice) {
  StiReference out;
  for (int k = 0; k < 7; ++k) {
    const double intensity = std::pow(10.0, levelDb[k] / 10.0);
    // The band's masker is channel k + 1, the next lower band; for k = 6 it is channel 7.
    const double maskerDb = levelDb[k + 1];
    const double masking = std::pow(10.0, (maskerDb + MaskingDb(maskerDb)) / 10.0);
    const double threshold = std::pow(10.0, kReceptionDb[k] / 10.0);
    double ti[2];
    for (int j = 0; j < 2; ++j) {
      // Scales the true index by the share of the band's intensity in intensity plus masking plus
      // threshold, so a quiet or masked band loses modulation.
      const double m = trueM[k][j] * intensity / (intensity + masking + threshold);
      out.correctedM[k][j] = m;
      // Ends of the range are handled before log10, which m / (1 - m) would send to infinity at m
      // = 1 and to NaN at m = 0. For example m = 0.5 gives 0 dB and a transmission index of 0.5,
      // and m = 0.9 gives 9.54 dB and 0.818.
      double snr = m >= 1.0 ? 15.0 : m <= 0.0 ? -15.0 : 10.0 * std::log10(m / (1.0 - m));
      snr = std::clamp(snr, -15.0, 15.0);
      ti[j] = (snr + 15.0) / 30.0;
    }
    out.mti[k] = (ti[0] + ti[1]) / 2.0;
  }
  // Voice 0 selects the male weights and any other value the female ones.
  const double* alpha = voice == 0 ? kAlphaMale : kAlphaFemale;
  const double* beta = voice == 0 ? kBetaMale : kBetaFemale;
  double sti = 0.0;
  for (int k = 0; k < 7; ++k) sti += alpha[k] * out.mti[k];
  // Subtracts the root of each adjacent pair's MTI product, weighted by beta.
  for (int k = 0; k < 6; ++k) sti -= beta[k] * std::sqrt(out.mti[k] * out.mti[k + 1]);
  out.sti = sti;
  return out;
}

// One generator serves all the tests, so test t reads the t-th consecutive stretch of the stream.
// Each test gets a fresh detector, so no results carry over between tests.
std::vector<StiMeasurement> MeasureCaseTests(const StiCase& c, double seconds, int tests,
                                             bool lineCarriers, unsigned seed) {
  measure::StipaOptions options;
  options.levelDb = kCaseLevelDb;
  options.snrDb = c.snrDb;
  options.reverbTimeS = c.reverbTimeS;
  options.seed = seed;
  options.lineCarriers = lineCarriers;
  measure::StipaGenerator generator(options);
  std::vector<StiMeasurement> results;
  constexpr int kBlock = 6400;
  std::vector<float> block(kBlock);
  std::vector<int16_t> samples(kBlock);
  // total need not be a multiple of 6400; the last block takes the remainder.
  const int64_t total = static_cast<int64_t>(seconds * kStiSampleRateHz);
  for (int t = 0; t < tests; ++t) {
    StiDetect detect;
    detect.SetCalibration(static_cast<float>(kCaseCalibrationDb));
    for (int64_t done = 0; done < total; done += kBlock) {
      const int n = static_cast<int>(std::min<int64_t>(kBlock, total - done));
      generator.Generate(block.data(), n);
      for (int i = 0; i < n; ++i) {
        // Scales to 16-bit full scale with rounding, and clamps so that peaks beyond ±1.0 saturate
        // instead of wrapping.
        const double v = std::nearbyint(block[i] * 32767.0);
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
      }
      detect.Process(samples.data(), n);
    }
    StiMeasurement out;
    out.sti[1] = detect.ComputeSti(1);
    out.sti[0] = detect.ComputeSti(0);
    for (int k = 0; k < 8; ++k) out.levelDb[k] = detect.GetBandLevel(k);
    for (int k = 0; k < 7; ++k) {
      for (int j = 0; j < 2; ++j) {
        // The generator counts bands in the opposite order to the detector, so 6 - k is the
        // detector's band k.
        out.trueM[k][j] = generator.TrueModulation(6 - k, j);
        out.rawM[k][j] = detect.GetRawModulationIndex(k, j);
        out.correctedM[k][j] = detect.GetModulationIndex(k, j);
      }
    }
    out.reference[0] = ReferenceSti(out.trueM, out.levelDb, 0);
    out.reference[1] = ReferenceSti(out.trueM, out.levelDb, 1);
    results.push_back(out);
  }
  return results;
}

// Runs a single test and takes the one result.
StiMeasurement MeasureCase(const StiCase& c, double seconds, bool lineCarriers, unsigned seed) {
  return MeasureCaseTests(c, seconds, 1, lineCarriers, seed).front();
}

}  // namespace apps::spekta::testing
