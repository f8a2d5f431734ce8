// The ring of recent blocks shared by the acquisition thread and the window.
#include "apps/rm61/block_ring.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace apps::rm61 {

BlockRing::BlockRing() : slots_(static_cast<size_t>(kSlots) * 2 * kBlockFrames, 0.0F) {}

void BlockRing::StoreBlock(const float* ch1, const float* ch2) {
  std::lock_guard<std::mutex> guard(lock_);
  current_ = (current_ + 1) % kSlots;
  filled_ = std::min(filled_ + 1, kSlots);
  ++stored_;
  float* slot = slots_.data() + static_cast<size_t>(current_) * 2 * kBlockFrames;
  const bool ok = ch1 != nullptr && ch2 != nullptr;
  if (ok) {
    std::memcpy(slot, ch1, sizeof(float) * kBlockFrames);
    std::memcpy(slot + kBlockFrames, ch2, sizeof(float) * kBlockFrames);
  } else {
    std::fill(slot, slot + 2 * kBlockFrames, 0.0F);
  }
}

bool BlockRing::CopyRecent(int channel, float* out, float* other, int minFilled, int timeoutMs) {
  int waitedMs = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (filled_ >= minFilled) {
        const int first = channel == 2 ? 1 : 0;
        for (int back = 2; back >= 1; --back) {
          const int slot = (current_ - back + kSlots) % kSlots;
          const float* base = slots_.data() + static_cast<size_t>(slot) * 2 * kBlockFrames;
          const size_t at = static_cast<size_t>(2 - back) * kBlockFrames;
          std::memcpy(out + at, base + first * kBlockFrames, sizeof(float) * kBlockFrames);
          if (other != nullptr) {
            std::memcpy(other + at, base + (1 - first) * kBlockFrames, sizeof(float) * kBlockFrames);
          }
        }
        filled_ = std::max(0, filled_ - 2);
        return true;
      }
    }
    if (waitedMs >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waitedMs += 5;
  }
}

void BlockRing::ResetFilled() {
  std::lock_guard<std::mutex> guard(lock_);
  filled_ = 0;
}

int BlockRing::CurrentSlot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

int BlockRing::Filled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return filled_;
}

int64_t BlockRing::Stored() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stored_;
}

bool BlockRing::CopyBlock(int64_t sequence, int channel, float* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (sequence < 1 || sequence > stored_ || stored_ - sequence >= kSlots) return false;
  const int back = static_cast<int>(stored_ - sequence);
  const int slot = (current_ - back + kSlots) % kSlots;
  const float* base = slots_.data() + static_cast<size_t>(slot) * 2 * kBlockFrames;
  std::memcpy(out, base + (channel == 2 ? kBlockFrames : 0), sizeof(float) * kBlockFrames);
  return true;
}

void BlockRing::TickSettle() {
  int value = settle_.load();
  while (value > 0 && !settle_.compare_exchange_weak(value, value - 1)) {
  }
}

}  // namespace apps::rm61
