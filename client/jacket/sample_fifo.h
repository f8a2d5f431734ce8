// SampleFifo: the jacket's per-channel sample FIFO between its reader thread
// (Push) and the program's measurement thread (Read). It holds at most
// 2 x threshold samples per channel; when the reader falls behind, the oldest
// samples are dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client/jacket/event.h"

namespace client::jacket {

class SampleFifo {
 public:
  // Largest threshold accepted (samples per channel): 16 s of signal.
  static constexpr int kMaxThreshold = 1 << 20;

  SampleFifo() = default;
  SampleFifo(const SampleFifo&) = delete;
  SampleFifo& operator=(const SampleFifo&) = delete;

  // Ends a Read in progress (it returns 0), then empties the FIFO and sets
  // it up anew: samples of 4 bytes (int32 holding 24-bit values) when
  // fourByte or wideSamples is set, else 2 (int16); capacity 2 x threshold
  // + 1 samples per channel (threshold from 1 to kMaxThreshold). Buffers
  // are allocated here when a channel is on, and freed when none is.
  // blockReady (may be null) is set while the fill is at least threshold.
  void Configure(bool fourByte, bool channelA, bool channelB, int threshold, Event* blockReady,
                 int wideSamples);

  // Appends bytes / width samples to each enabled channel, provided every
  // enabled channel has a source; the oldest samples give way when the FIFO
  // is full. Allocates nothing.
  void Push(const void* samplesA, const void* samplesB, int bytes);

  // Reads bytes / width samples of each channel into the destinations given
  // (a channel that is off, or a missing destination, is skipped), waiting
  // for them as long as it takes. Returns bytes less their remainder modulo
  // the width; 0 at once when both destinations are missing, and 0 when the
  // wait is ended by Configure, by stop (checked whenever Wake is called) or
  // by timeoutMs (negative: no limit). One reader at a time.
  int Read(void* destA, void* destB, int bytes, int timeoutMs, const std::atomic<bool>* stop);

  // Makes a waiting Read look at its stop flag again.
  void Wake();

  // Samples waiting per channel, capacity and sample width in bytes.
  int Fill() const;
  int Capacity() const;
  int Width() const;
  // Pushes that overtook the reader, so that unread samples were lost,
  // since the FIFO was made (Configure keeps the count).
  uint64_t Overwrites() const;

 private:
  int FillLocked() const { return capacity_ == 0 ? 0 : (write_ - read_ + capacity_) % capacity_; }

  mutable std::mutex dataLock_;  // buffers, indexes and the flags below
  uint64_t overwrites_ = 0;
  std::mutex readerLock_;        // one Read at a time; Configure takes it first
  std::condition_variable dataCv_;
  bool dataAvailable_ = false;
  bool abort_ = false;

  bool fourByte_ = false;
  bool channelA_ = false;
  bool channelB_ = false;
  int threshold_ = 0;
  Event* blockReady_ = nullptr;
  int wideSamples_ = 0;
  std::vector<uint8_t> bufferA_;
  std::vector<uint8_t> bufferB_;
  int read_ = 0;
  int write_ = 0;
  int capacity_ = 0;
  int width_ = 2;
};

}  // namespace client::jacket
