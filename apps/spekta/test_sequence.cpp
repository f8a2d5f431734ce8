// Spekta's measuring loop and the average of tests.
#include "apps/spekta/test_sequence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "apps/spekta/settings.h"
#include "client/jacket/jacket.h"
#include "measure/denormals.h"

namespace apps::spekta {

// Classifies a block by its largest absolute sample, at most one flag per call: at or below
// kUnderloadPeak the block is too quiet, at or above kOverloadPeak it clips, anything between
// gives 0.
int BlockClipFlags(int peak) {
  if (peak <= kUnderloadPeak) return kClipUnder;
  if (peak >= kOverloadPeak) return kClipOver;
  return 0;
}

// ---- StiAverage --------------------------------------------------------------

void StiAverage::Add(const TestResults& test) {
  // The sums keep every statistic as a running total divided only on reading; questionable stays
  // set once any added test was questionable.
  ++count_;
  stiSum_ += test.sti;
  stiSquares_ += test.sti * test.sti;
  levelSum_ += test.totalLevel;
  for (int k = 0; k < kStiBands; ++k) {
    bandSum_[k] += test.bandLevel[k];
    lowSum_[k] += test.lowIndex[k];
    highSum_[k] += test.highIndex[k];
  }
  questionable_ = questionable_ || test.questionable;
}

double StiAverage::Sti() const { return count_ ? stiSum_ / count_ : 0.0; }

// Population standard deviation from the running sums, E[x²] − mean². For tests of 0.6 and 0.8:
// squares 1.0 / 2 = 0.5, mean 0.7, 0.5 − 0.49 = 0.01, result 0.1. fabs keeps rounding from
// yielding a tiny negative under the root.
double StiAverage::StdDev() const {
  if (count_ == 0) return 0.0;
  const double mean = stiSum_ / count_;
  return std::sqrt(std::fabs(stiSquares_ / count_ - mean * mean));
}

double StiAverage::TotalLevel() const { return count_ ? levelSum_ / count_ : 0.0; }
double StiAverage::BandLevel(int k) const { return count_ ? bandSum_[k] / count_ : 0.0; }
double StiAverage::LowIndex(int k) const { return count_ ? lowSum_[k] / count_ : 0.0; }
double StiAverage::HighIndex(int k) const { return count_ ? highSum_[k] / count_ : 0.0; }

// Judged on the mean indices over all tests, so a band that failed in one test can still be valid
// in the average; false before any test.
bool StiAverage::BandValid(int k) const {
  return count_ > 0 && LowIndex(k) <= kMaxValidModulationIndex &&
         HighIndex(k) <= kMaxValidModulationIndex;
}

// ---- TestSequence ----------------------------------------------------------

TestSequence::TestSequence() {
  meter_.SetWeighting(SoundLevelMeter::kWeightingA);
  meter_.SetTimeMode(SoundLevelMeter::kSlow);
  for (auto& v : rta_) v.store(0.0);
  for (auto& v : marks_) v.store(0.0);
}

TestSequence::~TestSequence() { StopThread(); }

void TestSequence::SetCalibration(double constantDb, int gainDb) {
  {
    std::lock_guard<std::mutex> lock(meterLock_);
    // The offset applies as the level is read, so a new constant reads
    // right at once. A new gain changes the samples themselves: the
    // averages start again, on filters that stay settled (cleared filters
    // would ring on the input's offset and read high for seconds).
    if (gainDb != gainDb_.load()) meter_.RestartAverages();
    gainDb_.store(gainDb);
    meter_.SetOffset(constantDb - 49.0);
  }
  // The meter lock is released before the engine lock is taken, so the two are never held together
  // here.
  std::lock_guard<std::mutex> lock(engineLock_);
  detect_.SetCalibration(EngineCalibrationDb(constantDb, gainDb));
  // Reset clears the detector's sums but not remaining_, so a test running now carries on from
  // fresh sums under the new calibration.
  detect_.Reset();
}

bool TestSequence::StartTest() {
  {
    std::lock_guard<std::mutex> lock(engineLock_);
    // A running test is not restarted; the caller sees false.
    if (remaining_ > 0) return false;
    detect_.Reset();
    results_ = TestResults();
    testDone_ = false;
    // runTime_ is multiplied by the sample rate, so a value of 10 gives 640000 samples to analyse.
    totalSamples_ = runTime_.load() * kStiSampleRateHz;
    remaining_ = totalSamples_;
    runningSti_.store(0.0);
    // Lock order everywhere: engine, then indicator.
    std::lock_guard<std::mutex> ilock(indicatorLock_);
    sticky_ = 0;
  }
  return true;
}

// remaining_ = 0 ends any test at the next block; with clear the last results and sticky flags are
// discarded as well.
void TestSequence::StopTest(bool clear) {
  {
    std::lock_guard<std::mutex> lock(engineLock_);
    remaining_ = 0;
    if (clear) {
      results_ = TestResults();
      testDone_ = false;
      runningSti_.store(0.0);
      std::lock_guard<std::mutex> ilock(indicatorLock_);
      sticky_ = 0;
    }
  }
}

bool TestSequence::Running() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return remaining_ > 0;
}

