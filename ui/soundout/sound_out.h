// The wave-out player of the suite: a thread of its own keeps five buffers
// circulating through a sound device, refilling each from the program's
// fill callback as the device takes it (delay's pulse, Ohmra's noise, the
// generator's loop, a recorder's playback).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/soundout/sound_device.h"

namespace ui::soundout {

// The buffer a fill callback fills: data and its length in bytes. The
// callback writes at most length bytes and may lower length; 0 ends the
// playback after the buffers already queued.
struct CBuffer {
  uint8_t* data = nullptr;
  size_t length = 0;
  bool ownsData = false;
};

// Holds the wave format: PCM, 2 channels, 44100 frames per second, 16 bits.
class CSoundBase {
 public:
  const WaveFormat& Format() const { return format_; }
  void SetFormat(const WaveFormat& format) { format_ = format; }

 protected:
  WaveFormat format_ = PcmFormat(44100, 2);
};

class CSoundOut : public CSoundBase {
 public:
  static constexpr int kBuffers = 5;
  using FillCallback = void (*)(CBuffer* buffer, void* userData);
  // Errors as "WAVEOUT:%x:%s %s" (code, device text, where) with a caption;
  // the first error of a run only.
  using ErrorSink = std::function<void(const std::string& text, const std::string& caption)>;
  using DeviceFactory = std::function<std::unique_ptr<SoundDevice>()>;
  static constexpr const char* kErrorCaption = "Sound output";

  // framesPerBuffer: 1 .. 1000000 (Ohmra 1000, delay 2000). The device comes
  // from factory at each Start; by default from RM61_SOUND.
  explicit CSoundOut(size_t framesPerBuffer, DeviceFactory factory = nullptr);
  ~CSoundOut();
  CSoundOut(const CSoundOut&) = delete;
  CSoundOut& operator=(const CSoundOut&) = delete;

  // Both must be set before the first Start.
  void SetFillCallback(FillCallback fill, void* userData);
  void SetErrorSink(ErrorSink sink);

  // Refused (false) while playing, or without a fill callback and user
  // data. format: replaces the stored one. A Start that comes while the
  // previous run still drains waits for it to close first, so at most one
  // device is open at any time. Opens the device (on failure: the error
  // "in start()" and false) and queues five buffers, filled on this thread.
  bool Start(const WaveFormat* format = nullptr);
  // Stops asking for more; queued buffers still sound and the device closes
  // after the last one.
  void Stop();

  bool Playing() const;
  int BuffersOut() const;
  bool DeviceOpen() const;
  // Waits until the device is closed; false on timeout.
  bool WaitClosed(int timeoutMs);
  size_t FramesPerBuffer() const { return framesPerBuffer_; }
  // The device of the current run (null when closed); for the loopback's
  // anchor in tests.
  SoundDevice* Device();

 private:
  void Run();
  void Report(const DeviceResult& result, const char* where);

  const size_t framesPerBuffer_;
  DeviceFactory factory_;
  FillCallback fill_ = nullptr;
  void* userData_ = nullptr;
  ErrorSink errorSink_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable closed_;
  bool quit_ = false;
  bool playing_ = false;
  bool reported_ = false;  // this run has shown its one error message
  int buffersOut_ = 0;
  std::unique_ptr<SoundDevice> device_;
  std::vector<std::vector<uint8_t>> blocks_;
  std::vector<CBuffer> queue_;  // buffers queued, oldest first
  std::mutex startMutex_;       // one Start at a time
  std::thread thread_;
};

}  // namespace ui::soundout
