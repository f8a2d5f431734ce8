// A sound card as the module's signal: a thread reads an ALSA capture
// device, takes its samples through the capture chain to 64000 frames per
// second and keeps them in a ring, from which the virtual module's FIFO
// fills on the card's own clock (FrameClock) and renders its two channels
// (ChannelSource). Unplugging, reappearing and overruns of the card are
// reported through callbacks, so that the module leaves and rejoins the bus
// and flags lost frames as a module does.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/capture_chain.h"
#include "sim/source.h"
#include "sim/virtual_module.h"

namespace sim {

struct AlsaCaptureOptions {
  std::string device = "default";
  // 0: the device's choice in this order: 64000 Hz (no conversion), 48000,
  // 96000, 44100, 88200, 192000, else the rate nearest 64000.
  int rateHz = 0;
  // 0: two channels when offered, else one, else the fewest offered.
  int channels = 0;
  // Unset: the first of FLOAT, S32, S24_3, S24, S16 that the device offers.
  bool formatGiven = false;
  SampleFormat format = SampleFormat::kFloat;
  // Device channels (1-based) for module channels 1 and 2; 0: channel 1 and
  // 2 of the device, or channel 1 on both for a one-channel device.
  std::array<int, 2> map{0, 0};
  // Sensitivity scale and correction taps (64000 Hz) per module channel.
  std::array<double, 2> scale{1.0, 1.0};
  std::array<std::vector<float>, 2> correction;
  int periodMs = 10;
  // The card's buffer: how long the capture thread may be held up (by a
  // loaded machine) before the card overruns. Reading goes on period by
  // period, so a long buffer adds no delay.
  int bufferMs = 1000;
  // A device that delivers nothing for this long is taken as gone.
  int stallMs = 2000;
  int reopenMs = 1000;

  // Called on the capture thread. present: the device opened and delivers
  // (true) or went away (false), with a reason.
  std::function<void(bool present)> onPresence;
  // lostFrames frames (64000 per second) were lost in an overrun; the frames
  // made before it are all in the ring.
  std::function<void(int64_t lostFrames)> onLost;
  std::function<void(const std::string& line)> log;
};

// The configuration a device was opened with.
struct AlsaCaptureConfig {
  int rateHz = 0;
  int channels = 0;
  SampleFormat format = SampleFormat::kFloat;
  std::array<int, 2> pick{0, 1};  // 0-based device channels
  double latencyMs = 0.0;          // the chain's delay
  bool freeRunning = false;        // the device has no clock of its own
};

class AlsaCapture final : public FrameClock {
 public:
  static constexpr size_t kRingFrames = size_t{1} << 17;  // 2 s at 64000 Hz

  explicit AlsaCapture(AlsaCaptureOptions options);
  ~AlsaCapture() override;  // Stop()
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  void Start();
  void Stop();

  // Frames at 64000 Hz made since the start, across reopenings.
  int64_t FramesMade() const override { return made_.load(std::memory_order_acquire); }
  // What module channel 1 or 2 hears; valid while this object lives.
  std::shared_ptr<Source> ChannelSource(int channel);

  bool Present() const { return present_.load(); }
  // Overruns recovered and frames lost in them (64000 Hz), since the start.
  int64_t Overruns() const { return overruns_.load(); }
  int64_t LostFrames() const { return lostFrames_.load(); }
  // The configuration of the last opening (valid once Present()).
  AlsaCaptureConfig Config() const;

 private:
  class RingSource;
  struct Device;
  void Run();
  bool Open(Device& device);
  void Close(Device& device);
  void Log(const std::string& line);
  void SleepMs(int ms);
  void Push(const float* out1, const float* out2, const uint8_t* flags1, const uint8_t* flags2, size_t n);
  void ReportLost(int64_t deviceFrames, int rateHz);

  AlsaCaptureOptions options_;
  std::atomic<bool> stop_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::thread thread_;

  std::atomic<bool> present_{false};
  std::atomic<int64_t> made_{0};
  std::atomic<int64_t> overruns_{0};
  std::atomic<int64_t> lostFrames_{0};
  // Written by the capture thread, read under the module's lock: atomics,
  // so a reader far behind never races with the writer.
  std::unique_ptr<std::atomic<float>[]> ring_[2];
  std::unique_ptr<std::atomic<uint8_t>[]> overload_[2];
  std::shared_ptr<Source> sources_[2];

  mutable std::mutex configMutex_;
  AlsaCaptureConfig config_;
};

}  // namespace sim
