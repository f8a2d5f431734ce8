// Evaluation of a recorded decay (an impulse response, or noise switched
// off): where the decay starts, then per band the program's decay times and
// the room-acoustic figures of a least-squares fit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "apps/rm61/rt60/iso3382.h"
#include "apps/rm61/rt60/rt60.h"

namespace apps::rm61 {

enum class Rt60StartMode { Auto, Impulse, Noise };

struct Rt60OfflineBand {
  Rt60Band band;
  Rt60Result program;  // ISO-20, ISO-30, Early as the analyser computes them
  Iso3382Figures iso;  // the least-squares figures
};

struct Rt60OfflineResult {
  Rt60Excitation excitation = Rt60Excitation::Impulse;
  size_t start = 0;    // first sample of the evaluated decay
  size_t samples = 0;  // samples evaluated from there (at most 16 s)
  std::vector<Rt60OfflineBand> bands;
};

// Impulse: the decay starts 2 ms before the first sample within 20 dB of the
// peak. Noise: where a line through the 10 ms levels of the decay, from 6
// to 20 dB below the plateau, meets the plateau (the analyser itself knows
// when it stops the noise; a recording does not say). Auto takes noise when
// the loud part lasts longer than 100 ms.
size_t Rt60FindDecayStart(const float* x, size_t count, Rt60StartMode mode,
                          Rt60Excitation& excitation);

// x: 64000 Hz samples in full scale. band: an index of the resolution's
// list, or -1 for all bands. False with a message when the recording holds
// too little after the start (under 0.1 s) or nothing but silence.
bool AnalyzeRecordedDecay(const float* x, size_t count, Rt60StartMode mode,
                          Rt60Resolution resolution, int band, Rt60OfflineResult& result,
                          std::string& error);

}  // namespace apps::rm61
