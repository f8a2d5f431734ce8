// Display mapping of the band engine: resolutions, labels, levels and the
// display weighting.
#include "apps/rm61/display_bands.h"

#include <cmath>
#include <cstdio>

#include "apps/rm61/band_design.h"

namespace apps::rm61 {

namespace {

constexpr double kOctaveNominal[10] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr double kThirdNominal[31] = {20,   25,   31.5, 40,   50,   63,    80,    100,   125,   160,  200,
                                      250,  315,  400,  500,  630,  800,   1000,  1250,  1600,  2000, 2500,
                                      3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
constexpr double kSixthNominal[61] = {
    20,    22.4,  25,    28,    31.5,  35.5,  40,    45,    50,    56,    63,    71,    80,
    90,    100,   112,   125,   140,   160,   180,   200,   224,   250,   280,   315,   355,
    400,   450,   500,   560,   630,   710,   800,   900,   1000,  1120,  1250,  1400,  1600,
    1800,  2000,  2240,  2500,  2800,  3150,  3550,  4000,  4500,  5000,  5600,  6300,  7100,
    8000,  9000,  10000, 11200, 12500, 14000, 16000, 18000, 20000};

struct Group {
  int firstK;
  int size;
};

Group GroupOf(Resolution resolution) {
  switch (resolution) {
    case Resolution::Octave: return {kOctaveBand, 1};
    case Resolution::Third: return {kFirstThird, 3};
    case Resolution::Sixth: return {kFirstSixth, 6};
    case Resolution::Twelfth: return {kFirstTwelfth, 12};
  }
  return {kOctaveBand, 1};
}

int GridIndex(Resolution resolution, int n) {
  switch (resolution) {
    case Resolution::Octave: return 12 * n + 8;
    case Resolution::Third: return 4 * n;
    case Resolution::Sixth: return 2 * n;
    case Resolution::Twelfth: return n;
  }
  return n;
}

double GridFrequencyHz(int i) { return 1000.0 * std::exp2((i - 68) / 12.0); }

}  // namespace

int DisplayedBandCount(Resolution resolution) {
  switch (resolution) {
    case Resolution::Octave: return 10;
    case Resolution::Third: return 31;
    case Resolution::Sixth: return 61;
    case Resolution::Twelfth: return 121;
  }
  return 0;
}

int DisplayedBandIndex(Resolution resolution, int n) {
  if (n < 0 || n >= DisplayedBandCount(resolution)) return -1;
  const Group g = GroupOf(resolution);
  if (resolution == Resolution::Octave) return (9 - n) * kBandsPerStage + kOctaveBand;
  if (n == 0) return 10 * kBandsPerStage + g.firstK;
  const int stage = 9 - (n - 1) / g.size;
  const int j = (n - 1) % g.size;  // 0 = lowest of the group
  return stage * kBandsPerStage + g.firstK + (g.size - 1 - j);
}

double NominalFrequencyHz(Resolution resolution, int n) {
  if (n < 0 || n >= DisplayedBandCount(resolution)) return 0.0;
  switch (resolution) {
    case Resolution::Octave: return kOctaveNominal[n];
    case Resolution::Third: return kThirdNominal[n];
    case Resolution::Sixth: return kSixthNominal[n];
    case Resolution::Twelfth: return GridFrequencyHz(n);
  }
  return 0.0;
}

std::string NominalLabel(Resolution resolution, int n) {
  const double f = NominalFrequencyHz(resolution, n);
  char text[32];
  if (resolution == Resolution::Twelfth) {
    const int decimals = f < 100.0 ? 2 : (f < 1000.0 ? 1 : 0);
    double shown = f;
    if (f >= 10000.0) shown = std::round(f / 10.0) * 10.0;
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
  } else {
    std::snprintf(text, sizeof text, "%g", f);
  }
  return text;
}

double BandLevelDb(double power, double calibrationDb, double gainDb) {
  if (!(power > 0.0)) return kNoLevelDb;
  // Amplitude in counts of the 24-bit converter referred to the input,
  // then the level of its square in 2^23 steps.
  const double amplitude = std::sqrt(power) * 2917270.0 * std::pow(10.0, (calibrationDb - gainDb) / 20.0);
  const double argument = amplitude * amplitude * std::ldexp(1.0, -23);
  if (!(argument > 0.0)) return kNoLevelDb;
  return 10.0 * std::log10(argument);
}

double AWeightingDb(double frequencyHz) {
  const double f2 = frequencyHz * frequencyHz;
  const double r = 12194.0 * 12194.0 * f2 * f2 /
                   ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                    (f2 + 12194.0 * 12194.0));
  return 20.0 * std::log10(r) + 2.00;
}

double CWeightingDb(double frequencyHz) {
  const double f2 = frequencyHz * frequencyHz;
  const double r = 12194.0 * 12194.0 * f2 / ((f2 + 20.6 * 20.6) * (f2 + 12194.0 * 12194.0));
  return 20.0 * std::log10(r) + 0.062;
}

double DisplayWeightingDb(DisplayWeighting weighting, Resolution resolution, int n) {
  const double f = GridFrequencyHz(GridIndex(resolution, n));
  switch (weighting) {
    case DisplayWeighting::Flat: return 0.0;
    case DisplayWeighting::A: return AWeightingDb(f);
    case DisplayWeighting::C: return CWeightingDb(f);
  }
  return 0.0;
}

}  // namespace apps::rm61
