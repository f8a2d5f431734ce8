// The indirect STI from impulse responses.
#include "measure/sti_indirect.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "measure/bands.h"
#include "measure/roomir.h"
#include "measure/stipa.h"

namespace measure {

namespace {
// One-third-octave modulation frequencies; index f here is the second index of r.m[k][f] and of
// the phasor arrays in IndirectSti.
const double kModulationHz[kStiModulations] = {0.63, 0.8, 1.0, 1.25, 1.6, 2.0, 2.5,
                                               3.15, 4.0, 5.0, 6.3,  8.0, 10.0, 12.5};
// Lowest band first: 125, 250, 500, 1k, 2k, 4k, 8k.
const double kAlphaMale[kStiOctaves] = {0.085, 0.127, 0.230, 0.233, 0.309, 0.224, 0.173};
// Each beta weighs the redundancy of band k with band k+1, so there is one fewer beta than alpha.
const double kBetaMale[kStiOctaves - 1] = {0.085, 0.078, 0.065, 0.011, 0.047, 0.095};
const double kAlphaFemale[kStiOctaves] = {0.0, 0.117, 0.223, 0.216, 0.328, 0.250, 0.194};
const double kBetaFemale[kStiOctaves - 1] = {0.0, 0.099, 0.066, 0.062, 0.025, 0.076};
const double kReceptionDb[kStiOctaves] = {46.0, 27.0, 12.0, 6.5, 7.5, 8.0, 12.0};
double Intensity(double db) { return std::pow(10.0, db / 10.0); }
}  // namespace

double StiOctaveHz(int band) { return 125.0 * std::pow(2.0, band); }
double StiModulationFrequencyHz(int index) { return kModulationHz[index]; }
double StiReceptionThresholdDb(int band) { return kReceptionDb[band]; }

double StiTransmissionIndex(double m) {
  // Zero, negative and NaN transfers give 0, and m at or above 1 gives 1 before the ratio would
  // divide by zero. For example, m = 0.9 gives 10 log 9 ≈ 9.54 dB, so the index is (9.54 + 15) /
  // 30 ≈ 0.818.
  if (!(m > 0.0)) return 0.0;
  if (m >= 1.0) return 1.0;
  const double snr = std::clamp(10.0 * std::log10(m / (1.0 - m)), -15.0, 15.0);
  return (snr + 15.0) / 30.0;
}

double StiFromMti(const double mti[kStiOctaves], bool female) {
  const double* alpha = female ? kAlphaFemale : kAlphaMale;
  const double* beta = female ? kBetaFemale : kBetaMale;
  double sti = 0.0;
  for (int k = 0; k < kStiOctaves; ++k) sti += alpha[k] * mti[k];
  // The redundancy term is the geometric mean of each pair of neighbouring MTIs.
  for (int k = 0; k + 1 < kStiOctaves; ++k) sti -= beta[k] * std::sqrt(mti[k] * mti[k + 1]);
  return std::clamp(sti, 0.0, 1.0);
}

double StiMaskingFactor(double level) {
  // The thresholds are strict, so exactly 95 dB gives 10^-1.5 and exactly 45 dB gives 0.
  if (level > 95.0) return 0.1;
  if (level > 85.0) return std::pow(10.0, -1.5);
  if (level > 75.0) return 0.01;
  if (level > 65.0) return std::pow(10.0, -2.5);
  if (level > 55.0) return std::pow(10.0, -3.5);
  if (level > 45.0) return 1e-4;
  return 0.0;
}

void SpeechSpectrum(double overallDb, double speechDb[kStiOctaves]) {
  double sum = 0.0;
  for (int k = 0; k < kStiOctaves; ++k) sum += Intensity(StipaBandLevelDb(k));
  // Subtracting 10 log of the summed shape intensities makes the seven bands add up to overallDb
  // in intensity.
  for (int k = 0; k < kStiOctaves; ++k) speechDb[k] = overallDb + StipaBandLevelDb(k) - 10.0 * std::log10(sum);
}

void FinishSti(IndirectStiResult& r, const IndirectStiOptions& o) {
  double level[kStiOctaves] = {};
  for (int k = 0; k < kStiOctaves; ++k) {
    // Without speech levels the loop stops at once, leaving level all zero and m unchanged.
    if (!o.hasSpeechLevels) break;
    const double speech = Intensity(o.speechDb[k]);
    const double noise = o.hasNoiseLevels ? Intensity(o.noiseDb[k]) : 0.0;
    level[k] = 10.0 * std::log10(speech + noise);
    // The noise reduction is speech / (speech + noise), so equal speech and noise halve every m.
    // level[k] keeps the total, which is the masker for band k+1.
    for (int f = 0; f < kStiModulations; ++f) r.m[k][f] *= speech / (speech + noise);
  }
  if (o.hasSpeechLevels) {
    for (int k = 0; k < kStiOctaves; ++k) {
      const double ik = Intensity(level[k]);
      // Band 0 has no masker. This loop reads level[k-1], so it must run after the first loop has
      // filled level.
      const double masking = k > 0 ? Intensity(level[k - 1]) * StiMaskingFactor(level[k - 1]) : 0.0;
      // If a band's level equals its reception threshold and there is no masking, g is 0.5.
      const double g = ik / (ik + masking + Intensity(kReceptionDb[k]));
      for (int f = 0; f < kStiModulations; ++f) r.m[k][f] *= g;
    }
  }
  for (int k = 0; k < kStiOctaves; ++k) {
    double sum = 0.0;
    for (int f = 0; f < kStiModulations; ++f) sum += StiTransmissionIndex(r.m[k][f]);
    r.mti[k] = sum / kStiModulations;
  }
  r.stiMale = StiFromMti(r.mti, false);
  r.stiFemale = StiFromMti(r.mti, true);
}

IndirectStiResult IndirectSti(const std::vector<double>& ir, double rateHz, const IndirectStiOptions& options) {
  IndirectStiResult r;
  // A response shorter than 0.1 s is rejected before any filtering.
  if (ir.size() < static_cast<size_t>(0.1 * rateHz)) {
    r.error = "the response is shorter than 0.1 s";
    return r;
  }
  const size_t onset = FindOnset(ir);
  BandFilterBank bank(ir.data(), ir.size(), rateHz);
  std::vector<Band> octaves = BandsBetween(BandResolution::Octave, 125.0, 8000.0);
  std::vector<double> y, e;
  for (int k = 0; k < kStiOctaves; ++k) {
    // The check runs band by band, so lower bands may already be in r.m when this returns; ok
    // stays false.
    if (octaves[static_cast<size_t>(k)].highHz >= 0.5 * rateHz) {
      r.error = "the response's rate leaves no room for the 8 kHz octave";
      return r;
    }
    bank.Filter(octaves[static_cast<size_t>(k)], y);
    // From before the onset, so that all of the band's direct sound counts.
    const size_t first = onset - std::min(onset, BandLead(octaves[static_cast<size_t>(k)], rateHz));
    const size_t m = y.size() - first;
    e.resize(m);
    // The squared band output is the energy envelope that the transfer is taken from.
    for (size_t i = 0; i < m; ++i) e[i] = y[first + i] * y[first + i];
    const NoiseFloor nf = FindNoiseFloor(e.data(), m, rateHz);
    size_t end = m;
    double noise = 0.0;
    std::complex<double> tail[kStiModulations] = {};
    double tailEnergy = 0.0;
    if (nf.ok) {
      // end is at least one sample, even when the crosspoint is 0.
      end = std::max<size_t>(1, nf.cross);
      noise = nf.noise;
      // The late decay beyond the crosspoint, A e^(-t/tau) from tc on:
      // its transform at w is A tau e^(-j w tc) / (1 + j w tau).
      const double tc = static_cast<double>(end) / rateHz;
      // Energy falls as 10^(slope t / 10) = e^(-t/tau). For example, a slope of -60 dB/s gives tau
      // ≈ 0.0724 s.
      const double tau = -10.0 / (nf.slopeDbPerS * std::log(10.0));
      // Scaling by rateHz puts the analytic integral on the same footing as the per-sample sums
      // below.
      const double a = std::pow(10.0, (nf.interceptDb + nf.slopeDbPerS * tc) / 10.0) * rateHz;
      tailEnergy = a * tau;
      for (int f = 0; f < kStiModulations; ++f) {
        const double w = 2.0 * std::numbers::pi * kModulationHz[f];
        tail[f] = a * tau * std::polar(1.0, -w * tc) / std::complex<double>(1.0, w * tau);
      }
    }
    double total = tailEnergy;
    std::complex<double> sum[kStiModulations];
    for (int f = 0; f < kStiModulations; ++f) sum[f] = tail[f];
    // Rotating phasors per modulation frequency (one complex multiply a sample).
    std::complex<double> phasor[kStiModulations], step[kStiModulations];
    for (int f = 0; f < kStiModulations; ++f) {
      phasor[f] = 1.0;
      step[f] = std::polar(1.0, -2.0 * std::numbers::pi * kModulationHz[f] / rateHz);
    }
    for (size_t i = 0; i < end; ++i) {
      // The noise floor is subtracted from each sample up to the crosspoint; beyond it the
      // analytic tail stands in.
      const double v = e[i] - noise;
      total += v;
      for (int f = 0; f < kStiModulations; ++f) {
        sum[f] += v * phasor[f];
        phasor[f] *= step[f];
      }
      // Every 4096 samples the phasors are rescaled to unit length, so rounding in the repeated
      // multiplies cannot pile up.
      if ((i & 4095) == 4095) {
        for (int f = 0; f < kStiModulations; ++f) phasor[f] /= std::abs(phasor[f]);
      }
    }
    // After the noise is subtracted, total can be zero, negative or NaN.
    if (!(total > 0)) {
      r.error = "no energy in the " + std::to_string(static_cast<int>(StiOctaveHz(k))) + " Hz octave";
      return r;
    }
    // m is |sum of e(t) e^(-jwt)| / sum of e(t), capped at 1.
    for (int f = 0; f < kStiModulations; ++f) r.m[k][f] = std::min(1.0, std::abs(sum[f]) / total);
  }
  // ok is set before FinishSti, which applies the corrections and fills mti and both STIs.
  r.ok = true;
  FinishSti(r, options);
  return r;
}

}  // namespace measure
