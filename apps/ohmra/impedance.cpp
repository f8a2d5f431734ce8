/*
 * Turns the analyzer's smoothed two-channel band powers into per-band impedances and formats them
 * for display. RatioOf reads analyzer band 143 − k for display band k, and BandRatio turns its two
 * powers into a voltage ratio. ImpedanceFromRatio converts that ratio with the reference
 * resistance, and ComputeImpedance subtracts the short residual. Calibration reads the same ratios
 * but solves for the reference instead.
 */
#include "apps/ohmra/impedance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace apps::ohmra {
namespace {

// One {fullScale, step} row per scale index; the default row 4 spans 240 in steps of 40.
constexpr Scale kOhmsScale[kScaleRows] = {{12, 2},    {24, 4},     {60, 10},    {120, 20},  {240, 40},
                                         {600, 100}, {1200, 200}, {2400, 400}, {6000, 1000}};
// Each row after the first equals the ohms row before it, so the same index shows half the span,
// e.g. row 4 gives 120 in steps of 20.
constexpr Scale kUsScale[kScaleRows] = {{6, 1},     {12, 2},    {24, 4},     {60, 10},   {120, 20},
                                       {240, 40},  {600, 100}, {1200, 200}, {2400, 400}};

// Ratio of display band k (analyzer band 143 - k).
float RatioOf(const ImpedanceAnalyzer& analyzer, int band) {
  // Display band 0 reads analyzer band 143, so display order runs lowest first.
  const int a = kBands - 1 - band;
  return BandRatio(analyzer.Smoothed1()[a], analyzer.Smoothed2()[a]);
}

}  // namespace

float BandRatio(float power1, float power2) {
  // A zero power would divide by zero or give a zero ratio; 0 marks the band as empty for callers
  // that skip it.
  if (power1 == 0.0f || power2 == 0.0f) return 0.0f;
  // The square root of the power ratio is the voltage ratio, e.g. power1 = 4 and power2 = 1 give c
  // = 0.5.
  float c = std::sqrt(power2 / power1);
  // A ratio of 1.25 folds to 0.8; ratios from 1 to 1.09 stay above 1 and later read as 10 R.
  if (c > 1.09f) c = 1.0f / c;
  return c;
}

float ImpedanceFromRatio(float c, float reference) {
  // For example, c = 0.5 with R = 499 gives 499 ohms; from 0.9 up the result is pinned at 10 R
  // rather than growing without bound as c nears 1.
  return c < 0.9f ? c * reference / (1.0f - c) : 10.0f * reference;
}

void ComputeImpedance(const ImpedanceAnalyzer& analyzer, float reference, const BandValues* residual,
                      BandValues& out) {
  for (int k = 0; k < kBands; ++k) {
    const float c = RatioOf(analyzer, k);
    // Empty bands stay exactly 0 and take no residual, so they are never pushed negative.
    if (c == 0.0f) {
      out[k] = 0.0f;
      continue;
    }
    out[k] = ImpedanceFromRatio(c, reference) - (residual ? (*residual)[k] : 0.0f);
  }
}

const char* StatusText(const BandValues& impedance) {
  // An empty band 120 (0) also reads as Short.
  return impedance[kShortCheckBand] < kShortThreshold ? "Short" : "";
}

bool DisplayValue(float ohms, int units, float& shown) {
  if (units == kOhms) {
    shown = ohms;
    return true;
  }
  // Written as !(ohms > 0) so that NaN, zero and negative values all return false; e.g. 8 ohms in
  // US watts shows 625.
  if (!(ohms > 0.0f)) return false;
  shown = (units == kWattsUs ? 5000.0f : 10000.0f) / ohms;
  return true;
}

std::string ValueText(float ohms, int units) {
  float shown = 0.0f;
  if (!DisplayValue(ohms, units, shown)) return "";
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", shown);
  return text;
}

// Bands are a semitone apart: band 137 is 16 kHz, band 125 is 8 kHz, and band 0 is about 5.9 Hz.
double BandFrequencyHz(int band) { return 16000.0 * std::pow(2.0, (band - 137) / 12.0); }

std::string FrequencyText(int band) {
  const double f = BandFrequencyHz(band);
  char text[48];
  // For example, band 120 is about 5994 Hz and prints as "6.0 kHz".
  if (f >= 1000.0) {
    std::snprintf(text, sizeof text, "%.1lf kHz", f / 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%.1lf Hz", f);
  }
  return text;
}

Scale ScaleFor(int index, int units) {
  index = std::clamp(index, 0, kScaleRows - 1);
  // Any units other than kWattsUs, kWattsEu included, use the ohms table.
  return units == kWattsUs ? kUsScale[index] : kOhmsScale[index];
}

void TakeShortResidual(const ImpedanceAnalyzer& analyzer, float reference, BandValues& residual) {
  // Stores the current readings raw; ComputeImpedance later subtracts them band by band.
  ComputeImpedance(analyzer, reference, nullptr, residual);
}

bool CalibrateReference(const ImpedanceAnalyzer& analyzer, float known, const BandValues& residual,
                        float& reference) {
  // Written as !(known > 0) to reject NaN, zero and negatives; isfinite rejects infinity.
  if (!(known > 0.0f) || !std::isfinite(known)) return false;
  double sum = 0.0;
  int count = 0;
  for (int k = kCalibrationFirstBand; k <= kCalibrationLastBand; ++k) {
    const float c = RatioOf(analyzer, k);
    if (c == 0.0f) continue;  // no power: nothing to learn from this band
    // Solves Z = cR/(1 − c) for R with Z = known + residual, e.g. known 8, residual 0 and c =
    // 0.016 give about 492; at c ≥ 0.9 it inverts the 10 R cap.
    const double rk = c < 0.9f ? (known + residual[k]) / (c / (1.0 - c)) : known * 0.1;
    sum += rk;
    ++count;
  }
  if (count == 0) return false;
  // A plain mean over the bands that had power.
  reference = static_cast<float>(sum / count);
  return true;
}

}  // namespace apps::ohmra