int TestSequence::RemainingSamples() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return remaining_;
}

int TestSequence::ProgressFrame() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  if (totalSamples_ <= 0) return 0;
  const int64_t done = static_cast<int64_t>(totalSamples_) - remaining_;
  // The product is taken in 64 bits before dividing; the clamp keeps the last frame for the end,
  // so halfway through gives frame kProgressFrames / 2.
  return static_cast<int>(std::min<int64_t>(kProgressFrames - 1, done * kProgressFrames / totalSamples_));
}

bool TestSequence::TestDone() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return testDone_;
}

bool TestSequence::Questionable() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return results_.questionable;
}

// sti is taken from the running value, stored after every block, so a result read mid-test shows
// the current STI.
TestResults TestSequence::Results() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  TestResults copy = results_;
  copy.sti = runningSti_.load();
  return copy;
}

int TestSequence::UnderCounter() const {
  std::lock_guard<std::mutex> lock(indicatorLock_);
  return underCounter_;
}

int TestSequence::OverCounter() const {
  std::lock_guard<std::mutex> lock(indicatorLock_);
  return overCounter_;
}

int TestSequence::StickyFlags() const {
  std::lock_guard<std::mutex> lock(indicatorLock_);
  return sticky_;
}

void TestSequence::ClearStickyFlags() {
  std::lock_guard<std::mutex> lock(indicatorLock_);
  sticky_ = 0;
}

// A counter armed to 1 by ProcessBlock advances each tick and returns to 0 once past
// kIndicatorTicks, so an indicator stays lit for that many ticks after the last offending block.
void TestSequence::TickIndicators() {
  std::lock_guard<std::mutex> lock(indicatorLock_);
  for (int* counter : {&underCounter_, &overCounter_}) {
    if (*counter != 0 && ++*counter > kIndicatorTicks) *counter = 0;
  }
}

void TestSequence::MarkOctaveLevels() {
  for (int k = 0; k < kStiBands; ++k) marks_[k].store(rta_[k].load());
  marksValid_.store(true);
}

