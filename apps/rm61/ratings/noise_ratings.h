// Noise ratings of the analyser's spectra: NC and NR of an octave spectrum
// (the curves' table, interpolated in steps of one rating) and the noise
// isolation class NIC of a third-octave level difference.
#pragma once

#include <array>
#include <string>

namespace apps::rm61 {

constexpr int kRatingCurves = 11;   // NC-15 .. NC-65, NR-15 .. NR-65, in steps of 5
constexpr int kNcBands = 8;         // 63 Hz .. 8 kHz
constexpr int kNrBands = 9;         // 31.5 Hz .. 8 kHz
constexpr int kRatingAbove = -1;    // a band lies above the top curve
constexpr int kRatingNone = 0;      // not yet rated
constexpr int kLowestRating = 16;   // the search's last interpolated step

enum class NoiseRating { NC, NR };

// Curve values in dB: [curve][band], curve c standing for rating 15 + 5 c.
const std::array<std::array<float, kNcBands>, kRatingCurves>& NcCurves();
// a + b N in single precision, as the table of coefficients gives them.
const std::array<std::array<float, kNrBands>, kRatingCurves>& NrCurves();
// Whole-number frequencies where the curves' points are drawn: 63 .. 8000
// (NC) and 31, 63, .. 8000 (NR).
const std::array<int, kNcBands>& NcCurveFrequencies();
const std::array<int, kNrBands>& NrCurveFrequencies();

// Rating of one band: from the pair of curves (65, 60) down to (20, 15),
// the level is tested against five interpolated values per pair
// C_hi - m 0.2 (C_hi - C_lo), m = 0..4, each standing for rating hi - m;
// the band takes the last rating whose value it does not exceed. Above
// C_65 at the first test the band is above the curves (kRatingAbove).
// curveColumn: the 11 curve values at the band's frequency, NC-15 first.
int RateBand(double levelDb, const float* curveColumn);

// The rating of a spectrum: the largest band rating, or kRatingAbove when
// any band is above the curves. levelsDb: 8 octave levels 63 Hz .. 8 kHz
// (NC) or 9 levels 31.5 Hz .. 8 kHz (NR).
int RateNc(const double* levelsDb);
int RateNr(const double* levelsDb);
// The same from the 10 displayed octave bands 31.5 Hz .. 16 kHz.
int RateDisplayedOctaves(NoiseRating kind, const double* displayedDb);

// The level readout while a rating is on: "NC-%d %4.1f" (rating and the
// broadband level), or "NC++" when the rating is kRatingAbove or not yet
// computed; likewise "NR-..." and "NR++".
std::string RatingReadout(NoiseRating kind, int rating, double levelDb);
// The label at the right end of curves 20, 30, 40, 50, 60: "NC-%d".
std::string CurveLabel(NoiseRating kind, int curve);

// The NC and NR switches: at most one is on; turning one on turns the
// other off (the window then selects 1/1 octave and flat weighting).
struct RatingSwitches {
  bool nc = false;
  bool nr = false;
  void ToggleNc() {
    nc = !nc;
    if (nc) nr = false;
  }
  void ToggleNr() {
    nr = !nr;
    if (nr) nc = false;
  }
  // Any weighting but flat, and the 1/3, 1/6 and 1/12 resolutions.
  void TurnOff() { nc = nr = false; }
};

// The spectrum the ratings evaluate: the running average while averaging,
// else the live spectrum when it is shown, else the selected memory when
// there is one, else the live spectrum.
enum class RatedCurve { Average, Live, Memory };
RatedCurve ChooseRatedCurve(bool averaging, bool liveShown, bool memorySelected);

// NIC reference contour: offsets (dB) of the 16 third-octave bands 125 Hz
// .. 4 kHz.
constexpr std::array<int, 16> kNicContour = {-16, -13, -10, -7, -4, -1, 0, 1, 2, 3, 4, 4, 4, 4, 4, 4};
constexpr int kNicFirstThird = 8;  // displayed 1/3 band of 125 Hz (20 Hz is band 0)

// NIC of the 16 level differences D (dB) of the bands 125 Hz .. 4 kHz: each
// rounded by adding 0.5 and truncating; candidates N from D_125 + 24
// downwards; the first with no deficiency N + c - D above 8 and a sum of
// positive deficiencies of at most 32.
int RateNic(const float* differencesDb);
// "NIC %d".
std::string NicReadout(int nic);

}  // namespace apps::rm61
