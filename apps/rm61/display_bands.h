// How the window shows the band engine's 242 bands: the four resolutions
// from 19.7 Hz up, their nominal labels, band levels with calibration and
// gain, and the A/C display weighting on the 1/12-octave grid.
#pragma once

#include <string>

namespace apps::rm61 {

enum class Resolution { Octave, Third, Sixth, Twelfth };

enum class DisplayWeighting { Flat, A, C };

// Number of displayed bands: 10, 31, 61 or 121.
int DisplayedBandCount(Resolution resolution);

// Engine band index (22 * s + k) of displayed band n (0 = lowest), or -1
// when n is out of range. The first band is the highest band of its group
// in stage 10 (19.7 Hz; 31.25 Hz in stage 9 for 1/1); after it each stage
// adds its whole group from low to high frequency.
int DisplayedBandIndex(Resolution resolution, int n);

// Nominal frequency of displayed band n, Hz: 31.5 .. 16000 (1/1), the
// preferred third-octave series 20 .. 20000 (1/3), the sixth-octave series
// 20 .. 20000 (1/6), or the exact 1000 * 2^((n - 68) / 12) (1/12); 0 when
// out of range.
double NominalFrequencyHz(Resolution resolution, int n);

// The nominal frequency as a label: "31.5", "1000", "12500"; twelfths with
// four significant digits ("19.69", "1000", "1059", "10590").
std::string NominalLabel(Resolution resolution, int n);

// Displayed level of a band power (linear mean square of full-scale
// values): 10 log10(p) + 60.06 + calibrationDb - gainDb, or -99 when the
// power is not positive.
double BandLevelDb(double power, double calibrationDb, double gainDb);
constexpr double kNoLevelDb = -99.0;

// IEC 61672 A and C weighting at frequencyHz, dB (0 dB at 1 kHz).
double AWeightingDb(double frequencyHz);
double CWeightingDb(double frequencyHz);

// Display weighting added to displayed band n: the weighting evaluated on
// the 1/12 grid at index 12 n + 8 (1/1), 4 n (1/3), 2 n (1/6) or n (1/12).
double DisplayWeightingDb(DisplayWeighting weighting, Resolution resolution, int n);

}  // namespace apps::rm61
