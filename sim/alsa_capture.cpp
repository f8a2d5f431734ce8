// Reading an ALSA capture device into the virtual module's ring.
#include "sim/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "measure/denormals.h"

namespace sim {

namespace {

constexpr double kModuleRateHz = 64000.0;
constexpr size_t kMaxReadFrames = 4096;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

snd_pcm_format_t AlsaFormat(SampleFormat format) {
  switch (format) {
    case SampleFormat::kS16: return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::kS24: return SND_PCM_FORMAT_S24_LE;
    case SampleFormat::kS24_3: return SND_PCM_FORMAT_S24_3LE;
    case SampleFormat::kS32: return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::kFloat: return SND_PCM_FORMAT_FLOAT_LE;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

// One module channel's view of the ring.
class AlsaCapture::RingSource final : public Source {
 public:
  RingSource(AlsaCapture& owner, int channel) : owner_(owner), channel_(channel) {}

  void Render(int64_t firstFrame, double* out, size_t count) override {
    const int64_t made = owner_.FramesMade();
    const auto& ring = owner_.ring_[channel_];
    for (size_t i = 0; i < count; ++i) {
      const int64_t frame = firstFrame + static_cast<int64_t>(i);
      out[i] = Readable(frame, made) ? ring[Slot(frame)].load(std::memory_order_relaxed) : 0.0;
    }
  }

  bool RenderOverload(int64_t firstFrame, uint8_t* flags, size_t count) override {
    const int64_t made = owner_.FramesMade();
    const auto& ring = owner_.overload_[channel_];
    for (size_t i = 0; i < count; ++i) {
      const int64_t frame = firstFrame + static_cast<int64_t>(i);
      flags[i] = Readable(frame, made) ? ring[Slot(frame)].load(std::memory_order_relaxed) : 0;
    }
    return true;
  }

 private:
  // Frames not yet made, or so old that the writer is overwriting them
  // (a module FIFO far behind after the service was held up), read as
  // silence; the module reports that loss itself.
  static bool Readable(int64_t frame, int64_t made) {
    return frame < made && frame >= made - static_cast<int64_t>(kRingFrames / 2);
  }
  static size_t Slot(int64_t frame) { return static_cast<size_t>(frame) & (kRingFrames - 1); }

  AlsaCapture& owner_;
  int channel_;
};

struct AlsaCapture::Device {
  snd_pcm_t* pcm = nullptr;
  AlsaCaptureConfig config;
  snd_pcm_uframes_t periodFrames = 0;
  snd_pcm_uframes_t bufferFrames = 0;
  std::vector<uint8_t> raw;
  std::vector<float> in1, in2, out1, out2;
  std::vector<uint8_t> flags1, flags2;
  std::unique_ptr<CaptureChain> chain;
  int64_t openNs = 0;
  int64_t lastDataNs = 0;
  int64_t readSinceOpen = 0;
  // A device without a clock of its own is read at its rate by the steady
  // clock: paceStartNs and pacedFrames say how far.
  int64_t paceStartNs = 0;
  int64_t pacedFrames = 0;
};

// ALSA's own messages go to standard error; the capture logs its failures
// itself, with the device named.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

AlsaCapture::AlsaCapture(AlsaCaptureOptions options) : options_(std::move(options)) {
  snd_lib_error_set_handler(&QuietAlsaErrors);
  for (int c = 0; c < 2; ++c) {
    ring_[c].reset(new std::atomic<float>[kRingFrames]);
    overload_[c].reset(new std::atomic<uint8_t>[kRingFrames]);
    for (size_t i = 0; i < kRingFrames; ++i) {
      ring_[c][i].store(0.0f, std::memory_order_relaxed);
      overload_[c][i].store(0, std::memory_order_relaxed);
    }
    sources_[c] = std::make_shared<RingSource>(*this, c);
  }
}

AlsaCapture::~AlsaCapture() { Stop(); }

std::shared_ptr<Source> AlsaCapture::ChannelSource(int channel) {
  return sources_[channel == 2 ? 1 : 0];
}

AlsaCaptureConfig AlsaCapture::Config() const {
  std::lock_guard<std::mutex> lock(configMutex_);
  return config_;
}

void AlsaCapture::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  thread_ = std::thread([this] { Run(); });
}

void AlsaCapture::Stop() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AlsaCapture::Log(const std::string& line) {
  if (options_.log) options_.log(line);
}

void AlsaCapture::SleepMs(int ms) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

bool AlsaCapture::Open(Device& d) {
  const char* name = options_.device.c_str();
  int err = snd_pcm_open(&d.pcm, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    d.pcm = nullptr;
    throw std::runtime_error(Printf("cannot open %s: %s", name, snd_strerror(err)));
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(d.pcm, hw);
  snd_pcm_hw_params_set_rate_resample(d.pcm, hw, 0);
  if (snd_pcm_hw_params_set_access(d.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
    throw std::runtime_error(Printf("%s offers no interleaved capture", name));
  }
  AlsaCaptureConfig& c = d.config;
  // Format.
  if (options_.formatGiven) {
    if (snd_pcm_hw_params_set_format(d.pcm, hw, AlsaFormat(options_.format)) < 0) {
      throw std::runtime_error(Printf("%s does not offer the format %s", name, SampleFormatName(options_.format)));
    }
    c.format = options_.format;
  } else {
    bool found = false;
    for (SampleFormat f : kAllSampleFormats) {
      if (snd_pcm_hw_params_test_format(d.pcm, hw, AlsaFormat(f)) == 0) {
        snd_pcm_hw_params_set_format(d.pcm, hw, AlsaFormat(f));
        c.format = f;
        found = true;
        break;
      }
    }
    if (!found) throw std::runtime_error(Printf("%s offers none of FLOAT, S32, S24_3, S24, S16", name));
  }
  // Channels.
  unsigned channels = 0;
  if (options_.channels > 0) {
    channels = static_cast<unsigned>(options_.channels);
    if (snd_pcm_hw_params_set_channels(d.pcm, hw, channels) < 0) {
      throw std::runtime_error(Printf("%s does not offer %u channels", name, channels));
    }
  } else if (snd_pcm_hw_params_set_channels(d.pcm, hw, 2) == 0) {
    channels = 2;
  } else if (snd_pcm_hw_params_set_channels(d.pcm, hw, 1) == 0) {
    channels = 1;
  } else {
    snd_pcm_hw_params_set_channels_first(d.pcm, hw, &channels);
  }
  c.channels = static_cast<int>(channels);
  // Rate.
  unsigned rate = 0;
  if (options_.rateHz > 0) {
    rate = static_cast<unsigned>(options_.rateHz);
    if (snd_pcm_hw_params_set_rate(d.pcm, hw, rate, 0) < 0) {
      throw std::runtime_error(Printf("%s does not offer %u Hz", name, rate));
    }
  } else {
    for (unsigned r : {64000u, 48000u, 96000u, 44100u, 88200u, 192000u}) {
      if (snd_pcm_hw_params_set_rate(d.pcm, hw, r, 0) == 0) {
        rate = r;
        break;
      }
    }
    if (rate == 0) {
      rate = 64000;
      int dir = 0;
      snd_pcm_hw_params_set_rate_near(d.pcm, hw, &rate, &dir);
    }
  }
  c.rateHz = static_cast<int>(rate);
  unsigned bufferUs = static_cast<unsigned>(options_.bufferMs) * 1000;
  unsigned periodUs = static_cast<unsigned>(options_.periodMs) * 1000;
  snd_pcm_hw_params_set_buffer_time_near(d.pcm, hw, &bufferUs, nullptr);
  snd_pcm_hw_params_set_period_time_near(d.pcm, hw, &periodUs, nullptr);
  if ((err = snd_pcm_hw_params(d.pcm, hw)) < 0) {
    throw std::runtime_error(Printf("cannot configure %s: %s", name, snd_strerror(err)));
  }
  snd_pcm_hw_params_get_period_size(hw, &d.periodFrames, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &d.bufferFrames);
  // Channel pick.
  for (int k = 0; k < 2; ++k) {
    const int wanted = options_.map[k];
    if (wanted > c.channels) {
      throw std::runtime_error(Printf("%s has %d channels, no channel %d", name, c.channels, wanted));
    }
    c.pick[k] = wanted > 0 ? wanted - 1 : (c.channels == 1 ? 0 : k);
  }
  // A card has made no more frames than the time since its start allows.
  d.openNs = SteadyNs();
  if ((err = snd_pcm_prepare(d.pcm)) < 0 || (err = snd_pcm_start(d.pcm)) < 0) {
    throw std::runtime_error(Printf("cannot start %s: %s", name, snd_strerror(err)));
  }
  // Buffers sized once for the whole opening.
  const size_t frames = kMaxReadFrames;
  d.raw.assign(frames * BytesPerSample(c.format) * channels, 0);
  d.in1.assign(frames, 0.0f);
  d.in2.assign(frames, 0.0f);
  CaptureChainOptions chainOptions;
  chainOptions.inputRateHz = c.rateHz;
  chainOptions.maxInputFrames = frames;
  chainOptions.scale = options_.scale;
  chainOptions.correction = options_.correction;
  d.chain = std::make_unique<CaptureChain>(chainOptions);
  d.out1.assign(d.chain->MaxOutputFrames(), 0.0f);
  d.out2.assign(d.chain->MaxOutputFrames(), 0.0f);
  d.flags1.assign(d.chain->MaxOutputFrames(), 0);
  d.flags2.assign(d.chain->MaxOutputFrames(), 0);
  c.latencyMs = d.chain->LatencyFrames() / 64.0;
  c.freeRunning = false;
  d.lastDataNs = SteadyNs();
  d.readSinceOpen = 0;
  return true;
}

void AlsaCapture::Close(Device& d) {
  if (d.pcm != nullptr) snd_pcm_close(d.pcm);
  d.pcm = nullptr;
  d.chain.reset();
}

void AlsaCapture::Push(const float* out1, const float* out2, const uint8_t* flags1, const uint8_t* flags2, size_t n) {
  const int64_t made = made_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < n; ++i) {
    const size_t slot = static_cast<size_t>(made + static_cast<int64_t>(i)) & (kRingFrames - 1);
    ring_[0][slot].store(out1[i], std::memory_order_relaxed);
    ring_[1][slot].store(out2[i], std::memory_order_relaxed);
    overload_[0][slot].store(flags1[i], std::memory_order_relaxed);
    overload_[1][slot].store(flags2[i], std::memory_order_relaxed);
  }
  made_.store(made + static_cast<int64_t>(n), std::memory_order_release);
}

void AlsaCapture::ReportLost(int64_t deviceFrames, int rateHz) {
  const int64_t lost = std::max<int64_t>(
      1, std::llround(static_cast<double>(deviceFrames) * kModuleRateHz / static_cast<double>(rateHz)));
  overruns_.fetch_add(1);
  lostFrames_.fetch_add(lost);
  Log(Printf("ALSA device %s overran: about %lld frames lost (%.1f ms)", options_.device.c_str(),
             static_cast<long long>(lost), static_cast<double>(lost) / 64.0));
  if (options_.onLost) options_.onLost(lost);
}

void AlsaCapture::Run() {
  measure::EnableFlushToZero();
  Device d;
  std::string lastFailure;
  while (!stop_.load()) {
    if (d.pcm == nullptr) {
      try {
        Open(d);
      } catch (const std::exception& e) {
        Close(d);
        if (lastFailure != e.what()) Log(std::string("ALSA device absent: ") + e.what());
        lastFailure = e.what();
        SleepMs(options_.reopenMs);
        continue;
      }
      lastFailure.clear();
      {
        std::lock_guard<std::mutex> lock(configMutex_);
        config_ = d.config;
      }
      const AlsaCaptureConfig& c = d.config;
      Log(Printf("ALSA device %s: %d Hz, %s, %d channel%s; module channels from device channels %d and %d; "
                 "conversion to 64000 Hz delays %.2f ms",
                 options_.device.c_str(), c.rateHz, SampleFormatName(c.format), c.channels,
                 c.channels == 1 ? "" : "s", c.pick[0] + 1, c.pick[1] + 1, c.latencyMs));
      present_.store(true);
      if (options_.onPresence) options_.onPresence(true);
    }

    const int rate = d.config.rateHz;
    snd_pcm_sframes_t want = static_cast<snd_pcm_sframes_t>(std::min<size_t>(kMaxReadFrames, d.periodFrames));
    if (d.config.freeRunning) {
      // Read at the nominal rate by the steady clock, as a card would deliver.
      const int64_t now = SteadyNs();
      const int64_t due = (now - d.paceStartNs) * rate / 1000000000;
      if (due - d.pacedFrames > static_cast<int64_t>(d.bufferFrames)) {
        // Held up for longer than a card's buffer lasts (the service was
        // stopped): a card would have overrun, and so does this one. The
        // frames of the gap are skipped so that the stream goes on in time.
        const int64_t lost = due - d.pacedFrames;
        int64_t skip = lost;
        while (skip > 0) {
          const snd_pcm_sframes_t n = snd_pcm_readi(d.pcm, d.raw.data(), std::min<int64_t>(skip, kMaxReadFrames));
          if (n <= 0) break;
          skip -= n;
        }
        d.pacedFrames = due;
        d.chain->Reset();
        ReportLost(lost, rate);
      } else if (d.pacedFrames + want > due) {
        const int64_t waitNs = (d.pacedFrames + want - due) * 1000000000 / rate;
        SleepMs(static_cast<int>(std::max<int64_t>(1, waitNs / 1000000)));
        continue;
      }
    } else {
      const int ready = snd_pcm_wait(d.pcm, 100);
      if (ready == 0) {
        if (SteadyNs() - d.lastDataNs > int64_t{options_.stallMs} * 1000000) {
          Log(Printf("ALSA device %s delivers nothing: taken as gone", options_.device.c_str()));
          Close(d);
          present_.store(false);
          if (options_.onPresence) options_.onPresence(false);
        }
        continue;
      }
      if (ready < 0) want = ready;  // handled below with the read's errors
    }

    snd_pcm_sframes_t n = want < 0 ? want : snd_pcm_readi(d.pcm, d.raw.data(), static_cast<snd_pcm_uframes_t>(want));
    const int64_t now = SteadyNs();
    if (n == -EAGAIN) continue;
    if (n == -EPIPE || n == -ESTRPIPE) {
      // An overrun: everything the card made since the last read is lost.
      const int64_t lost = std::max<int64_t>(1, (now - d.lastDataNs) * rate / 1000000000);
      if (n == -ESTRPIPE) {
        while (snd_pcm_resume(d.pcm) == -EAGAIN) SleepMs(10);
      }
      int err = snd_pcm_prepare(d.pcm);
      if (err >= 0) err = snd_pcm_start(d.pcm);
      if (err >= 0) {
        d.chain->Reset();
        d.lastDataNs = SteadyNs();
        ReportLost(lost, rate);
        continue;
      }
      n = err;
    }
    if (n < 0) {
      Log(Printf("ALSA device %s is gone: %s", options_.device.c_str(), snd_strerror(static_cast<int>(n))));
      Close(d);
      present_.store(false);
      if (options_.onPresence) options_.onPresence(false);
      SleepMs(options_.reopenMs);
      continue;
    }
    if (n == 0) continue;
    d.lastDataNs = now;
    d.readSinceOpen += n;
    d.pacedFrames += n;
    // A card delivers no frame before it has made it; a tenth of a second
    // and two periods allow for a sound server handing over what it had.
    if (!d.config.freeRunning &&
        d.readSinceOpen > (now - d.openNs) * rate / 1000000000 + rate / 10 + static_cast<int64_t>(2 * d.periodFrames)) {
      // More frames than time allows: a device with no clock of its own
      // (ALSA's file or null plugin). From now on it is read at its rate.
      d.config.freeRunning = true;
      d.paceStartNs = now;
      d.pacedFrames = 0;
      {
        std::lock_guard<std::mutex> lock(configMutex_);
        config_.freeRunning = true;
      }
      Log(Printf("ALSA device %s has no clock of its own: read at %d Hz by the system clock",
                 options_.device.c_str(), rate));
    }
    std::array<bool, 2> clipped{false, false};
    TakeChannels(d.raw.data(), d.config.format, d.config.channels, static_cast<size_t>(n), d.config.pick,
                 d.in1.data(), d.in2.data(), clipped);
    const size_t out = d.chain->Process(d.in1.data(), d.in2.data(), static_cast<size_t>(n), clipped, d.out1.data(),
                                        d.out2.data(), d.flags1.data(), d.flags2.data());
    Push(d.out1.data(), d.out2.data(), d.flags1.data(), d.flags2.data(), out);
  }
  Close(d);
  if (present_.exchange(false) && options_.onPresence) options_.onPresence(false);
}

}  // namespace sim
