// NC, NR and NIC ratings.
#include "apps/rm61/ratings/noise_ratings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace apps::rm61 {

namespace {

// NC-15 .. NC-65 at 63, 125, 250, 500, 1k, 2k, 4k, 8k Hz.
constexpr std::array<std::array<float, kNcBands>, kRatingCurves> kNc = {{
    {47, 36, 29, 22, 17, 14, 12, 11},
    {51, 40, 33, 26, 22, 19, 17, 16},
    {54, 44, 37, 31, 27, 24, 22, 21},
    {57, 48, 41, 35, 31, 29, 28, 27},
    {60, 52, 45, 40, 36, 34, 33, 32},
    {64, 56, 50, 45, 41, 39, 38, 37},
    {67, 60, 54, 49, 46, 44, 43, 42},
    {71, 64, 58, 54, 51, 49, 48, 47},
    {74, 67, 62, 58, 56, 54, 53, 52},
    {77, 71, 67, 63, 61, 59, 58, 57},
    {80, 75, 71, 68, 66, 64, 63, 62},
}};

// NR curve coefficients per band, 31.5 Hz first: the curve value is a + b N in single precision.
// At 1 kHz a is 0 and b is 1, so NR-N there is exactly N.
constexpr float kNrA[kNrBands] = {55.4F, 35.4F, 22.0F, 12.0F, 4.8F, 0.0F, -3.5F, -6.1F, -8.0F};
constexpr float kNrB[kNrBands] = {0.681F, 0.790F, 0.870F, 0.930F, 0.975F, 1.000F, 1.015F, 1.025F, 1.030F};

// Curve c stands for N = 15 + 5 c, from 15 to 65. For example, curve 5 (N = 40) at 31.5 Hz gives
// 55.4 + 0.681 * 40 = 82.64 dB.
std::array<std::array<float, kNrBands>, kRatingCurves> MakeNr() {
  std::array<std::array<float, kNrBands>, kRatingCurves> curves{};
  for (int c = 0; c < kRatingCurves; ++c) {
    const float n = static_cast<float>(15 + 5 * c);
    for (int b = 0; b < kNrBands; ++b) curves[c][b] = kNrA[b] + kNrB[b] * n;
  }
  return curves;
}

// For each band, the band's value is gathered from every curve into one column for RateBand. The
// first band above the curves ends the search with kRatingAbove; otherwise the spectrum takes the
// highest band rating.
template <size_t Bands>
int RateSpectrum(const double* levelsDb, const std::array<std::array<float, Bands>, kRatingCurves>& curves) {
  int rating = kRatingNone;
  for (size_t b = 0; b < Bands; ++b) {
    float column[kRatingCurves];
    for (int c = 0; c < kRatingCurves; ++c) column[c] = curves[c][b];
    const int band = RateBand(levelsDb[b], column);
    if (band == kRatingAbove) return kRatingAbove;
    rating = std::max(rating, band);
  }
  return rating;
}

const char* Prefix(NoiseRating kind) { return kind == NoiseRating::NC ? "NC" : "NR"; }

// The integer and tenths are printed as separate integers, so no locale decimal separator can
// enter the text. The sign is written only when the rounded tenths are nonzero, so -0.04 reads
// "0.0". The text is padded on the left to width; 5.0 at width 4 reads " 5.0".
std::string OneDecimal(double value, int width) {
  // "%4.1f" in the C locale, whatever locale the window runs in.
  char text[64];
  const double rounded = std::round(std::fabs(value) * 10.0) / 10.0;
  const long long tenths = static_cast<long long>(std::llround(rounded * 10.0));
  std::snprintf(text, sizeof text, "%s%lld.%lld", value < 0 && tenths != 0 ? "-" : "", tenths / 10, tenths % 10);
  std::string s = text;
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace

const std::array<std::array<float, kNcBands>, kRatingCurves>& NcCurves() { return kNc; }

// The table is built once, on the first call, through a function-local static.
const std::array<std::array<float, kNrBands>, kRatingCurves>& NrCurves() {
  static const auto curves = MakeNr();
  return curves;
}

const std::array<int, kNcBands>& NcCurveFrequencies() {
  static constexpr std::array<int, kNcBands> f = {63, 125, 250, 500, 1000, 2000, 4000, 8000};
  return f;
}

const std::array<int, kNrBands>& NrCurveFrequencies() {
  static constexpr std::array<int, kNrBands> f = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000};
  return f;
}

// hi runs 65, 60 .. 20. Its pair of columns is (hi - 15) / 5 and (hi - 20) / 5, indices 10..1 and
// 9..0. Each value the level does not exceed sets rating hi - m, so the last step possible is 16.
// For example, NC-40 plus 1 dB at 1 kHz is 37. At hi 45 and m 4 the value is 41 - 0.8 * 5 = 37,
// which is not exceeded, so the rating is 41. Then 36 at hi 40 is exceeded, so 41 is returned.
int RateBand(double levelDb, const float* curveColumn) {
  int rating = kRatingNone;
  for (int hi = 65; hi - 5 >= 15; hi -= 5) {
    const float cHi = curveColumn[(hi - 15) / 5];
    const float cLo = curveColumn[(hi - 20) / 5];
    for (int m = 0; m <= 4; ++m) {
      // Held in single precision as the ratings have always been computed.
      const float v = cHi - static_cast<float>(m) * 0.2F * (cHi - cLo);
      // A level equal to a value counts as not above it.
      if (levelDb > v) return hi == 65 && m == 0 ? kRatingAbove : rating;
      rating = hi - m;
    }
  }
  return rating;
}

int RateNc(const double* levelsDb) { return RateSpectrum(levelsDb, NcCurves()); }

int RateNr(const double* levelsDb) { return RateSpectrum(levelsDb, NrCurves()); }

// Displayed band 0 (31.5 Hz) is skipped for NC. The tenth band, 16 kHz, is read by neither rating.
int RateDisplayedOctaves(NoiseRating kind, const double* displayedDb) {
  // Displayed octaves: 31.5, 63, .. 16000 Hz.
  return kind == NoiseRating::NC ? RateNc(displayedDb + 1) : RateNr(displayedDb);
}

// Both kRatingAbove and kRatingNone give the "++" readout. Otherwise the level is printed at width
// 4, as in "NR-7  5.0".
std::string RatingReadout(NoiseRating kind, int rating, double levelDb) {
  if (rating == kRatingAbove || rating == kRatingNone) return std::string(Prefix(kind)) + "++";
  return std::string(Prefix(kind)) + "-" + std::to_string(rating) + " " + OneDecimal(levelDb, 4);
}

std::string CurveLabel(NoiseRating kind, int curve) { return std::string(Prefix(kind)) + "-" + std::to_string(curve); }

// Averaging outranks a shown live spectrum, which outranks a selected memory. With none of the
// three, the live spectrum is rated.
RatedCurve ChooseRatedCurve(bool averaging, bool liveShown, bool memorySelected) {
  if (averaging) return RatedCurve::Average;
  if (liveShown) return RatedCurve::Live;
  if (memorySelected) return RatedCurve::Memory;
  return RatedCurve::Live;
}

int RateNic(const float* differencesDb) {
  int d[16];
  for (int i = 0; i < 16; ++i) {
    // Differences are a few tens of dB; anything beyond a sane range (or
    // not a number) is held to it so the search stays short.
    const float v = std::isfinite(differencesDb[i]) ? std::clamp(differencesDb[i], -500.0F, 500.0F) : 0.0F;
    // Adding 0.5 and truncating rounds toward zero for negatives: -2.6 gives -2.
    d[i] = static_cast<int>(v + 0.5F);
  }
  // Lowering n lowers every deficiency, so some n is reached where all are at most 0 and the sum
  // is 0, and the loop returns. For example, with D = 30 + c everywhere, the search starts at 38;
  // 33 sums 48, and 32 sums 16 * 2 = 32 and is returned.
  for (int n = d[0] + 24;; --n) {
    int sum = 0;
    bool fails = false;
    // The band scan stops at the first band whose deficiency exceeds 8.
    for (int i = 0; i < 16 && !fails; ++i) {
      const int deficiency = n + kNicContour[i] - d[i];
      if (deficiency > 8) fails = true;
      if (deficiency > 0) sum += deficiency;
    }
    if (!fails && sum <= 32) return n;
  }
}

std::string NicReadout(int nic) { return "NIC " + std::to_string(nic); }

}  // namespace apps::rm61
