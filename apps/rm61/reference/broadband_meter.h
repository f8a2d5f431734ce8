// The band engine's broadband meter as of commit 48e23b7, frozen with the reference engine.
#pragma once

#include <memory>

#include "apps/rm61/result_record.h"

namespace apps::rm61::reference {

class BroadbandMeter {
 public:
  virtual ~BroadbandMeter() = default;
  virtual void ProcessChunk(const float* samples, int count) = 0;
  virtual void Publish(ResultRecord& record) = 0;
  virtual void Reset() = 0;
};

std::unique_ptr<BroadbandMeter> MakeBroadbandMeter();

}  // namespace apps::rm61::reference
