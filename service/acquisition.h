// The hardware thread: finds the input module, brings it up, initialises it
// and moves sample blocks from its FIFO into the sample queue; when the
// module fails or leaves the bus it closes it and searches again.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "service/control_word.h"
#include "service/module.h"
#include "service/page_access.h"
#include "service/sample_queue.h"

namespace service {

// One module record is 8 bytes: header high byte, channel 1 (signed 24-bit,
// little-endian), header low byte, channel 2. A block is 1024 records.
constexpr size_t kRecordBytes = 8;
constexpr size_t kBlockRecords = 1024;
constexpr size_t kBlockBytes = kRecordBytes * kBlockRecords;  // 8192
constexpr size_t kRawBlockBufferBytes = 9000;
// A block is read once the FIFO holds at least this many bytes.
constexpr uint16_t kFillThresholdBytes = 8400;
constexpr int kBelowThresholdSleepMs = 50;
constexpr int kSearchPauseMs = 1000;
constexpr int kAfterAcquisitionMs = 100;

constexpr uint16_t kRecordCounterMask = 0x03FF;
constexpr uint16_t kRecordWrapBit = 0x0400;
constexpr uint16_t kRecordStatusMask = 0xFC00;
constexpr uint16_t kFillOverrunBit = 0x8000;
// A fill level of this or more (below the overrun bit) may stand for more.
constexpr uint16_t kFillLevelSaturated = 0x7FFE;
constexpr uint16_t kFixedControlWord = 0x1BA8;

using RawBlock = std::array<uint8_t, kRawBlockBufferBytes>;
using FrameBlock = std::array<Frame, kBlockRecords>;

// What decoding one block found.
struct DecodeResult {
  enum Kind { kFrames, kCounterJump, kWrap };
  Kind kind = kFrames;
  // For a counter jump: the record's counter, the previous counter, the
  // record index and header bit 10; the counters of the five records after
  // it (past record 1023 they come from the rest of the 9000-byte buffer).
  uint16_t counter = 0;
  uint16_t lastCounter = 0;
  int record = 0;
  int wrapFlag = 0;
  std::array<int, 5> next{};
};

// A last counter that no record carries: the next record is not compared
// (after an initialisation, and after a block whose records were lost).
constexpr uint16_t kCounterUnknown = 0xFFFF;

// Decodes the first `records` records (at most 1024) of raw into frames,
// checking record counter continuity against lastCounter and updating it;
// every counter, 0 included, must follow its predecessor (1023 is followed
// by 0), except the first one after kCounterUnknown. Frames past `records`
// become silence with status 0, and lastCounter then becomes
// kCounterUnknown: the records that did not come are lost. A counter jump
// stops at the faulty record and leaves frames and lastCounter as they
// stand (the caller gives the block up); a record with the wrap bit stops
// there too. Pure, allocates nothing.
DecodeResult DecodeBlock(const RawBlock& raw, uint16_t& lastCounter, FrameBlock& frames,
                         size_t records = kBlockRecords);

struct HardwareOptions {
  // Lets time pass; the default sleeps in slices of at most 100 ms and
  // returns early when the stop flag is set.
  std::function<void(int ms)> sleep;
  // Milliseconds on a monotonic clock, for the overrun interval; default
  // the steady clock.
  std::function<int64_t()> nowMs;
  // A module that answers but delivers no block for this long (after its
  // initialisation or its last block) has no sample source running (its FPGA lost its
  // configuration): the FPGA is configured again, and if it stays silent as
  // long again the module is closed and searched for anew.
  int silentModuleMs = 3000;
};

// Client page requests served by the module, each under its device lock.
class ModulePages final : public PageAccess {
 public:
  explicit ModulePages(Module& module) : module_(module) {}
  bool GetPage(int32_t page, PageBytes& out) override {
    if (page < 0 || page > 255 || !module_.ReadModulePage(static_cast<uint8_t>(page), out.data())) {
      out.fill(0);
      return false;
    }
    return true;
  }
  bool SetPage(int32_t page, const PageBytes& bytes) override {
    return page >= 0 && page <= 255 && module_.WriteModulePage(static_cast<uint8_t>(page), bytes.data());
  }

 private:
  Module& module_;
};

class HardwareThread {
 public:
  // module, queue and control must outlive the thread; stop is the
  // service-wide stop flag.
  HardwareThread(Module& module, SampleQueue& queue, const ControlWord& control,
                 const std::atomic<bool>& stop, HardwareOptions options = {});
  ~HardwareThread();  // joins the thread
  HardwareThread(const HardwareThread&) = delete;
  HardwareThread& operator=(const HardwareThread&) = delete;

  // Starts the thread. The hardware-running flag is set before this returns.
  void Start();
  // Raises the thread to real-time priority (SCHED_FIFO 40); false with
  // errno when the system refuses.
  bool RaiseToRealTimePriority();
  // Waits for the thread to end (after the stop flag was set).
  void Join();
  bool Running() const { return running_.load(); }

  // Blocks stored since the start, for tests and benchmarks.
  uint64_t BlocksStored() const { return blocksStored_.load(); }

  // The thread's body; Start() runs it on its own thread, tests may call it
  // directly.
  void Run();

 private:
  bool Initialise();
  // One acquisition cycle; false when it failed.
  bool AcquisitionCycle();
  // Tracks, from the fill-level replies, how far ahead records the module
  // reported lost may lie; MarkPossibleLoss flags the frames of the block
  // about to be stored that may follow them and counts the records read.
  void NoteFillLevel(uint16_t fill);
  void MarkPossibleLoss(size_t recordsRead);
  void Sleep(int ms);
  int64_t NowMs() const;

  Module& module_;
  SampleQueue& queue_;
  const ControlWord& control_;
  const std::atomic<bool>& stop_;
  HardwareOptions options_;

  std::atomic<bool> running_{false};
  std::atomic<uint64_t> blocksStored_{0};
  std::thread thread_;

  // Hardware thread only.
  bool reinitialised_ = false;
  bool wrap_ = false;
  uint16_t lastCounter_ = kCounterUnknown;
  int64_t lastPollMs_ = 0;
  // Records to read before every loss the module reported has passed (0:
  // none pending; INT64_MAX: not yet bounded).
  int64_t lossWithinRecords_ = 0;
  // Overrun reports whose loss the counters have not yet shown.
  int reportsOutstanding_ = 0;
  // Time of the last stored block (or of the initialisation), and whether
  // the FPGA was configured again since.
  int64_t lastBlockMs_ = 0;
  bool fpgaReloaded_ = false;
  RawBlock raw_{};
  FrameBlock frames_{};
};

}  // namespace service
