// The broadband level meter that runs inside the band engine: A, C and flat
// networks, time weightings, peaks, Leq and dose, published into the
// ResultRecord.
#pragma once

#include "apps/rm61/result_record.h"

namespace apps::rm61 {

class BroadbandMeter {
 public:
  virtual ~BroadbandMeter() = default;
  // samples: count values (count <= 640, one 10 ms chunk at 64000 Hz).
  virtual void ProcessChunk(const float* samples, int count) = 0;
  // Writes the overload flag, the three networks and the dose into record
  // and restarts the block Leq and block peaks.
  virtual void Publish(ResultRecord& record) = 0;
  // Clears levels, maxima, sums and counters; filter states keep running.
  virtual void Reset() = 0;
};

}  // namespace apps::rm61
