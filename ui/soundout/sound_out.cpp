// The wave-out player: five buffers circulating through a sound device.
#include "ui/soundout/sound_out.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ui::soundout {

CSoundOut::CSoundOut(size_t framesPerBuffer, DeviceFactory factory)
    : framesPerBuffer_(std::clamp<size_t>(framesPerBuffer, 1, 1000000)), factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [] { return MakeDevice(BackendFromEnvironment()); };
  }
  blocks_.resize(kBuffers);
  thread_ = std::thread([this] { Run(); });
}

CSoundOut::~CSoundOut() {
  Stop();
  WaitClosed(10000);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CSoundOut::SetFillCallback(FillCallback fill, void* userData) {
  std::lock_guard<std::mutex> lock(mutex_);
  fill_ = fill;
  userData_ = userData;
}

void CSoundOut::SetErrorSink(ErrorSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  errorSink_ = std::move(sink);
}

void CSoundOut::Report(const DeviceResult& result, const char* where) {
  ErrorSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One message per run: a device that is gone refuses every buffer
    // still queued and its close as well, and says the same each time.
    if (reported_) return;
    reported_ = true;
    sink = errorSink_;
  }
  if (!sink) return;
  char text[256];
  std::snprintf(text, sizeof text, "WAVEOUT:%x:%s %s", result.code, result.text.substr(0, 100).c_str(), where);
  sink(text, kErrorCaption);
}

bool CSoundOut::Start(const WaveFormat* format) {
  std::lock_guard<std::mutex> starting(startMutex_);
  FillCallback fill = nullptr;
  void* user = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (playing_ || !fill_ || !userData_) return false;
    // The previous run's device closes with its last buffer first.
    closed_.wait(lock, [&] { return !device_; });
    fill = fill_;
    user = userData_;
    reported_ = false;
  }
  if (format) {
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = *format;
  }
  std::unique_ptr<SoundDevice> device = factory_();
  const DeviceResult opened =
      device ? device->Open(format_, (kBuffers - 1) * framesPerBuffer_) : DeviceError(1, "no sound device");
  if (!opened.Ok()) {
    Report(opened, "in start()");
    return false;
  }
  const size_t blockBytes = static_cast<size_t>(format_.blockAlign) * framesPerBuffer_;
  for (auto& block : blocks_) block.assign(blockBytes, 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = std::move(device);
    playing_ = true;
  }
  // The first five buffers are filled here, on the caller's thread, all
  // before the player thread sees any of them, so that the callback never
  // runs on two threads at once.
  std::vector<CBuffer> first;
  for (int i = 0; i < kBuffers; ++i) {
    CBuffer buffer{blocks_[static_cast<size_t>(i)].data(), blockBytes, false};
    fill(&buffer, user);
    buffer.length = std::min(buffer.length, blockBytes);
    buffer.length -= buffer.length % std::max<size_t>(1, format_.blockAlign);
    if (buffer.length == 0) break;
    first.push_back(buffer);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first.size() < static_cast<size_t>(kBuffers)) playing_ = false;
    for (const CBuffer& buffer : first) queue_.push_back(buffer);
    buffersOut_ += static_cast<int>(first.size());
  }
  wake_.notify_one();
  std::unique_ptr<SoundDevice> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With buffers queued the player thread closes the device after the
    // last one (it may be closing it right now); only a run that queued
    // nothing closes it here.
    if (first.empty()) idle = std::move(device_);
  }
  if (idle) {
    // Nothing to play at all: the device closes at once.
    const DeviceResult closed = idle->Close();
    if (!closed.Ok()) Report(closed, "in stop()");
    closed_.notify_all();
  }
  return true;
}

void CSoundOut::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  playing_ = false;
}

bool CSoundOut::Playing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return playing_;
}

int CSoundOut::BuffersOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffersOut_;
}

bool CSoundOut::DeviceOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ != nullptr;
}

SoundDevice* CSoundOut::Device() {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_.get();
}

bool CSoundOut::WaitClosed(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return closed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !device_; });
}

void CSoundOut::Run() {
  // Time-critical where the system allows it, so refills keep the device
  // fed; a normal thread otherwise (an ordinary user may not raise it).
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) break;  // quit
    CBuffer buffer = queue_.front();
    queue_.erase(queue_.begin());
    SoundDevice* device = device_.get();
    lock.unlock();
    const DeviceResult written = device->Write(buffer.data, buffer.length);
    if (!written.Ok()) Report(written, "in AddOutputBufferToQueue()");
    lock.lock();
    // The device has taken the buffer: it comes back to be refilled.
    --buffersOut_;
    if (!written.Ok()) playing_ = false;  // a device that refuses buffers ends the run
    if (playing_) {
      const size_t blockBytes = static_cast<size_t>(format_.blockAlign) * framesPerBuffer_;
      CBuffer refill{buffer.data, blockBytes, false};
      FillCallback fill = fill_;
      void* user = userData_;
      lock.unlock();
      fill(&refill, user);
      refill.length = std::min(refill.length, blockBytes);
      refill.length -= refill.length % std::max<size_t>(1, format_.blockAlign);
      lock.lock();
      if (refill.length > 0) {
        queue_.push_back(refill);
        ++buffersOut_;
        continue;
      }
      playing_ = false;
    }
    if (buffersOut_ == 0 && !playing_ && device_) {
      SoundDevice* closing = device_.get();
      lock.unlock();
      DeviceResult result = closing->Drain();
      if (!result.Ok()) Report(result, "in stop()");
      result = closing->Close();
      if (!result.Ok()) Report(result, "in stop()");
      lock.lock();
      device_.reset();
      closed_.notify_all();
    }
  }
}

}  // namespace ui::soundout
