// The strip chart's timing, Leq accumulators, point ring and trace.
#include "apps/rm61/readouts/chart_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace apps::rm61 {

namespace {
// Milliseconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceMs = 11644473600000LL;
}  // namespace

uint64_t FileTimeFromUnixMs(int64_t unixMs) {
  return static_cast<uint64_t>(unixMs + kEpochDifferenceMs) * 10000ULL;
}

int64_t UnixMsFromFileTime(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / 10000ULL) - kEpochDifferenceMs;
}

int64_t SystemChartClock::TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemChartClock::UnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int ChartTraceLength(int graphWidthPx) { return std::max(1, graphWidthPx - 21); }

double ChartPixelIntervalMs(int chartMinutes, int graphWidthPx) {
  const double minutes = chartMinutes > 0 ? chartMinutes : 1;
  return minutes * 60000.0 / ChartTraceLength(graphWidthPx);
}

int ChartStorageIntervalMs(int chartMinutes) { return chartMinutes >= 61 ? 2000 : 200; }

uint8_t ChartStoredLevel(double levelDb) {
  if (!(levelDb > 0.0)) return 0;
  if (levelDb >= 255.0) return 255;
  return static_cast<uint8_t>(levelDb);
}

void ChartRecorder::Leq::Add(double levelDb) {
  sum += std::pow(10.0, levelDb / 10.0);
  ++count;
}

double ChartRecorder::Leq::Db() const {
  if (count == 0 || !(sum > 0.0)) return -99.0;
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

ChartRecorder::ChartRecorder() : points_(kMaxPoints), trace_(kMaxTraceLength, -99.0F) {}

void ChartRecorder::Configure(int chartMinutes, int graphWidthPx) {
  chartMinutes_ = std::max(0, chartMinutes);
  pixelIntervalMs_ = ChartPixelIntervalMs(chartMinutes_, graphWidthPx);
  storageIntervalMs_ = ChartStorageIntervalMs(chartMinutes_);
  traceLength_ = std::min(kMaxTraceLength, ChartTraceLength(graphWidthPx));
  std::fill(trace_.begin(), trace_.end(), -99.0F);
  traceHead_ = 0;
  traceSteps_ = 0;
  pixelClockSet_ = false;
  pixelLeq_ = Leq{};
}

void ChartRecorder::Start(int64_t tickMs, int64_t unixMs) {
  recording_ = true;
  startTickMs_ = tickMs;
  startUnixMs_ = unixMs;
  startFileTime_ = FileTimeFromUnixMs(unixMs);
  nextStorageMs_ = storageIntervalMs_;
  pointCount_ = 0;
  storageLeq_ = Leq{};
  // The trace steps with the recording from its start.
  nextPixelMs_ = static_cast<double>(tickMs) + pixelIntervalMs_;
  pixelClockSet_ = true;
  pixelLeq_ = Leq{};
}

void ChartRecorder::ClearPoints() {
  pointCount_ = 0;
  recording_ = false;
}

void ChartRecorder::Tick(double levelDb, int64_t tickMs) {
  // The trace runs on its own schedule, recording or not.
  if (!pixelClockSet_) {
    nextPixelMs_ = static_cast<double>(tickMs) + pixelIntervalMs_;
    pixelClockSet_ = true;
  }
  pixelLeq_.Add(levelDb);
  if (static_cast<double>(tickMs) >= nextPixelMs_) {
    trace_[traceHead_] = static_cast<float>(pixelLeq_.Db());
    traceHead_ = (traceHead_ + 1) % traceLength_;
    ++traceSteps_;
    pixelLeq_ = Leq{};
    nextPixelMs_ += pixelIntervalMs_;
    // After a long pause (a stalled display) the trace starts again from
    // now instead of catching up in a burst.
    if (nextPixelMs_ <= static_cast<double>(tickMs)) nextPixelMs_ = static_cast<double>(tickMs) + pixelIntervalMs_;
  }

  if (!recording_) return;
  const int64_t elapsed = tickMs - startTickMs_;
  storageLeq_.Add(levelDb);
  if (elapsed < nextStorageMs_) return;
  ChartPoint& p = points_[static_cast<size_t>(pointCount_ % kMaxPoints)];
  p.timeMs = elapsed;
  p.levelDb = ChartStoredLevel(storageLeq_.Db());
  ++pointCount_;
  storageLeq_ = Leq{};
  nextStorageMs_ += storageIntervalMs_;
  if (nextStorageMs_ <= elapsed) nextStorageMs_ = elapsed + storageIntervalMs_;
  // A timed chart ends with the point due at T minutes, or with a full store.
  if (chartMinutes_ > 0 &&
      (pointCount_ >= kMaxPoints || nextStorageMs_ > static_cast<int64_t>(chartMinutes_) * 60000)) {
    recording_ = false;
  }
}

double ChartRecorder::ChartLevelDb() const { return recording_ ? storageLeq_.Db() : pixelLeq_.Db(); }

int ChartRecorder::StoredPoints() const {
  return static_cast<int>(std::min<int64_t>(pointCount_, kMaxPoints));
}

const ChartPoint& ChartRecorder::Point(int i) const {
  // With a full ring in continuous mode the oldest point sits where the
  // next one will go.
  const int64_t first = pointCount_ > kMaxPoints ? pointCount_ % kMaxPoints : 0;
  return points_[static_cast<size_t>((first + i) % kMaxPoints)];
}

float ChartRecorder::TraceValue(int i) const { return trace_[(traceHead_ + i) % traceLength_]; }

}  // namespace apps::rm61
