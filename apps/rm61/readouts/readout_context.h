// What a level readout needs to know besides the result record: the chosen
// weighting and response, the maxima option, the calibration constant, the
// gain and the input; and the one broadband level every readout shows.
#pragma once

#include "apps/rm61/result_record.h"

namespace apps::rm61 {

struct ReadoutContext {
  enum class Response { Fast, Slow, Impulse, Peak };

  // 0 flat, 3..8 the octave band 125 Hz .. 4 kHz, 11 A, 12 C.
  int weighting = 0;
  Response response = Response::Fast;
  bool displayMax = false;      // maxima since the last reset instead of running values
  float calibrationDb = 0.0F;   // constant of the active input type
  float gainDb = 20.0F;         // input gain, 0, 20 or 40
  int inputType = 1;            // 0 WAV file, 1..9 the input types
  bool halfRange = false;       // the voltmeter's half-range flag
};

// The displayed level L in dB: the octave band's Fast level (Fast response)
// or Slow level (any other) for weightings 3..8; otherwise the A, C or flat
// network's Fast, Slow, Impulse (their maxima with displayMax) or peak
// maximum for Peak; plus the calibration constant, minus the gain.
float DisplayedLevel(const ResultRecord& record, const ReadoutContext& context);

}  // namespace apps::rm61
