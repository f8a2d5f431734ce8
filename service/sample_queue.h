// The service's two-second sample queue: one writer (the hardware thread)
// stores whole blocks of frames, any number of sessions read at their own
// pace, and old frames are simply overwritten.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "service/protocol.h"

namespace service {

// One sample instant: both channels as full-scale float32 values in
// [-1.0, +1.0) and the frame status (bits 0xFC00 from the module record
// header, 0x0040 first frame after an initialisation, 0x0200 first frame
// after a buffer wrap).
struct Frame {
  float ch1 = 0.0f;
  float ch2 = 0.0f;
  uint16_t status = 0;
};

// The 32 bytes of module page 1: bytes 4-17 the serial number (text, not
// necessarily NUL-terminated), bytes 18-27 five little-endian int16 version
// numbers.
using IdentityBytes = std::array<uint8_t, protocol::kPageBytes>;

class SampleQueue {
 public:
  static constexpr int32_t kCapacityFrames = 0x20000;  // 131072, about 2.05 s
  static constexpr int32_t kPositionMask = kCapacityFrames - 1;

  SampleQueue();
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  // Writer side (hardware thread).
  // Stores the frames in order at the write position under the queue lock,
  // wrapping from 131071 to 0. A reader never sees part of one call.
  void StoreBlock(std::span<const Frame> frames);
  // Write position 0 and every frame zero. Takes the queue lock, so a
  // session reading at that moment sees the queue before or after the reset.
  void ResetQueue();
  void SetModuleConnected(bool connected);
  void SetIdentity(const IdentityBytes& identity);

  // Reader side (sessions).
  // The writer's progress, read in one hold of the lock: the write position,
  // the frames stored since the last reset (the position is this count
  // modulo the capacity) and the number of resets so far. Sessions count
  // their lag exactly from it, so a reader that has fallen a whole lap or
  // more behind is still recognised.
  struct WriteState {
    int32_t position = 0;
    int64_t framesStored = 0;
    uint32_t resets = 0;
    uint64_t changes = 0;  // counts stores, resets, flag changes and wake-ups
  };
  WriteState GetWriteState() const;
  int32_t WritePosition() const;
  Frame ReadFrame(int32_t position) const;
  // Copies out.size() frames starting at position (wrapping at the end of
  // the queue) under one hold of the queue lock and returns the OR of their
  // status; writer, if given, receives the writer's state at that moment.
  // out.size() must not exceed the capacity.
  uint16_t ReadFrames(int32_t position, std::span<Frame> out, WriteState* writer = nullptr) const;
  bool ModuleConnected() const;
  IdentityBytes Identity() const;

  // Sleeps until something changed after seen was read (a store, a reset,
  // a change of the module-connected flag, WakeReaders()) or timeoutMs has
  // passed. A waiting session wakes once per stored block instead of
  // polling.
  void WaitForChange(const WriteState& seen, int timeoutMs) const;
  // Wakes every waiting reader, for example when the service stops.
  void WakeReaders();

 private:
  mutable std::mutex lock_;  // guards the three arrays and writePosition_
  std::vector<float> ch1_;
  std::vector<float> ch2_;
  std::vector<uint16_t> status_;
  int32_t writePosition_ = 0;
  int64_t framesStored_ = 0;
  uint32_t resets_ = 0;
  uint64_t changes_ = 0;
  mutable std::condition_variable changed_;  // waits on lock_

  std::atomic<bool> moduleConnected_{false};
  mutable std::mutex identityLock_;
  IdentityBytes identity_{};
};

}  // namespace service
