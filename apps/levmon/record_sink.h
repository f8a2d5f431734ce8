// RecordSink: whatever takes the logger's records beside the working file
// (the fleet publisher), in the order the display tick writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "apps/levmon/level_record.h"

namespace apps::levmon {

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The records one display tick took, oldest first, on the tick's thread.
  // segment grows whenever the stream of records is broken (a run started
  // or reset): consecutive calls with one segment continue each other.
  virtual void TakeRecords(const std::vector<LevelRecord>& records, uint32_t segment) = 0;
};

}  // namespace apps::levmon
