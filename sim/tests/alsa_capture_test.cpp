// A sound card as the module's signal, read through ALSA's file plugin
// (a test .asoundrc whose device reads a raw file of known samples): what
// lands in the ring is the input converted to 64000 Hz, in order, at the
// converter's accuracy, for each rate, format and channel count.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "sim/alsa_capture.h"
#include "sim/capture_chain.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

class ScratchHome {
 public:
  ScratchHome() {
    char pattern[] = "/tmp/rm61-alsa-XXXXXX";
    path_ = ::mkdtemp(pattern);
    ::setenv("HOME", path_.c_str(), 1);
    // ALSA keeps the configuration it read, .asoundrc and all, until told
    // to forget it.
    snd_config_update_free_global();
  }
  ~ScratchHome() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // A capture device "rm61test" that reads raw samples from the file.
  void DefineDevice(const std::string& raw) const {
    std::ofstream(File(".asoundrc")) << "pcm.rm61test {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                                     << "  infile \"" << raw << "\"\n  format \"raw\"\n}\n";
  }

 private:
  std::string path_;
};

// Different tones on each channel, all well inside every rate's band, so
// that a swapped, lost or repeated stretch shows.
double Signal(int channel, double t) {
  static const double kHz[2][3] = {{211.0, 1733.0, 9127.0}, {467.0, 3011.0, 12503.0}};
  double v = 0.0;
  for (double f : kHz[channel]) v += 0.2 * std::sin(2.0 * std::numbers::pi * f * t + f);
  return v;
}

void PutSample(std::vector<uint8_t>& out, SampleFormat format, double v) {
  auto put = [&out](uint32_t u, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  };
  switch (format) {
    case SampleFormat::kS16: put(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 32767.0))), 2); break;
    case SampleFormat::kS24: put(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0))) & 0xFFFFFF, 4); break;
    case SampleFormat::kS24_3: put(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607.0))), 3); break;
    case SampleFormat::kS32: put(static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0))), 4); break;
    case SampleFormat::kFloat: {
      const float f = static_cast<float>(v);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      put(u, 4);
      break;
    }
  }
}

// Captures `frames` frames at 64000 Hz from the test device.
AlsaCaptureConfig Capture(const AlsaCaptureOptions& options, int64_t frames, std::vector<double> out[2]) {
  AlsaCapture capture(options);
  capture.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (capture.FramesMade() < frames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  capture.Stop();
  EXPECT_GE(capture.FramesMade(), frames);
  for (int c = 0; c < 2; ++c) {
    out[c].assign(static_cast<size_t>(frames), 0.0);
    capture.ChannelSource(c + 1)->Render(0, out[c].data(), out[c].size());
  }
  EXPECT_EQ(capture.Overruns(), 0);
  return capture.Config();
}

struct Case {
  int rateHz;
  SampleFormat format;
  int channels;
  double toleranceFs;  // the input format's rounding plus the converter's error
};

TEST(AlsaCapture, FileDeviceReachesTheRingConvertedInOrder) {
  const Case kCases[] = {
      {44100, SampleFormat::kS16, 1, 6e-5}, {44100, SampleFormat::kFloat, 2, 1e-6},
      {48000, SampleFormat::kS24, 2, 1e-6}, {48000, SampleFormat::kS24_3, 1, 1e-6},
      {96000, SampleFormat::kS32, 2, 1e-6}, {96000, SampleFormat::kS16, 2, 6e-5},
      {64000, SampleFormat::kS16, 2, 6e-5},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::to_string(k.rateHz) + " Hz " + SampleFormatName(k.format) + " " +
                 std::to_string(k.channels) + " ch");
    ScratchHome home;
    const int inputFrames = k.rateHz * 7 / 10;
    std::vector<uint8_t> raw;
    for (int i = 0; i < inputFrames; ++i) {
      for (int c = 0; c < k.channels; ++c) PutSample(raw, k.format, Signal(c, static_cast<double>(i) / k.rateHz));
    }
    std::ofstream(home.File("in.raw"), std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                                 static_cast<std::streamsize>(raw.size()));
    home.DefineDevice(home.File("in.raw"));

    AlsaCaptureOptions options;
    options.device = "rm61test";
    options.rateHz = k.rateHz;
    options.channels = k.channels;
    options.formatGiven = true;
    options.format = k.format;
    const int64_t frames = static_cast<int64_t>(inputFrames) * 64000 / k.rateHz - 2000;
    std::vector<double> out[2];
    const AlsaCaptureConfig config = Capture(options, frames, out);
    EXPECT_EQ(config.rateHz, k.rateHz);
    EXPECT_EQ(config.channels, k.channels);
    EXPECT_TRUE(config.freeRunning) << "the file plugin has no clock and is read at its rate";

    // Frame n of the ring is the input at time n / 64000 exactly (the
    // converter holds frames back until its filter has what it needs, but
    // does not shift them); a mono device feeds both module channels.
    double worst = 0.0;
    int64_t worstAt = 0;
    for (int64_t n = 1000; n < frames; ++n) {
      const double t = static_cast<double>(n) / 64000.0;
      for (int c = 0; c < 2; ++c) {
        const double truth = Signal(k.channels == 1 ? 0 : c, t);
        const double e = std::fabs(out[c][static_cast<size_t>(n)] - truth);
        if (e > worst) { worst = e; worstAt = n; }
      }
    }
    EXPECT_LT(worst, k.toleranceFs) << "delay " << config.latencyMs << " ms at " << worstAt << " of " << frames;
    std::printf("%d Hz %s %d ch: worst difference %.2g of full scale, delivered %.2f ms late\n", k.rateHz,
                SampleFormatName(k.format), k.channels, worst, config.latencyMs);
  }
}

