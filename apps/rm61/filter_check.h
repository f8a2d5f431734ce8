// Measures the analyser's bands against the class 1 acceptance limits of
// IEC 61260-1 (relative attenuation at the standard's normalised
// frequencies), with stepped sines through the whole band engine.
#pragma once

#include <array>
#include <vector>

namespace apps::rm61 {

// The nine breakpoints x of the standard (normalised frequency G^x for
// octaves, mapped for fractional bands), 0 .. 4, and the class 1 limits of
// relative attenuation at each, dB (the same below the centre, at 1/Omega).
struct MaskPoint {
  double x;           // 0, 1/8, 1/4, 3/8, 1/2, 1, 2, 3, 4
  double minDb;       // lowest attenuation allowed
  double maxDb;       // highest attenuation allowed (infinity: none)
};
const std::array<MaskPoint, 9>& ClassOneMask();

// Normalised frequency Omega = f / fm of breakpoint x for bands of 1/b
// octave (base 2): 1 + (2^(1/(2b)) - 1) / (2^(1/2) - 1) * (2^x - 1).
double MaskFrequencyRatio(double x, int bandsPerOctave);

// One measured point of one band.
struct FilterPoint {
  double ratio = 0.0;          // f / fm (below 1 for the lower side)
  double frequencyHz = 0.0;
  bool measured = false;       // false: above 31 kHz, not measurable at 64 kHz
  double attenuationDb = 0.0;  // input level minus band level
  double minDb = 0.0;
  double maxDb = 0.0;
  bool pass = true;
};

struct BandCheck {
  int band = 0;                // engine band index
  int bandsPerOctave = 1;
  double centreHz = 0.0;
  std::vector<FilterPoint> points;  // 17: lower side x = 4 .. 1/8, centre, upper 1/8 .. 4
  bool pass = true;
};

// Magnitude of the engine's half-band decimator (float taps as the engine
// applies them, normalised) at wRad radians of its input rate.
double HalfBandMagnitude(double wRad);

// Magnitude of band filter k (0..21) of a stage, from the float
// coefficients the engine runs, at wRad radians of the stage rate.
double StageFilterMagnitude(int k, double wRad);

// Steady-state attenuation, dB, of band (engine index) for a sine of
// frequencyHz (0 .. 32000) at the engine's input: each half-band decimator
// down to the band's stage weights the sine and, where it lies above the
// next rate's Nyquist frequency, folds it below (its alias), then the band
// filter. The same figure the stepped sine measures, computed.
double EngineBandAttenuationDb(int band, double frequencyHz);

// Ratio of a band's noise bandwidth (the integral of its power response,
// computed at its stage) to its nominal width fm (G^(1/2b) - G^(-1/2b)), dB:
// broadband noise of flat spectrum reads this much above (or below) its
// power in the nominal band.
double NoiseBandwidthRatioDb(int k);

// Measures band (engine index) of 1/bandsPerOctave octave at the 17 points
// with sines of amplitude 0.5, each long enough for the band's stage to
// settle.
BandCheck CheckBand(int band, int bandsPerOctave);

}  // namespace apps::rm61
