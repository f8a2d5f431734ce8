// Octave and third-octave bands of the impulse response analyses: exact
// centres on the base-ten series (1000 Hz x 10^(3n/10b)), their nominal
// values, and the zero-phase band filters the analyses apply in frequency.
#pragma once

#include <cstddef>
#include <vector>

namespace measure {

enum class BandResolution { Octave, Third };

struct Band {
  double centreHz = 0.0;   // exact
  double nominalHz = 0.0;  // as printed: 31.5, 63, 125 ... 1000 ... 16000
  double lowHz = 0.0, highHz = 0.0;  // edges, centre x G^(-+1/2b)
};

// The bands of a resolution whose nominal centres lie in lowHz .. highHz.
std::vector<Band> BandsBetween(BandResolution resolution, double lowHz, double highHz);
// The nominal value of an exact third-octave (or octave) centre.
double NominalHz(double exactHz);

// The magnitude of a sixth-order Butterworth band-pass with the band's
// edges at its -3 dB points: 1 / sqrt(1 + W^6), W = (f/f0 - f0/f) f0 / (f2 - f1).
double BandMagnitude(const Band& band, double frequencyHz);

}  // namespace measure
