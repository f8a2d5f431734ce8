// The hardware thread: search, bring-up, initialisation and acquisition
// cycles of the input module.
#include "service/acquisition.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "service/log.h"

namespace service {

namespace {

uint16_t RecordHeader(const uint8_t* record) {
  return static_cast<uint16_t>(record[0] << 8 | record[4]);
}

// Signed 24-bit little-endian sample in bytes 0..2, placed in the top three
// bytes of an int32 and scaled by 2^-31: exactly value / 2^23.
float SampleValue(const uint8_t* bytes) {
  const uint32_t word = static_cast<uint32_t>(bytes[0]) << 8 | static_cast<uint32_t>(bytes[1]) << 16 |
                        static_cast<uint32_t>(bytes[2]) << 24;
  return static_cast<float>(static_cast<int32_t>(word)) * (1.0f / 2147483648.0f);
}

}  // namespace

DecodeResult DecodeBlock(const RawBlock& raw, uint16_t& lastCounter, FrameBlock& frames, size_t records) {
  DecodeResult result;
  records = std::min(records, kBlockRecords);
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* record = raw.data() + r * kRecordBytes;
    const uint16_t header = RecordHeader(record);
    const uint16_t counter = header & kRecordCounterMask;
    // A counter of 0 is compared like any other: a jump that lands on 0, or
    // starts from it, loses records as much as any other jump.
    if (lastCounter != kCounterUnknown && counter != ((lastCounter + 1) & kRecordCounterMask)) {
      result.kind = DecodeResult::kCounterJump;
      result.counter = counter;
      result.lastCounter = lastCounter;
      result.record = static_cast<int>(r);
      result.wrapFlag = (header & kRecordWrapBit) ? 1 : 0;
      for (size_t i = 0; i < result.next.size(); ++i) {
        result.next[i] = RecordHeader(raw.data() + (r + 1 + i) * kRecordBytes) & kRecordCounterMask;
      }
      return result;
    }
    lastCounter = counter;
    if (header & kRecordWrapBit) {
      result.kind = DecodeResult::kWrap;
      result.record = static_cast<int>(r);
      return result;
    }
    Frame& frame = frames[r];
    frame.status = header & kRecordStatusMask;
    frame.ch1 = SampleValue(record + 1);
    frame.ch2 = SampleValue(record + 5);
  }
  if (records < kBlockRecords) {
    std::fill(frames.begin() + static_cast<std::ptrdiff_t>(records), frames.end(), Frame{});
    lastCounter = kCounterUnknown;
  }
  return result;
}

HardwareThread::HardwareThread(Module& module, SampleQueue& queue, const ControlWord& control,
                               const std::atomic<bool>& stop, HardwareOptions options)
    : module_(module), queue_(queue), control_(control), stop_(stop), options_(std::move(options)) {}

HardwareThread::~HardwareThread() { Join(); }

void HardwareThread::Start() {
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

bool HardwareThread::RaiseToRealTimePriority() {
  if (!thread_.joinable()) return false;
  sched_param parameters{};
  // Above every normal thread, below the kernel's interrupt threads (50),
  // which complete the USB transfers this thread waits for.
  parameters.sched_priority = std::min(40, sched_get_priority_max(SCHED_FIFO));
  const int error = pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &parameters);
  errno = error;
  return error == 0;
}

void HardwareThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void HardwareThread::Sleep(int ms) {
  if (options_.sleep) {
    options_.sleep(ms);
    return;
  }
  while (ms > 0 && !stop_.load()) {
    const int slice = std::min(ms, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    ms -= slice;
  }
}

int64_t HardwareThread::NowMs() const {
  if (options_.nowMs) return options_.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void HardwareThread::Run() {
  running_.store(true);
  while (!stop_.load()) {
    if (!module_.FindModule()) {
      Sleep(kSearchPauseMs);
    } else {
      // A failed bring-up (no firmware files, a failed FPGA download) skips
      // the initialisation and the cycles; the module is closed and looked
      // for again.
      const bool initialised = module_.BringUp() && Initialise();
      module_.SendControlWord(kFixedControlWord);
      if (initialised) {
        while (!stop_.load() && AcquisitionCycle()) {
        }
      }
      queue_.SetModuleConnected(false);
      if (!stop_.load()) Sleep(kAfterAcquisitionMs);
    }
    module_.Close();
  }
  running_.store(false);
}

bool HardwareThread::Initialise() {
  Log("Initializing Hardware");
  reinitialised_ = true;
  if (!module_.IsOpen()) return false;
  module_.SendControlWord(0x0000);
  Sleep(30);
  module_.SendControlWord(0x8000);
  Sleep(30);
  lastCounter_ = kCounterUnknown;

  IdentityBytes identity = queue_.Identity();
  if (module_.ReadModulePage(1, identity.data())) queue_.SetIdentity(identity);
  const char* serial = reinterpret_cast<const char*>(identity.data() + 4);
  Log("Serial #:%.*s", static_cast<int>(strnlen(serial, 14)), serial);
  queue_.ResetQueue();

  // The module counts as connected from its first stored block on: a module
  // that answers but delivers nothing would otherwise hold every client's
  // sample request without end.
  lastPollMs_ = NowMs();
  lastBlockMs_ = lastPollMs_;
  fpgaReloaded_ = false;
  return true;
}

void HardwareThread::NoteFillLevel(uint16_t fill) {
  const uint16_t level = fill & static_cast<uint16_t>(~kFillOverrunBit);
  // Every record the module lost lies behind records still in its FIFO
  // (it loses records only while the FIFO is full), so it comes within
  // the next level / 8 records, or the one after them; a level of 0x7FFE
  // or more says only that the FIFO holds at least that much.
  const bool known = level < kFillLevelSaturated;
  const int64_t within = known ? level / static_cast<int64_t>(kRecordBytes) + 1 : INT64_MAX;
  if (fill & kFillOverrunBit) {
    lossWithinRecords_ = within;
    ++reportsOutstanding_;
  } else if (lossWithinRecords_ > 0) {
    lossWithinRecords_ = std::min(lossWithinRecords_, within);
  }
}

void HardwareThread::MarkPossibleLoss(size_t recordsRead) {
  // A loss whose size is a multiple of 1024 records leaves the 10-bit
  // counters running on as if nothing happened: only the overrun report
  // tells of it. Every frame that may follow it says so, so that no reply
  // carries the gap unflagged.
  if (lossWithinRecords_ <= 0) return;
  const int64_t marked = std::min<int64_t>(lossWithinRecords_, static_cast<int64_t>(kBlockRecords));
  for (int64_t r = 0; r < marked; ++r) frames_[static_cast<size_t>(r)].status |= protocol::kStatusBufferWrap;
  if (lossWithinRecords_ != INT64_MAX) {
    lossWithinRecords_ = std::max<int64_t>(0, lossWithinRecords_ - static_cast<int64_t>(recordsRead));
    if (lossWithinRecords_ == 0) reportsOutstanding_ = 0;
  }
}

bool HardwareThread::AcquisitionCycle() {
  const uint16_t word = control_.Get();
  const int64_t previousPollMs = lastPollMs_;
  lastPollMs_ = NowMs();
  const uint16_t fill = static_cast<uint16_t>(module_.SendControlWord(static_cast<uint16_t>(word + 3)));
  if (fill == 0xFFFF) return false;
  if (fill & kFillOverrunBit) {
    Log("fifo queue overun: interval = %d", static_cast<int>(lastPollMs_ - previousPollMs));
  }
  NoteFillLevel(fill);
  if (fill < kFillThresholdBytes) {
    if (lastPollMs_ - lastBlockMs_ >= options_.silentModuleMs) {
      queue_.SetModuleConnected(false);
      if (fpgaReloaded_) {
        Log("No samples from the module");
        return false;
      }
      Log("No samples from the module: configuring its FPGA again");
      fpgaReloaded_ = true;
      lastBlockMs_ = lastPollMs_;
      if (!module_.ConfigureFpga()) return false;
      // The reconfigured FPGA starts a new stream: its frames do not follow
      // on from the last ones stored. It is a re-initialisation, so the
      // queue restarts and clients see 0x0040 on its first frame.
      if (!Initialise()) return false;
      module_.SendControlWord(kFixedControlWord);
      fpgaReloaded_ = true;
    }
    Sleep(kBelowThresholdSleepMs);
    return true;
  }

  module_.SendControlWord(static_cast<uint16_t>(word + 1));
  size_t received = 0;
  const bool delivered = module_.RequestData(raw_.data(), kBlockBytes, &received);
  if (!delivered) {
    Log("GetData failed");
    // The buffer still holds the previous block, and the module may already
    // have taken this block's 1024 records out of its FIFO. Decoded again,
    // the old block would pass the counter check (1024 records bring a
    // 10-bit counter back to where it was) and the loss would reach clients
    // as signal. Nothing of it is decoded: the block is zeros, flagged below
    // as lost data.
    received = 0;
  }

  DecodeResult result = DecodeBlock(raw_, lastCounter_, frames_, received / kRecordBytes);
  if (result.kind == DecodeResult::kCounterJump) {
    Log("Hardware queue overrun: %X - %X - %X, flag %d", result.counter, result.lastCounter, result.record,
        result.wrapFlag);
    Log("next values: %d %d %d %d %d", result.next[0], result.next[1], result.next[2], result.next[3],
        result.next[4]);
    module_.SendControlWord(static_cast<uint16_t>((word + 3) & ~0x0008));
    // The block becomes zeros; its first frame keeps the status bits of the
    // first record as received, and says that data was lost there, so that
    // no client takes the silence for signal.
    const uint16_t firstStatus = RecordHeader(raw_.data()) & kRecordStatusMask;
    raw_.fill(0);
    frames_.fill(Frame{});
    lastCounter_ = kCounterUnknown;
    frames_[0].status = firstStatus | protocol::kStatusBufferWrap;
    // The gap is where the one outstanding overrun report's loss lies: the
    // report only bounded it, and the frames after the gap follow no loss.
    // Were they flagged to the end of the bound, a client that starts
    // reading just after the gap (as one does that connects while a FIFO
    // that overran at start-up is drained) would take them for a loss.
    // With a second report outstanding, its loss may not show in the
    // counters (a whole number of counter turns): its bound stands.
    if (reportsOutstanding_ > 0 && --reportsOutstanding_ == 0) lossWithinRecords_ = 0;
  } else if (result.kind == DecodeResult::kWrap) {
    Log("Hardware Buffer Wrap");
    wrap_ = true;
    return false;
  }

  if (result.kind == DecodeResult::kFrames && received < kBlockBytes) {
    // A short or failed transfer: from here on the block is zeros the
    // module never sent. The first of them says that data was lost.
    if (delivered) {
      Log("Short data transfer: %d of %d bytes", static_cast<int>(received), static_cast<int>(kBlockBytes));
    }
    frames_[received / kRecordBytes].status |= protocol::kStatusBufferWrap;
  }
  if (wrap_) {
    frames_[0].status |= protocol::kStatusBufferWrap;
    wrap_ = false;
  }
  if (reinitialised_) {
    frames_[0].status |= protocol::kStatusReinitialised;
    reinitialised_ = false;
  }
  // A failed request may or may not have taken records out of the FIFO:
  // counting none keeps the flagged stretch long enough.
  MarkPossibleLoss(delivered ? received / kRecordBytes : 0);
  queue_.StoreBlock(frames_);
  blocksStored_.fetch_add(1, std::memory_order_relaxed);
  lastBlockMs_ = lastPollMs_;
  fpgaReloaded_ = false;
  if (!queue_.ModuleConnected()) queue_.SetModuleConnected(true);
  return true;
}

}  // namespace service
