// The jacket's sample FIFO.
#include "client/jacket/sample_fifo.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace client::jacket {

void SampleFifo::Configure(bool fourByte, bool channelA, bool channelB, int threshold, Event* blockReady,
                           int wideSamples) {
  {
    std::lock_guard<std::mutex> data(dataLock_);
    abort_ = true;
  }
  dataCv_.notify_all();
  std::lock_guard<std::mutex> reader(readerLock_);
  std::lock_guard<std::mutex> data(dataLock_);
  fourByte_ = fourByte;
  channelA_ = channelA;
  channelB_ = channelB;
  threshold_ = std::clamp(threshold, 1, kMaxThreshold);
  blockReady_ = blockReady;
  wideSamples_ = wideSamples;
  width_ = fourByte_ || wideSamples_ != 0 ? 4 : 2;
  read_ = 0;
  write_ = 0;
  if (channelA_ || channelB_) {
    capacity_ = 2 * threshold_ + 1;
    bufferA_.assign(static_cast<size_t>(capacity_) * width_, 0);
    bufferB_.assign(static_cast<size_t>(capacity_) * width_, 0);
  } else {
    capacity_ = 0;
    std::vector<uint8_t>().swap(bufferA_);
    std::vector<uint8_t>().swap(bufferB_);
  }
  dataAvailable_ = false;
  if (blockReady_ != nullptr) blockReady_->Reset();
  abort_ = false;
}

uint64_t SampleFifo::Overwrites() const {
  std::lock_guard<std::mutex> data(dataLock_);
  return overwrites_;
}

void SampleFifo::Push(const void* samplesA, const void* samplesB, int bytes) {
  {
    std::lock_guard<std::mutex> data(dataLock_);
    if (capacity_ == 0 || bytes <= 0) return;
    if ((channelA_ && samplesA == nullptr) || (channelB_ && samplesB == nullptr)) return;
    const int count = bytes / width_;
    if (count == 0) return;
    const int fillBefore = FillLocked();
    const auto* a = static_cast<const uint8_t*>(samplesA);
    const auto* b = static_cast<const uint8_t*>(samplesB);
    for (int copied = 0; copied < count;) {
      const int n = std::min(count - copied, capacity_ - write_);
      const size_t at = static_cast<size_t>(write_) * width_;
      const size_t from = static_cast<size_t>(copied) * width_;
      const size_t size = static_cast<size_t>(n) * width_;
      if (channelA_) std::memcpy(bufferA_.data() + at, a + from, size);
      if (channelB_) std::memcpy(bufferB_.data() + at, b + from, size);
      write_ = (write_ + n) % capacity_;
      copied += n;
    }
    // Full holds capacity - 1 samples: past that the writer has overtaken
    // the reader, and the oldest survivor lies one past the write index.
    if (static_cast<int64_t>(fillBefore) + count > capacity_ - 1) {
      read_ = (write_ + 1) % capacity_;
      ++overwrites_;
    }
    dataAvailable_ = true;
    if (blockReady_ != nullptr && FillLocked() >= threshold_) blockReady_->Set();
  }
  dataCv_.notify_all();
}

int SampleFifo::Read(void* destA, void* destB, int bytes, int timeoutMs, const std::atomic<bool>* stop) {
  if (destA == nullptr && destB == nullptr) return 0;
  {
    std::lock_guard<std::mutex> data(dataLock_);
    if (abort_) return 0;
  }
  std::lock_guard<std::mutex> reader(readerLock_);
  std::unique_lock<std::mutex> data(dataLock_);
  if (bytes <= 0) return 0;
  const int width = width_;
  const int count = bytes / width;
  const int result = bytes - bytes % width;
  auto* a = static_cast<uint8_t*>(destA);
  auto* b = static_cast<uint8_t*>(destB);
  const auto ended = [&] { return abort_ || (stop != nullptr && stop->load()); };
  for (int delivered = 0; delivered < count;) {
    const auto ready = [&] { return dataAvailable_ || ended(); };
    if (timeoutMs < 0) {
      dataCv_.wait(data, ready);
    } else if (!dataCv_.wait_for(data, std::chrono::milliseconds(timeoutMs), ready)) {
      return 0;
    }
    // A reconfiguration or the stop ends the read, even with data waiting.
    if (ended() || width_ != width) return 0;
    const int contiguous = write_ >= read_ ? write_ - read_ : capacity_ - read_;
    const int n = std::min(contiguous, count - delivered);
    const size_t at = static_cast<size_t>(read_) * width;
    const size_t to = static_cast<size_t>(delivered) * width;
    const size_t size = static_cast<size_t>(n) * width;
    if (channelA_ && a != nullptr) std::memcpy(a + to, bufferA_.data() + at, size);
    if (channelB_ && b != nullptr) std::memcpy(b + to, bufferB_.data() + at, size);
    read_ = (read_ + n) % capacity_;
    delivered += n;
    if (read_ == write_) dataAvailable_ = false;
    if (blockReady_ != nullptr && FillLocked() < threshold_) blockReady_->Reset();
  }
  return result;
}

void SampleFifo::Wake() {
  { std::lock_guard<std::mutex> data(dataLock_); }
  dataCv_.notify_all();
}

int SampleFifo::Fill() const {
  std::lock_guard<std::mutex> data(dataLock_);
  return FillLocked();
}

int SampleFifo::Capacity() const {
  std::lock_guard<std::mutex> data(dataLock_);
  return capacity_;
}

int SampleFifo::Width() const {
  std::lock_guard<std::mutex> data(dataLock_);
  return width_;
}

}  // namespace client::jacket