TEST(AlsaCapture, ClipsAtTheDevicesFullScaleAreFlaggedWhereTheyHappen) {
  ScratchHome home;
  // One second of a quiet tone at 48000 Hz, 16 bits, with a stretch of
  // 10 ms at full scale on channel 2 from 0.5 s.
  std::vector<uint8_t> raw;
  for (int i = 0; i < 48000; ++i) {
    PutSample(raw, SampleFormat::kS16, 0.1 * std::sin(i * 0.05));
    const bool clip = i >= 24000 && i < 24480;
    const int16_t v = clip ? 32767 : static_cast<int16_t>(3000.0 * std::sin(i * 0.07));
    raw.push_back(static_cast<uint8_t>(v));
    raw.push_back(static_cast<uint8_t>(v >> 8));
  }
  std::ofstream(home.File("in.raw"), std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                               static_cast<std::streamsize>(raw.size()));
  home.DefineDevice(home.File("in.raw"));
  AlsaCaptureOptions options;
  options.device = "rm61test";
  options.rateHz = 48000;
  options.channels = 2;
  options.formatGiven = true;
  options.format = SampleFormat::kS16;
  AlsaCapture capture(options);
  capture.Start();
  while (capture.FramesMade() < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  capture.Stop();
  std::vector<uint8_t> flags[2];
  for (int c = 0; c < 2; ++c) {
    flags[c].assign(60000, 0);
    ASSERT_TRUE(capture.ChannelSource(c + 1)->RenderOverload(0, flags[c].data(), flags[c].size()));
  }
  // The clipped stretch lies at 32000 .. 32640 at 64000 Hz; flags may
  // spread by a read block and the converter's delay, no further.
  const double latency = capture.Config().latencyMs * 64.0;
  for (int64_t n = 0; n < 60000; ++n) {
    EXPECT_EQ(flags[0][static_cast<size_t>(n)], 0) << "channel 1 never clipped, frame " << n;
    if (n >= 32000 + static_cast<int64_t>(latency) + 10 && n < 32640) {
      EXPECT_NE(flags[1][static_cast<size_t>(n)], 0) << "frame " << n;
    }
    if (n < 32000 - 6000 || n > 32640 + 6000 + static_cast<int64_t>(latency)) {
      EXPECT_EQ(flags[1][static_cast<size_t>(n)], 0) << "frame " << n;
    }
  }
}

TEST(AlsaCapture, AMissingDeviceIsAbsentAndSaysWhy) {
  ScratchHome home;
  std::vector<std::string> lines;
  std::mutex mutex;
  AlsaCaptureOptions options;
  options.device = "rm61-no-such-device";
  options.reopenMs = 50;
  options.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  };
  AlsaCapture capture(options);
  capture.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  capture.Stop();
  EXPECT_FALSE(capture.Present());
  EXPECT_EQ(capture.FramesMade(), 0);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(lines.size(), 1u) << "the same failure is said once, not at every retry";
  EXPECT_NE(lines[0].find("rm61-no-such-device"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace sim
