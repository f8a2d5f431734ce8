// The strip chart's recorder: a level per display tick in, a scrolling trace
// of Leq values at the pixel interval and up to 18000 stored points at the
// storage interval out; both schedules add their interval to the last step
// so they do not drift. All buffers are sized at construction; Tick
// allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace apps::rm61 {

// The wall clock of a chart start: 100-ns intervals since 1 January 1601
// UTC, as the chart file stores it.
uint64_t FileTimeFromUnixMs(int64_t unixMs);
int64_t UnixMsFromFileTime(uint64_t fileTime);

// Where the recorder takes its times from; tests step a fake one.
class ChartClock {
 public:
  virtual ~ChartClock() = default;
  virtual int64_t TickMs() = 0;      // a steady millisecond tick
  virtual int64_t UnixMs() = 0;      // wall clock, ms since 1970 UTC
};

class SystemChartClock : public ChartClock {
 public:
  int64_t TickMs() override;
  int64_t UnixMs() override;
};

struct ChartPoint {
  int64_t timeMs = 0;   // since the start
  uint8_t levelDb = 0;  // whole dB, 0..255
};

// Pixel interval T * 60000 / (graphWidth - 21) ms (T = 0: 60000 / (graph
// width - 21)); a graph narrower than 22 pixels counts as 22.
double ChartPixelIntervalMs(int chartMinutes, int graphWidthPx);
// 200 ms, or 2000 ms for charts of 61 minutes and more.
int ChartStorageIntervalMs(int chartMinutes);
// The on-screen trace's length: graph width - 21, at least 1.
int ChartTraceLength(int graphWidthPx);
// A level as a stored point holds it: truncated to whole dB, 0..255.
uint8_t ChartStoredLevel(double levelDb);

class ChartRecorder {
 public:
  static constexpr int kMaxPoints = 18000;
  static constexpr int kMaxTraceLength = 4096;  // widest graph: 4117 pixels

  ChartRecorder();

  // Entering the chart: chart time T in minutes (0 = continuous) and the
  // graph width set the intervals; the trace empties. Stored points stay.
  void Configure(int chartMinutes, int graphWidthPx);
  int ChartMinutes() const { return chartMinutes_; }
  double PixelIntervalMs() const { return pixelIntervalMs_; }
  int StorageIntervalMs() const { return storageIntervalMs_; }

  // "Start": records from now, the point count starts from 0.
  void Start(int64_t tickMs, int64_t unixMs);
  void Start(ChartClock& clock) { Start(clock.TickMs(), clock.UnixMs()); }
  void Stop() { recording_ = false; }
  bool Recording() const { return recording_; }
  void ClearPoints();

  // One processed display tick with the displayed level. Recording goes on
  // while the chart is continuous, or until T minutes are covered (the
  // point due at T minutes is the last) or 18000 points are stored; the
  // trace scrolls at the pixel interval whether recording or not.
  void Tick(double levelDb, int64_t tickMs);

  // Leq of the current storage interval so far (the chart level readout).
  double ChartLevelDb() const;

  // Points stored since the start; in continuous mode this goes past 18000
  // while the ring keeps the newest 18000.
  int64_t PointCount() const { return pointCount_; }
  int StoredPoints() const;
  // Stored point i, oldest first (0 .. StoredPoints() - 1).
  const ChartPoint& Point(int i) const;
  uint64_t StartFileTime() const { return startFileTime_; }
  int64_t StartUnixMs() const { return startUnixMs_; }

  // The trace: Length() values, oldest first; values not yet filled read
  // -99 dB.
  int TraceLength() const { return traceLength_; }
  float TraceValue(int i) const;
  // Pixel steps since Configure (how far the trace has scrolled).
  int64_t TraceSteps() const { return traceSteps_; }

 private:
  struct Leq {
    double sum = 0.0;
    int64_t count = 0;
    void Add(double levelDb);
    double Db() const;
  };

  int chartMinutes_ = 0;
  double pixelIntervalMs_ = 100.0;
  int storageIntervalMs_ = 200;

  bool recording_ = false;
  int64_t startTickMs_ = 0;
  int64_t startUnixMs_ = 0;
  uint64_t startFileTime_ = 0;
  int64_t nextStorageMs_ = 0;  // since the start

  bool pixelClockSet_ = false;
  double nextPixelMs_ = 0.0;   // on the tick
  Leq pixelLeq_;
  Leq storageLeq_;

  std::vector<ChartPoint> points_;
  int64_t pointCount_ = 0;

  std::vector<float> trace_;
  int traceLength_ = 1;
  int traceHead_ = 0;  // index of the oldest value
  int64_t traceSteps_ = 0;
};

}  // namespace apps::rm61
