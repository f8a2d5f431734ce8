// The devices the sound output plays on: ALSA's `default` device (which
// desktop sound servers take over through their ALSA plugins), the virtual
// module's loopback socket, and a null device that consumes in real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ui::soundout {

// A PCM wave format: 16-bit signed little-endian samples, interleaved.
struct WaveFormat {
  uint16_t channels = 2;
  uint32_t samplesPerSec = 44100;
  uint16_t bitsPerSample = 16;
  uint16_t blockAlign = 4;  // bytes per frame
  uint32_t avgBytesPerSec = 176400;
};
// The format of rateHz frames per second, 1 or 2 channels, 16 bits.
WaveFormat PcmFormat(uint32_t rateHz, uint16_t channels);

// Outcome of a device call: code 0, or the device's error code and a text
// of at most 100 characters.
struct DeviceResult {
  unsigned code = 0;
  std::string text;
  bool Ok() const { return code == 0; }
};
DeviceResult DeviceError(unsigned code, std::string text);

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Opens the device for format; bufferedFrames is how far it may run
  // ahead of what has sounded.
  virtual DeviceResult Open(const WaveFormat& format, size_t bufferedFrames) = 0;
  // Hands bytes (whole frames) to the device, blocking until it takes them.
  virtual DeviceResult Write(const uint8_t* data, size_t bytes) = 0;
  // Waits until everything written has sounded.
  virtual DeviceResult Drain() = 0;
  virtual DeviceResult Close() = 0;
};

enum class Backend { kAlsa, kLoopback, kNull };
const char* BackendName(Backend backend);
// "alsa", "loopback" or "null"; false for anything else.
bool ParseBackend(const std::string& name, Backend& backend);
// RM61_SOUND, alsa when unset; an unknown name falls back to alsa and sets
// warning (otherwise left alone).
Backend BackendFromEnvironment(std::string* warning = nullptr);
std::unique_ptr<SoundDevice> MakeDevice(Backend backend);

// The loopback device's own view: where the module placed what it played.
class LoopbackDevice : public SoundDevice {
 public:
  // Whether an anchor came: stream frame streamFrame sounds at module frame
  // moduleFrame (64000 per second since the module started sampling).
  virtual bool LastAnchor(int64_t& streamFrame, double& moduleFrame) const = 0;
  // The loopback's latency from arrival to sounding, module frames.
  virtual int64_t LatencyFrames() const = 0;
};
std::unique_ptr<LoopbackDevice> MakeLoopbackDevice(const std::string& socketPath);

}  // namespace ui::soundout
