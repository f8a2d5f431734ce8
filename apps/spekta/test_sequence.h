// Spekta's measuring loop: the measurement thread on the jacket, the dBAS
// meter, input under/overload detection with its indicator counters and
// sticky flags, the STI-PA test (start, stop, completion and results), the
// real-time analyser feed and the marked octave levels; and the average of
// several tests with its standard deviation.
//
// Threads: the measurement thread calls ProcessBlock; every other method may
// be called from any thread. The engine, the remaining samples and the
// results are guarded by the engine lock; the indicator counters and sticky
// flags by the indicator lock; the readings the view polls are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "apps/spekta/soundlevelmeter.h"
#include "apps/spekta/stidetect.h"

namespace client::jacket {
class CJacket;
}

namespace apps::spekta {

constexpr int kBlockSamples = 6400;  // 0.1 s at 64000 samples/s
constexpr int kUnderloadPeak = 10;     // a block peak at or below: underload
constexpr int kOverloadPeak = 32000;   // at or above: overload
constexpr int kClipUnder = 1;          // sticky flag bits
constexpr int kClipOver = 2;
constexpr int kIndicatorTicks = 8;     // view ticks an indicator shows
constexpr double kRtaOffsetDb = 49.6;  // added to the detector's RTA levels
constexpr int kProgressFrames = 24;

// Block flags from the largest absolute sample value.
int BlockClipFlags(int peak);

// One test's results, bands in the order 8 kHz .. 125 Hz.
struct TestResults {
  double sti = 0.0;
  double totalLevel = 0.0;
  std::array<double, kStiBands> bandLevel{};
  std::array<double, kStiBands> lowIndex{};
  std::array<double, kStiBands> highIndex{};
  std::array<bool, kStiBands> bandValid{};
  bool questionable = false;
  int clipFlags = 0;  // sticky clip flags of the test
};

// The average of several tests. Counts and sums are doubles and unsigned,
// good for any number of tests a user can take.
class StiAverage {
 public:
  void Add(const TestResults& test);
  void Clear() { *this = StiAverage(); }
  unsigned Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  double Sti() const;
  // sqrt(|sum of squares / n - (sum / n)^2|)
  double StdDev() const;
  double TotalLevel() const;
  double BandLevel(int k) const;
  double LowIndex(int k) const;
  double HighIndex(int k) const;
  bool BandValid(int k) const;
  // Any averaged test was questionable (clipped input or an invalid band).
  bool Questionable() const { return questionable_; }

 private:
  unsigned count_ = 0;
  double stiSum_ = 0.0, stiSquares_ = 0.0, levelSum_ = 0.0;
  std::array<double, kStiBands> bandSum_{}, lowSum_{}, highSum_{};
  bool questionable_ = false;
};

class TestSequence {
 public:
  TestSequence();
  ~TestSequence();
  TestSequence(const TestSequence&) = delete;
  TestSequence& operator=(const TestSequence&) = delete;

  // ---- settings (between tests) -------------------------------------------
  void SetRunTimeSeconds(int seconds) { runTime_.store(seconds); }
  int RunTimeSeconds() const { return runTime_.load(); }
  void SetVoice(int voice) { voice_.store(voice == 1 ? 1 : 0); }
  int Voice() const { return voice_.load(); }
  // Channel-A gain in dB: the dBAS reading is the meter level less it.
  void SetGainDb(int gainDb) { gainDb_.store(gainDb); }
  // Calibration: meter offset K - 49, engine EngineCalibrationDb(K, G);
  // resets the engine.
  void SetCalibration(double constantDb, int gainDb);
  // The view shows the RTA: blocks outside a test feed the analyser.
  void SetRtaMode(bool on) { rtaMode_.store(on); }

  // ---- test ----------------------------------------------------------------
  // False when a test runs; else resets engine and results, clears the
  // sticky, questionable and done flags and starts RunTime x 64000 samples.
  bool StartTest();
  // Ends a test at once without waiting for a block; clear also drops every
  // result and flag.
  void StopTest(bool clear);
  bool Running() const;
  int RemainingSamples() const;
  // Progress animation frame 0..23 of the running test.
  int ProgressFrame() const;
  bool TestDone() const;
  // Running STI during a test, the final one after it.
  double RunningSti() const { return runningSti_.load(); }
  bool Questionable() const;
  TestResults Results() const;

  // ---- indicator -----------------------------------------------------------
  int UnderCounter() const;
  int OverCounter() const;
  int StickyFlags() const;
  void ClearStickyFlags();
  // The view timer: each non-zero counter goes on, and back to 0 after 8.
  void TickIndicators();

  // ---- readings ------------------------------------------------------------
  double Dbas() const { return dbas_.load(); }
  double RtaLevel(int k) const { return rta_[k].load(); }
  void MarkOctaveLevels();
  void DropMarks() { marksValid_.store(false); }
  bool MarksValid() const { return marksValid_.load(); }
  double MarkedLevel(int k) const { return marks_[k].load(); }
  int LastPeak() const { return lastPeak_.load(); }
  int LastBlockMs() const { return lastBlockMs_.load(); }
  uint64_t BlocksProcessed() const { return blocks_.load(); }

  // ---- the measurement thread ---------------------------------------------
  // One pass on a block the caller read (the thread, tests, benchmarks).
  void ProcessBlock(const int16_t* samples, int count);
  // The stream had a gap before the next block (the jacket's Gaps() moved):
  // a test running over it is questionable, since its signal was not
  // continuous. Any thread.
  void NoteStreamGap() { gapPending_.store(true); }
  // Streams channel A 16-bit in 6400-sample blocks and processes each; false
  // when the thread cannot start.
  bool StartThread(client::jacket::CJacket& jacket);
  // Sets the stop request and waits for the thread. Safe to call twice.
  void StopThread();

 private:
  void ThreadMain(client::jacket::CJacket* jacket);

  mutable std::mutex engineLock_;
  StiDetect detect_;
  int remaining_ = 0;
  int totalSamples_ = 0;
  bool testDone_ = false;
  TestResults results_;

  mutable std::mutex indicatorLock_;
  int underCounter_ = 0;
  int overCounter_ = 0;
  int sticky_ = 0;

  // The meter is used by the measurement thread alone, apart from
  // SetCalibration, which takes meterLock_.
  std::mutex meterLock_;
  SoundLevelMeter meter_;

  std::atomic<int> runTime_{15};
  std::atomic<int> voice_{0};
  std::atomic<int> gainDb_{0};
  std::atomic<bool> rtaMode_{false};
  std::atomic<double> runningSti_{0.0};
  std::atomic<double> dbas_{0.0};
  std::array<std::atomic<double>, kStiBands> rta_{};
  std::array<std::atomic<double>, kStiBands> marks_{};
  std::atomic<bool> marksValid_{false};
  std::atomic<int> lastPeak_{0};
  std::atomic<int> lastBlockMs_{0};
  std::atomic<uint64_t> blocks_{0};

  std::atomic<bool> stop_{false};
  std::atomic<bool> gapPending_{false};
  std::thread thread_;
};

}  // namespace apps::spekta
