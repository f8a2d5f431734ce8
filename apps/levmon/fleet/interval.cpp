// Fleet intervals: records summed into intervals, and their JSON messages.
#include "apps/levmon/fleet/interval.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

namespace apps::levmon::fleet {

const char* const kBandKeys[kBands] = {"31.5", "63", "125", "250", "500", "1000", "2000", "4000", "8000"};

namespace {

using Json = nlohmann::ordered_json;

// Energy of a 100 ms level; a level of no number (silence) carries none.
double RecordEnergy(float levelDb) {
  if (!std::isfinite(levelDb)) return 0.0;
  return std::pow(10.0, levelDb / 10.0) * kRecordSeconds;
}

// The meter's readings hold placeholders until a level exists; a running
// maximum or minimum is trusted only inside the meter's range.
bool Plausible(float levelDb) { return std::isfinite(levelDb) && levelDb > -100.0f && levelDb < 250.0f; }

// Levels to the hundredth of a dB; no number becomes null.
Json Level(double levelDb) {
  if (!std::isfinite(levelDb)) return nullptr;
  return std::round(levelDb * 100.0) / 100.0;
}

}  // namespace

double EnergyLevelDb(double energy, double durationS) {
  if (!(energy > 0) || !(durationS > 0)) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(energy / durationS);
}

IntervalAggregator::IntervalAggregator(int recordsPerInterval)
    : perInterval_(std::max(1, recordsPerInterval)) {
  shortLeqs_.reserve(static_cast<size_t>(perInterval_));
}

void IntervalAggregator::Add(const LevelRecord& record, int64_t startUtcMs, bool gap) {
  if (gap) Flush();
  FleetInterval& c = current_;
  const float laf = record.Level(kWeightA, kLevelFast);
  const float fastMax = record.Level(kWeightA, kLevelFastMax);
  const float fastMin = record.Level(kWeightA, kLevelFastMin);
  // The meter keeps its maximum over 10 ms steps since the run reset: where
  // it rose in this record it is the record's own maximum; elsewhere the
  // fast level at the record's end stands for it. A maximum below the last
  // one means the meter was reset, and it again holds this record's.
  float recordMax = laf, recordMin = laf;
  if (Plausible(fastMax) && (!haveLast_ || fastMax != lastFastMax_)) recordMax = std::max(fastMax, laf);
  if (Plausible(fastMin) && (!haveLast_ || fastMin != lastFastMin_)) recordMin = std::min(fastMin, laf);
  lastFastMax_ = fastMax;
  lastFastMin_ = fastMin;
  haveLast_ = true;
  const float peak = record.Level(kWeightC, kLevelPeakShort);

  if (c.records == 0) {
    c = FleetInterval{};
    c.startUtcMs = startUtcMs;
    c.lafMaxDb = recordMax;
    c.lafMinDb = recordMin;
    c.lcPeakDb = Plausible(peak) ? peak : -std::numeric_limits<float>::infinity();
    c.flags.gap = gap;
    shortLeqs_.clear();
  } else {
    c.lafMaxDb = std::max(c.lafMaxDb, recordMax);
    c.lafMinDb = std::min(c.lafMinDb, recordMin);
    if (Plausible(peak)) c.lcPeakDb = std::max(c.lcPeakDb, peak);
  }
  c.flags.gap = c.flags.gap || gap;
  c.energyA += RecordEnergy(record.Level(kWeightA, kLevelLeqShort));
  c.energyC += RecordEnergy(record.Level(kWeightC, kLevelLeqShort));
  c.energyZ += RecordEnergy(record.Level(kWeightZ, kLevelLeqShort));
  for (int b = 0; b < kBands; ++b) c.energyBand[b] += RecordEnergy(record.BandLeqShort(kBands - 1 - b));
  c.flags.overload = c.flags.overload || record.Overload();
  c.flags.underRange = c.flags.underRange || record.UnderRange();
  // Flag byte 3: a read of the stream failed before this record (the
  // service or the module went away during the run).
  c.flags.samplesDropped = c.flags.samplesDropped || record.Flag(3) != 0;
  if (moduleAbsentPending_) {
    c.flags.moduleAbsent = true;
    moduleAbsentPending_ = false;
  }
  shortLeqs_.push_back(record.Level(kWeightA, kLevelLeqShort));
  ++c.records;
  if (c.records >= perInterval_) Flush();
}

std::vector<FleetInterval> IntervalAggregator::TakeReady() {
  std::vector<FleetInterval> out;
  out.swap(ready_);
  return out;
}

void IntervalAggregator::Flush() {
  if (current_.records == 0) return;
  FleetInterval out = current_;
  // Nearest rank: the level exceeded N percent of the time is the
  // ceil(N/100 * n)-th highest.
  std::vector<float> sorted = shortLeqs_;
  std::sort(sorted.begin(), sorted.end(), std::greater<float>());
  const int n = static_cast<int>(sorted.size());
  for (size_t i = 0; i < kLnPercents.size(); ++i) {
    const int rank = std::clamp(static_cast<int>(std::ceil(kLnPercents[i] / 100.0 * n)), 1, n);
    out.lnDb[i] = sorted[static_cast<size_t>(rank - 1)];
  }
  current_ = FleetInterval{};
  shortLeqs_.clear();
  ready_.push_back(out);
}

std::string FormatUtc(int64_t utcMs) {
  const int64_t seconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
  const int ms = static_cast<int>(utcMs - seconds * 1000);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

namespace {

Json CalibrationJson(const Calibration& calibration) {
  Json c;
  c["input"] = calibration.input;
  c["constant_db"] = std::round(calibration.constantDb * 1000.0) / 1000.0;
  c["set_at"] = calibration.setUtcMs >= 0 ? Json(FormatUtc(calibration.setUtcMs)) : Json(nullptr);
  return c;
}

}  // namespace

std::string EncodeInterval(const std::string& node, uint64_t seq, const FleetInterval& interval,
                           const Calibration& calibration) {
  const double d = interval.DurationS();
  Json j;
  j["schema"] = kSchemaVersion;
  j["node"] = node;
  j["seq"] = seq;
  j["start"] = FormatUtc(interval.startUtcMs);
  j["duration_s"] = std::round(d * 10.0) / 10.0;
  j["laeq_db"] = Level(EnergyLevelDb(interval.energyA, d));
  j["lceq_db"] = Level(EnergyLevelDb(interval.energyC, d));
  j["lzeq_db"] = Level(EnergyLevelDb(interval.energyZ, d));
  j["lafmax_db"] = Level(interval.lafMaxDb);
  j["lafmin_db"] = Level(interval.lafMinDb);
  j["lcpeak_db"] = Level(interval.lcPeakDb);
  Json ln = Json::object();
  for (size_t i = 0; i < kLnPercents.size(); ++i) ln["l" + std::to_string(kLnPercents[i])] = Level(interval.lnDb[i]);
  j["ln_db"] = ln;
  Json bands = Json::object();
  for (int b = 0; b < kBands; ++b) bands[kBandKeys[b]] = Level(EnergyLevelDb(interval.energyBand[b], d));
  j["octave_leq_db"] = bands;
  Json energy;
  energy["a"] = interval.energyA;
  energy["c"] = interval.energyC;
  energy["z"] = interval.energyZ;
  Json bandEnergy = Json::object();
  for (int b = 0; b < kBands; ++b) bandEnergy[kBandKeys[b]] = interval.energyBand[b];
  energy["octave"] = bandEnergy;
  j["energy"] = energy;
  Json flags;
  flags["gap"] = interval.flags.gap;
  flags["overload"] = interval.flags.overload;
  flags["under_range"] = interval.flags.underRange;
  flags["module_absent"] = interval.flags.moduleAbsent;
  flags["samples_dropped"] = interval.flags.samplesDropped;
  j["flags"] = flags;
  j["calibration"] = CalibrationJson(calibration);
  return j.dump();
}

std::string EncodeHealth(const std::string& node, const Health& health) {
  Json j;
  j["schema"] = kSchemaVersion;
  j["node"] = node;
  j["time"] = FormatUtc(health.timeUtcMs);
  j["module_present"] = health.modulePresent;
  j["running"] = health.running;
  j["queue_depth"] = health.queueDepth;
  j["queue_bytes"] = health.queueBytes;
  j["dropped"] = health.dropped;
  j["disk_free_bytes"] = health.diskFreeBytes >= 0 ? Json(health.diskFreeBytes) : Json(nullptr);
  j["calibration"] = CalibrationJson(health.calibration);
  return j.dump();
}

}  // namespace apps::levmon::fleet
