// The impedance from two channels' band powers, its presentation (units,
// cursor texts, scale table) and the calibration arithmetic.
#pragma once

#include <array>
#include <string>

#include "apps/ohmra/analyzer.h"

namespace apps::ohmra {

constexpr float kDefaultReference = 499.0f;
constexpr int kShortCheckBand = 120;     // about 6 kHz
constexpr float kShortThreshold = 0.7f;  // ohms
constexpr int kCalibrationFirstBand = 100;
constexpr int kCalibrationLastBand = 109;

enum Units : int { kOhms = 0, kWattsUs = 1, kWattsEu = 2 };

using BandValues = std::array<float, kBands>;  // index 0 = lowest band

// Voltage ratio c of one band from its two powers (channel 2 over channel
// 1), folded back by 1/c above 1.09; 0 when either power is 0.
float BandRatio(float power1, float power2);
// Z from a ratio: c R / (1 - c) below 0.9, else 10 R.
float ImpedanceFromRatio(float c, float reference);
// The 144 impedances (display order) from the analyzer's smoothed powers,
// less the short residual (pass null for none). A band with no power on
// either channel is 0.
void ComputeImpedance(const ImpedanceAnalyzer& analyzer, float reference, const BandValues* residual,
                      BandValues& out);
// "Short" when band 120 reads below 0.7 ohm, else empty.
const char* StatusText(const BandValues& impedance);

// The value shown in the given units: ohms as they are; watts 5000 / Z
// (US) or 10000 / Z (EU). False when the band has nothing to show (watts of
// an impedance that is not above 0).
bool DisplayValue(float ohms, int units, float& shown);
// "%.1f" of the shown value, or empty.
std::string ValueText(float ohms, int units);

// Nominal frequency of band k: 16000 * 2^((k - 137) / 12) Hz.
double BandFrequencyHz(int band);
// "%.1lf kHz" from 1000 Hz up, else "%.1lf Hz".
std::string FrequencyText(int band);

struct Scale {
  int fullScale;
  int step;
};
constexpr int kScaleRows = 9;
constexpr int kDefaultScaleIndex = 4;
// Row index (clamped to 0..8) of the scale table for the units.
Scale ScaleFor(int index, int units);

// The short residual: the 144 impedances with no residual subtracted.
void TakeShortResidual(const ImpedanceAnalyzer& analyzer, float reference, BandValues& residual);
// The reference resistance from a known impedance: the mean over bands 100
// to 109 of (X + residual_k) / (c / (1 - c)), or X / 10 where c >= 0.9.
// Bands without power are left out; false (reference untouched) when none
// is left or X is not a positive number.
bool CalibrateReference(const ImpedanceAnalyzer& analyzer, float known, const BandValues& residual,
                        float& reference);

}  // namespace apps::ohmra
