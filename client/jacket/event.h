// A manual- or auto-reset event: the flag that the jacket's threads and the
// program's measurement thread wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace client::jacket {

class Event {
 public:
  enum class Mode { ManualReset, AutoReset };
  explicit Event(Mode mode = Mode::ManualReset) : mode_(mode) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // Waits until the event is set, at most timeoutMs (negative: no limit).
  // True when it was set; an auto-reset event is cleared by the wait that
  // takes it.
  bool Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0) {
      cv_.wait(lock, [this] { return set_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; })) {
      return false;
    }
    if (mode_ == Mode::AutoReset) set_ = false;
    return true;
  }

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace client::jacket
