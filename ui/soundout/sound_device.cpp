// Sound devices: ALSA, the virtual module's loopback, and null.
#include "ui/soundout/sound_device.h"

#include "ui/soundout/alsa_devices.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/loopback_protocol.h"

namespace ui::soundout {

WaveFormat PcmFormat(uint32_t rateHz, uint16_t channels) {
  WaveFormat f;
  f.channels = channels;
  f.samplesPerSec = rateHz;
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(2 * channels);
  f.avgBytesPerSec = rateHz * f.blockAlign;
  return f;
}

DeviceResult DeviceError(unsigned code, std::string text) {
  if (text.size() > 100) text.resize(100);
  return DeviceResult{code == 0 ? 1u : code, std::move(text)};
}

const char* BackendName(Backend backend) {
  switch (backend) {
    case Backend::kAlsa: return "alsa";
    case Backend::kLoopback: return "loopback";
    case Backend::kNull: return "null";
  }
  return "alsa";
}

bool ParseBackend(const std::string& name, Backend& backend) {
  for (Backend b : {Backend::kAlsa, Backend::kLoopback, Backend::kNull}) {
    if (name == BackendName(b)) {
      backend = b;
      return true;
    }
  }
  return false;
}

Backend BackendFromEnvironment(std::string* warning) {
  const char* name = std::getenv("RM61_SOUND");
  Backend backend = Backend::kAlsa;
  if (name && *name && !ParseBackend(name, backend) && warning) {
    *warning = std::string("RM61_SOUND=") + name + " is no sound backend (alsa, loopback or null); using alsa";
  }
  return backend;
}

namespace {

// --- ALSA ------------------------------------------------------------------------

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaDevice final : public SoundDevice {
 public:
  ~AlsaDevice() override { Close(); }
  DeviceResult Open(const WaveFormat& format, size_t bufferedFrames) override {
    // alsa-lib reports to standard error unless told otherwise; we report
    // through the player's error texts instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    if (format.bitsPerSample != 16) return DeviceError(EINVAL, "only 16-bit samples are played");
    // RM61_SOUND_DEVICE picks the card, so that the output can be the same
    // interface the service records from, on one clock.
    int err = snd_pcm_open(&pcm_, AlsaOutputDevice().c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
      pcm_ = nullptr;
      return Error(err);
    }
    frameBytes_ = format.blockAlign;
    const unsigned latencyUs = static_cast<unsigned>(
        std::max<uint64_t>(20000, bufferedFrames * 1000000ull / std::max<uint32_t>(1, format.samplesPerSec)));
    err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                             format.samplesPerSec, 1, latencyUs);
    if (err < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return Error(err);
    }
    return {};
  }
  DeviceResult Write(const uint8_t* data, size_t bytes) override {
    if (!pcm_) return DeviceError(EBADF, "the device is not open");
    snd_pcm_uframes_t left = bytes / frameBytes_;
    while (left > 0) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, left);
      if (n < 0) {
        // An underrun (the player was late) or a suspend: recover and go on.
        const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (err < 0) return Error(err);
        continue;
      }
      data += static_cast<size_t>(n) * frameBytes_;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return {};
  }
  DeviceResult Drain() override {
    if (!pcm_) return {};
    const int err = snd_pcm_drain(pcm_);
    return err < 0 ? Error(err) : DeviceResult{};
  }
  DeviceResult Close() override {
    if (!pcm_) return {};
    const int err = snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return err < 0 ? Error(err) : DeviceResult{};
  }

 private:
  static DeviceResult Error(int err) { return DeviceError(static_cast<unsigned>(-err), snd_strerror(err)); }
  snd_pcm_t* pcm_ = nullptr;
  size_t frameBytes_ = 4;
};

// --- null: consumes in real time ---------------------------------------------------

class NullDevice final : public SoundDevice {
 public:
  DeviceResult Open(const WaveFormat& format, size_t bufferedFrames) override {
    rate_ = std::max<uint32_t>(1, format.samplesPerSec);
    frameBytes_ = std::max<uint16_t>(1, format.blockAlign);
    buffered_ = static_cast<int64_t>(bufferedFrames);
    start_ = std::chrono::steady_clock::now();
    written_ = 0;
    return {};
  }
  DeviceResult Write(const uint8_t*, size_t bytes) override {
    written_ += static_cast<int64_t>(bytes / frameBytes_);
    WaitUntilAhead(buffered_);
    return {};
  }
  DeviceResult Drain() override {
    WaitUntilAhead(0);
    return {};
  }
  DeviceResult Close() override { return {}; }

 private:
  void WaitUntilAhead(int64_t frames) {
    // Frames sound at rate_ from the first write on.
    const auto due = start_ + std::chrono::microseconds((written_ - frames) * 1000000 / rate_);
    std::this_thread::sleep_until(due);
  }
  uint32_t rate_ = 44100;
  size_t frameBytes_ = 4;
  int64_t buffered_ = 0;
  int64_t written_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// --- loopback ---------------------------------------------------------------------

class Loopback final : public LoopbackDevice {
 public:
  explicit Loopback(std::string path) : path_(std::move(path)) {}
  ~Loopback() override { Close(); }