void TestSequence::ProcessBlock(const int16_t* samples, int count) {
  const auto started = std::chrono::steady_clock::now();
  int peak = 0;
  // The sample is widened to int first, since the absolute value of -32768 does not fit in 16
  // bits.
  for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  const int flags = BlockClipFlags(peak);
  lastPeak_.store(peak);
  if (flags != 0) {
    std::lock_guard<std::mutex> lock(indicatorLock_);
    if (flags & kClipUnder) underCounter_ = 1;
    if (flags & kClipOver) overCounter_ = 1;
  }

  {
    std::lock_guard<std::mutex> lock(meterLock_);
    meter_.Process(samples, count);
    dbas_.store(meter_.GetLevel() - gainDb_.load());
  }

  bool tested = false;
  {
    std::lock_guard<std::mutex> lock(engineLock_);
    // The gap flag is consumed on every block, so a gap seen while idle does not mark the next
    // test.
    const bool gap = gapPending_.exchange(false);
    if (remaining_ > 0) {
      tested = true;
      if (gap) {
        results_.questionable = true;
        detect_.NoteDiscontinuity();
      }
      // The test takes exactly totalSamples_: samples of the final block beyond remaining_ are
      // never fed to the detector.
      const int n = std::min(count, remaining_);
      const int voice = voice_.load();
      detect_.Process(samples, n);
      // ComputeSti runs on every block; it also fills the band levels and indices, which the final
      // readout below needs.
      runningSti_.store(detect_.ComputeSti(voice));
      int sticky;
      {
        // Lock order everywhere: engine, then indicator.
        std::lock_guard<std::mutex> ilock(indicatorLock_);
        // Clip flags accumulate over the whole test; StartTest and a clearing StopTest zero them.
        sticky_ |= flags;
        sticky = sticky_;
      }
      results_.clipFlags = sticky;
      if (sticky != 0) results_.questionable = true;
      remaining_ = std::max(0, remaining_ - n);
      if (remaining_ == 0) {
        results_.totalLevel = detect_.GetTotalLevel();
        for (int k = 0; k < kStiBands; ++k) {
          results_.bandLevel[k] = detect_.GetBandLevel(k);
          results_.lowIndex[k] = detect_.GetModulationIndex(k, 0);
          results_.highIndex[k] = detect_.GetModulationIndex(k, 1);
          results_.bandValid[k] = detect_.IsBandValid(k);
          if (!results_.bandValid[k]) results_.questionable = true;
        }
        testDone_ = true;
      }
    }
    // Between tests the detector runs only for the real-time analyser, so its sums keep growing
    // until StartTest resets them.
    if (!tested && rtaMode_.load()) {
      detect_.Process(samples, count);
      const int voice = voice_.load();
      for (int k = 0; k < kStiBands; ++k) {
        rta_[k].store(detect_.GetRtaBandLevel(k, voice) + kRtaOffsetDb);
      }
    }
  }
  blocks_.fetch_add(1);
  lastBlockMs_.store(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count()));
}

bool TestSequence::StartThread(client::jacket::CJacket& jacket) {
  // Any earlier thread is stopped and joined first, so at most one reader runs; std::thread throws
  // system_error when it cannot start one.
  StopThread();
  stop_.store(false);
  try {
    thread_ = std::thread(&TestSequence::ThreadMain, this, &jacket);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void TestSequence::StopThread() {
  // The reader notices the flag within one 50 ms wait, so the join returns promptly.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void TestSequence::ThreadMain(client::jacket::CJacket* jacket) {
  // Flush-to-zero and denormals-are-zero: the detector's sums decay into
  // silence between tests.
  measure::EnableFlushToZero();
  // One block is 100 ms of audio; at 64000 samples per second, 64000 / 1000 × 100 = 6400 samples.
  const int block = jacket->GetSampleRate() / 1000 * 100;
  jacket->SetStreaming(false, true, false, block, 0);
  std::vector<int16_t> buffer(static_cast<size_t>(block));
  uint64_t gaps = jacket->Gaps();
  while (!stop_.load()) {
    // The stop request is looked at between short waits for the block.
    if (!jacket->BlockReady().Wait(50)) continue;
    if (stop_.load()) break;
    // Read counts bytes, two per 16-bit sample; a short read is skipped rather than processed in
    // part.
    const int bytes = jacket->Read(buffer.data(), nullptr, block * 2);
    if (bytes < block * 2) continue;  // ended early: the next pass
    // A changed gap count is reported before this block is processed, so the block that follows
    // the lost samples is the one marked.
    if (const uint64_t now = jacket->Gaps(); now != gaps) {
      gaps = now;
      NoteStreamGap();
    }
    ProcessBlock(buffer.data(), block);
  }
}

}  // namespace apps::spekta
