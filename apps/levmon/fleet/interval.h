// Fleet intervals: the logger's 100 ms records summed into the intervals a
// node publishes (one record, 1 s, 10 s or 1 min), and the JSON messages
// that carry them and the node's health. Pure work: no clock, no I/O.
//
// Every Leq travels with its linear energy sum, E = sum of 10^(L/10) * t
// over the interval's records (t = 0.1 s each): mean square pressure over
// (20 uPa)^2 times seconds. A consumer re-aggregates any span exactly as
// Leq = 10 log10(sum E / sum duration_s).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/levmon/level_record.h"

namespace apps::levmon::fleet {

constexpr int kSchemaVersion = 1;
constexpr double kRecordSeconds = 0.1;
// Statistical levels of an interval: the level exceeded N percent of the
// time, from its records' 100 ms LAeq.
constexpr std::array<int, 5> kLnPercents{5, 10, 50, 90, 95};
// Octave band keys, 31.5 Hz first (records store 8 kHz first).
extern const char* const kBandKeys[kBands];

struct IntervalFlags {
  bool gap = false;             // does not follow on from the node's previous interval
  bool overload = false;        // the input overloaded in some record
  bool underRange = false;      // some record was under range
  bool moduleAbsent = false;    // the module went away during the interval
  bool samplesDropped = false;  // a read of the stream failed during the run before it
};

struct FleetInterval {
  int64_t startUtcMs = 0;
  int records = 0;  // 100 ms records summed
  double DurationS() const { return records * kRecordSeconds; }
  double energyA = 0, energyC = 0, energyZ = 0;
  std::array<double, kBands> energyBand{};  // 31.5 Hz first
  float lafMaxDb = 0, lafMinDb = 0, lcPeakDb = 0;
  std::array<float, kLnPercents.size()> lnDb{};
  IntervalFlags flags;
};

// Levels of an energy sum over a duration, dB; -infinity for no energy.
double EnergyLevelDb(double energy, double durationS);

// Sums records into intervals of recordsPerInterval records (1, 10, 100 or
// 600). A new segment (a run started, reset or paused, or a gap in time)
// closes the interval in progress.
class IntervalAggregator {
 public:
  explicit IntervalAggregator(int recordsPerInterval);

  // One record that began at startUtcMs. gap: it does not follow on from
  // the previous record (the interval in progress is closed first).
  void Add(const LevelRecord& record, int64_t startUtcMs, bool gap);
  // Closes the interval in progress, if it holds a record.
  void Flush();
  // The intervals completed since the last call, oldest first.
  std::vector<FleetInterval> TakeReady();
  // The module went away: the interval in progress (or the next) says so.
  void MarkModuleAbsent() { moduleAbsentPending_ = true; }
  int RecordsPerInterval() const { return perInterval_; }
  int Pending() const { return current_.records; }

 private:
  int perInterval_;
  FleetInterval current_;
  std::vector<float> shortLeqs_;
  std::vector<FleetInterval> ready_;
  bool moduleAbsentPending_ = false;
  // The meter's running maximum and minimum of the fast level, as the
  // previous record had them.
  float lastFastMax_ = 0, lastFastMin_ = 0;
  bool haveLast_ = false;
};

struct Calibration {
  std::string input;         // input name
  double constantDb = 0;
  int64_t setUtcMs = -1;     // when this node first measured with it; -1 unknown
};

// "2026-12-13T08:15:00.000Z"
std::string FormatUtc(int64_t utcMs);

// The interval message (schema in docs/fleet.md).
std::string EncodeInterval(const std::string& node, uint64_t seq, const FleetInterval& interval,
                           const Calibration& calibration);

struct Health {
  int64_t timeUtcMs = 0;
  bool modulePresent = false;
  bool running = false;
  uint64_t queueDepth = 0;
  uint64_t queueBytes = 0;
  uint64_t dropped = 0;
  int64_t diskFreeBytes = -1;
  Calibration calibration;
};
std::string EncodeHealth(const std::string& node, const Health& health);

}  // namespace apps::levmon::fleet
