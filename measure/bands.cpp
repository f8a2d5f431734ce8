// Octave and third-octave bands on the base-ten series.
#include "measure/bands.h"

#include <cmath>

namespace measure {

namespace {
// Nominal third-octave centres 10 Hz .. 20 kHz (index n: 10^(n/10) * 10 Hz).
const double kNominal[] = {10,   12.5, 16,   20,   25,   31.5, 40,    50,    63,    80,    100,
                           125,  160,  200,  250,  315,  400,  500,   630,   800,   1000,  1250,
                           1600, 2000, 2500, 3150, 4000, 5000, 6300,  8000,  10000, 12500, 16000,
                           20000};
}  // namespace

double NominalHz(double exactHz) {
  const double n = 10.0 * std::log10(exactHz / 10.0);
  const long i = std::lround(n);
  if (i >= 0 && i < static_cast<long>(sizeof kNominal / sizeof kNominal[0])) return kNominal[i];
  return exactHz;
}

std::vector<Band> BandsBetween(BandResolution resolution, double lowHz, double highHz) {
  const int step = resolution == BandResolution::Octave ? 3 : 1;
  const double b = resolution == BandResolution::Octave ? 1.0 : 3.0;
  const double g = std::pow(10.0, 0.3 / (2.0 * b));  // G^(1/2b), G = 10^0.3
  std::vector<Band> bands;
  // Third-octave index relative to 1 kHz, -20 (10 Hz) .. 13 (20 kHz).
  for (int n = -21; n <= 14; n += 1) {
    if ((n % step + step) % step != 0) continue;
    Band band;
    band.centreHz = 1000.0 * std::pow(10.0, n / 10.0);
    band.nominalHz = NominalHz(band.centreHz);
    band.lowHz = band.centreHz / g;
    band.highHz = band.centreHz * g;
    if (band.nominalHz >= lowHz * 0.999 && band.nominalHz <= highHz * 1.001) bands.push_back(band);
  }
  return bands;
}

double BandMagnitude(const Band& band, double f) {
  if (f <= 0.0) return 0.0;
  const double f0 = band.centreHz;
  const double w = (f / f0 - f0 / f) * f0 / (band.highHz - band.lowHz);
  const double w2 = w * w;
  return 1.0 / std::sqrt(1.0 + w2 * w2 * w2);
}

}  // namespace measure