  DeviceResult Open(const WaveFormat& format, size_t bufferedFrames) override {
    Close();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Errno("cannot make a socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) {
      Close();
      return DeviceError(ENAMETOOLONG, "the loopback socket path is too long");
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      Close();
      return DeviceError(static_cast<unsigned>(err),
                         "no virtual module at " + path_ + ": " + std::strerror(err));
    }
    sim::loopback::Hello hello{};
    std::memcpy(hello.magic, sim::loopback::kMagic, sizeof hello.magic);
    hello.rateHz = format.samplesPerSec;
    hello.channels = format.channels;
    hello.bits = format.bitsPerSample;
    if (!SendAll(reinterpret_cast<const uint8_t*>(&hello), sizeof hello)) return Errno("cannot greet the virtual module");
    sim::loopback::Message reply{};
    if (!Receive(reply, 5000)) {
      Close();
      return DeviceError(ETIMEDOUT, "the virtual module does not answer on " + path_);
    }
    if (reply.kind == sim::loopback::kRefused) {
      std::string why(static_cast<size_t>(std::clamp<int64_t>(reply.a, 0, 400)), '\0');
      size_t got = 0;
      while (got < why.size()) {
        const ssize_t n = ::recv(fd_, why.data() + got, why.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      why.resize(got);
      Close();
      return DeviceError(EINVAL, why);
    }
    if (reply.kind != sim::loopback::kAccepted) {
      Close();
      return DeviceError(EPROTO, "the virtual module answered with something unexpected");
    }
    latency_ = reply.a;
    frameBytes_ = std::max<uint16_t>(1, format.blockAlign);
    rate_ = std::max<uint32_t>(1, format.samplesPerSec);
    buffered_ = static_cast<int64_t>(bufferedFrames);
    sent_ = played_ = 0;
    hasAnchor_ = false;
    return {};
  }

  DeviceResult Write(const uint8_t* data, size_t bytes) override {
    if (fd_ < 0) return DeviceError(EBADF, "the loopback is not open");
    if (!SendAll(data, bytes)) return Errno("the virtual module went away");
    sent_ += static_cast<int64_t>(bytes / frameBytes_);
    // The device takes the buffer once no more than the buffered frames
    // wait to be played, as a sound card's ring would.
    return WaitPlayed(sent_ - buffered_);
  }
  DeviceResult Drain() override { return fd_ < 0 ? DeviceResult{} : WaitPlayed(sent_); }
  DeviceResult Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return {};
  }
  bool LastAnchor(int64_t& streamFrame, double& moduleFrame) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    streamFrame = anchorStream_;
    moduleFrame = anchorFrame_;
    return hasAnchor_;
  }
  int64_t LatencyFrames() const override { return latency_; }

 private:
  DeviceResult Errno(const char* what) {
    const int err = errno ? errno : EIO;
    Close();
    return DeviceError(static_cast<unsigned>(err), std::string(what) + ": " + std::strerror(err));
  }
  bool SendAll(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
      const ssize_t n = ::send(fd_, data, bytes, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      bytes -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Receive(sim::loopback::Message& m, int timeoutMs) {
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(&m);
    while (got < sizeof m) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, timeoutMs) <= 0) return false;
      const ssize_t n = ::recv(fd_, p + got, sizeof m - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads the module's messages until at least frames have been played.
  DeviceResult WaitPlayed(int64_t frames) {
    // Generous: the module's clock may run slow on a loaded machine.
    const int timeoutMs = 5000 + static_cast<int>(std::max<int64_t>(0, frames - played_) * 1000 / rate_);
    while (played_ < frames) {
      sim::loopback::Message m{};
      if (!Receive(m, timeoutMs)) {
        Close();
        return DeviceError(ETIMEDOUT, "the virtual module stopped taking what is played");
      }
      if (m.kind == sim::loopback::kPlayed) played_ = m.a;
      if (m.kind == sim::loopback::kAnchor) {
        std::lock_guard<std::mutex> lock(mutex_);
        hasAnchor_ = true;
        anchorStream_ = m.a;
        anchorFrame_ = static_cast<double>(m.b) / 65536.0;
      }
    }
    return {};
  }

  std::string path_;
  int fd_ = -1;
  int64_t latency_ = 0;
  size_t frameBytes_ = 4;
  uint32_t rate_ = 44100;
  int64_t buffered_ = 0;
  int64_t sent_ = 0;
  int64_t played_ = 0;
  mutable std::mutex mutex_;
  bool hasAnchor_ = false;
  int64_t anchorStream_ = 0;
  double anchorFrame_ = 0;
};

}  // namespace

std::unique_ptr<LoopbackDevice> MakeLoopbackDevice(const std::string& socketPath) {
  return std::make_unique<Loopback>(socketPath);
}

std::unique_ptr<SoundDevice> MakeDevice(Backend backend) {
  switch (backend) {
    case Backend::kLoopback: return MakeLoopbackDevice(sim::loopback::SocketPath());
    case Backend::kNull: return std::make_unique<NullDevice>();
    case Backend::kAlsa: break;
  }
  return std::make_unique<AlsaDevice>();
}

}  // namespace ui::soundout
