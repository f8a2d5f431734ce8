// Frozen copy of the engine as it was before the speed work: the benchmarks
// measure the current engine against it in the same run.
// The broadband level meter that runs inside the band engine: A, C and flat
// networks, time weightings, peaks, Leq and dose, published into the
// ResultRecord.
#pragma once

#include <memory>

#include "apps/rm61/result_record.h"

namespace baseline {
using namespace apps::rm61;

class BroadbandMeter {
 public:
  virtual ~BroadbandMeter() = default;
  // samples: count values of the analysed channel (a 10 ms chunk is 640).
  virtual void ProcessChunk(const float* samples, int count) = 0;
  // Writes the overload flag, the three networks and the dose into record
  // and restarts the block Leq and block peaks.
  virtual void Publish(ResultRecord& record) = 0;
  // Clears levels, maxima, sums and counters; filter states keep running.
  virtual void Reset() = 0;
};

// The analyser's meter on the shared sound level meter (offset 60 dB): A and
// C as the meter weights them, flat through a one-pole 10 Hz high-pass.
std::unique_ptr<BroadbandMeter> MakeBroadbandMeter();

}  // namespace baseline
