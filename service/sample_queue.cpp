// The service's sample queue.
#include "service/sample_queue.h"

#include <algorithm>
#include <chrono>

namespace service {

SampleQueue::SampleQueue()
    : ch1_(kCapacityFrames, 0.0f), ch2_(kCapacityFrames, 0.0f), status_(kCapacityFrames, 0) {}

void SampleQueue::StoreBlock(std::span<const Frame> frames) {
  std::unique_lock<std::mutex> guard(lock_);
  int32_t position = writePosition_;
  for (const Frame& frame : frames) {
    ch1_[position] = frame.ch1;
    ch2_[position] = frame.ch2;
    status_[position] = frame.status;
    position = (position + 1) & kPositionMask;
  }
  writePosition_ = position;
  framesStored_ += static_cast<int64_t>(frames.size());
  ++changes_;
  guard.unlock();
  changed_.notify_all();
}

void SampleQueue::ResetQueue() {
  std::unique_lock<std::mutex> guard(lock_);
  writePosition_ = 0;
  framesStored_ = 0;
  ++resets_;
  std::fill(ch1_.begin(), ch1_.end(), 0.0f);
  std::fill(ch2_.begin(), ch2_.end(), 0.0f);
  std::fill(status_.begin(), status_.end(), uint16_t{0});
  ++changes_;
  guard.unlock();
  changed_.notify_all();
}

void SampleQueue::SetModuleConnected(bool connected) {
  moduleConnected_.store(connected);
  WakeReaders();
}

void SampleQueue::WakeReaders() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++changes_;
  }
  changed_.notify_all();
}

void SampleQueue::WaitForChange(const WriteState& seen, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return changes_ != seen.changes; });
}

bool SampleQueue::ModuleConnected() const { return moduleConnected_.load(); }

void SampleQueue::SetIdentity(const IdentityBytes& identity) {
  std::lock_guard<std::mutex> guard(identityLock_);
  identity_ = identity;
}

IdentityBytes SampleQueue::Identity() const {
  std::lock_guard<std::mutex> guard(identityLock_);
  return identity_;
}

SampleQueue::WriteState SampleQueue::GetWriteState() const {
  std::lock_guard<std::mutex> guard(lock_);
  return WriteState{writePosition_, framesStored_, resets_, changes_};
}

int32_t SampleQueue::WritePosition() const {
  std::lock_guard<std::mutex> guard(lock_);
  return writePosition_;
}

Frame SampleQueue::ReadFrame(int32_t position) const {
  position &= kPositionMask;
  std::lock_guard<std::mutex> guard(lock_);
  return Frame{ch1_[position], ch2_[position], status_[position]};
}

uint16_t SampleQueue::ReadFrames(int32_t position, std::span<Frame> out, WriteState* writer) const {
  uint16_t status = 0;
  position &= kPositionMask;
  std::lock_guard<std::mutex> guard(lock_);
  if (writer != nullptr) *writer = WriteState{writePosition_, framesStored_, resets_, changes_};
  for (Frame& frame : out) {
    frame.ch1 = ch1_[position];
    frame.ch2 = ch2_[position];
    frame.status = status_[position];
    status |= frame.status;
    position = (position + 1) & kPositionMask;
  }
  return status;
}

}  // namespace service
