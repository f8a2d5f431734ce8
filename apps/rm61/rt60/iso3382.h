// Room-acoustic figures of a band-filtered decay as acousticians compute
// them: T20 and T30 from a least-squares line through the backward
// integrated decay between -5 and -25 / -35 dB, EDT from 0 to -10 dB, and
// clarity C50, C80 and definition D50 of an impulse response.
#pragma once

#include <cstddef>

namespace apps::rm61 {

struct Iso3382Figures {
  // Reverberation times in seconds, 0 when the decay does not reach the
  // end of the range before the noise estimate begins, or the energy there
  // is less than 10 dB above the background noise.
  double t20S = 0.0;
  double t30S = 0.0;
  double edtS = 0.0;
  // Correlation coefficients of the three fits (-1 .. 0 for a decay).
  double r20 = 0.0;
  double r30 = 0.0;
  double rEdt = 0.0;
  double c50Db = 0.0;
  double c80Db = 0.0;
  double d50 = 0.0;        // 0 .. 1
  size_t onset = 0;        // the first sample within 20 dB of the peak
  double rangeDb = 0.0;    // peak energy level above the noise level
};

// energy: the squared band signal e[0..count) at rateHz (any scale). The
// noise level is the mean of the last fifth and is subtracted before the
// backward integration, which ends where that fifth begins.
Iso3382Figures ComputeIso3382(const float* energy, size_t count, double rateHz);

}  // namespace apps::rm61
