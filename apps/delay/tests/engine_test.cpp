// The delay finder's arithmetic and its measurement sequence, without a
// service: the pulse, the histories, onsets and result lines, the pulse
// played once per press, and the cross-correlation method.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "apps/delay/delay_app.h"
#include "apps/delay/delay_math.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "client/testing/tone_service.h"
#include "client/testing/wait.h"

namespace apps::delay {
namespace {

TEST(DelayPulse, RampsInTwentyFramesThenHolds) {
  const auto& pulse = PulseTable();
  EXPECT_EQ(pulse[0], 3200);
  EXPECT_EQ(pulse[1], 3200);
  EXPECT_EQ(pulse[2], 6400);
  EXPECT_EQ(pulse[18], 32000);
  EXPECT_EQ(pulse[17], 28800);
  for (int i = 18; i < kPulseFrames; ++i) EXPECT_EQ(pulse[i], 32000) << i;
}

TEST(DelayPulse, FillPlaysPulseOnBothChannelsThenSilence) {
  std::vector<int16_t> out(2 * 100, -1);
  int position = 0;
  FillPulse(out.data(), 100, true, position);
  EXPECT_EQ(position, kPulseFrames);
  for (int i = 0; i < 100; ++i) {
    const int16_t want = i < kPulseFrames ? PulseTable()[i] : 0;
    EXPECT_EQ(out[2 * i], want) << i;
    EXPECT_EQ(out[2 * i + 1], want) << i;
  }
  // Not measuring: silence, and the position stays.
  position = 0;
  FillPulse(out.data(), 100, false, position);
  EXPECT_EQ(position, 0);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(DelayHistory, AppendsRectifiedTruncatedBlocksOldestFirst) {
  std::vector<int16_t> history(kHistorySamples, 7);
  const float block[4] = {-0.5f, 0.00003f, 1.0f, -0.1f};
  AppendRectified(history.data(), block, 4);
  EXPECT_EQ(history[0], 7);
  EXPECT_EQ(history[kHistorySamples - 5], 7);
  EXPECT_EQ(history[kHistorySamples - 4], 16000);
  EXPECT_EQ(history[kHistorySamples - 3], 0);  // 0.96 truncated
  EXPECT_EQ(history[kHistorySamples - 2], 32000);
  EXPECT_EQ(history[kHistorySamples - 1], 3200);
  // A value outside -1 .. 1 is held, never wrapped to a negative value.
  const float wild[2] = {-3.0f, NAN};
  AppendRectified(history.data(), wild, 2);
  EXPECT_EQ(history[kHistorySamples - 2], 32767);
  EXPECT_EQ(history[kHistorySamples - 1], 0);
}

// A history with a pulse rising at onset (a 4-step ramp to peak).
std::vector<int16_t> PulseAt(int onset, int peak = 20000, int noise = 0) {
  std::vector<int16_t> h(kHistorySamples, 0);
  std::mt19937 random(onset);
  for (auto& v : h) v = static_cast<int16_t>(noise ? random() % noise : 0);
  for (int i = 0; i < 200 && onset + i < kHistorySamples; ++i) {
    h[onset + i] = static_cast<int16_t>(i < 4 ? peak * (i + 1) / 5 : peak);
  }
  return h;
}

TEST(DelayOnset, HalfPeakOnsetAndSearchWindow) {
  // First value above half the peak: ramp 4000, 8000, 12000 > 10000.
  EXPECT_EQ(FindOnset(PulseAt(1000).data()).index, 1002);
  EXPECT_EQ(FindOnset(PulseAt(1000).data()).peak, 20000);
  // Equal to half is not above it.
  auto h = PulseAt(500, 20000);
  h[499] = 10000;
  EXPECT_EQ(FindOnset(h.data()).index, 502);
  // Index 0 is searched for the peak, not for the onset.
  std::vector<int16_t> first(kHistorySamples, 0);
  first[0] = 30000;
  EXPECT_EQ(FindOnset(first.data()).index, 0);
  // Silence: no onset.
  std::vector<int16_t> silent(kHistorySamples, 0);
  EXPECT_EQ(FindOnset(silent.data()).index, 0);
  // A pulse after sample 44099 is not seen: the noise before it decides.
  const Onset late = FindOnset(PulseAt(44100, 20000, 50).data());
  EXPECT_LT(late.peak, 50);
}

TEST(DelayResultLines, FromOnsets) {
  struct Case {
    int acoustic, electrical;
    const char* status;
    const char *ms, *feet, *metres;
  };
  const Case cases[] = {
      {2640, 2000, text::kDone, "Milliseconds: 10.0", "Feet: 11.32", "Meters: 3.45"},
      {2001, 2000, text::kDone, "Milliseconds: 0.0", "Feet: 0.02", "Meters: 0.01"},
      {2000, 2000, text::kError, "Milliseconds: 0.0", "Feet: 0.00", "Meters: 0.00"},
      {1500, 2000, text::kError, "Milliseconds: 0.0", "Feet: 0.00", "Meters: 0.00"},
      // No acoustic pulse found.
      {0, 2000, text::kError, "Milliseconds: 0.0", "Feet: 0.00", "Meters: 0.00"},
      // No electrical reference: no delay can be told.
      {2640, 0, text::kError, "Milliseconds: 0.0", "Feet: 0.00", "Meters: 0.00"},
  };
  for (const Case& c : cases) {
    const DelayResult result = DelayFromOnsets(c.acoustic, c.electrical);
    const ResultLines lines = LinesFor(result.seconds);
    EXPECT_STREQ(result.Status(), c.status) << c.acoustic << " " << c.electrical;
    EXPECT_EQ(lines.milliseconds, c.ms);
    EXPECT_EQ(lines.feet, c.feet);
    EXPECT_EQ(lines.metres, c.metres);
  }
}

TEST(DelayResultLines, OnsetPastSearchWindowIsAnError) {
  const auto acoustic = PulseAt(44100, 20000, 50);
  const auto electrical = PulseAt(3000);
  const DelayResult result =
      DelayFromOnsets(FindOnset(acoustic.data()).index, FindOnset(electrical.data()).index);
  EXPECT_FALSE(result.done);
  EXPECT_EQ(result.seconds, 0.0);
}

// A sound device that takes frames at the real rate and keeps them.
class RecordingDevice : public ui::soundout::SoundDevice {
 public:
  explicit RecordingDevice(std::vector<int16_t>& sink, std::mutex& lock)
      : sink_(sink), lock_(lock) {}
  ui::soundout::DeviceResult Open(const ui::soundout::WaveFormat&, size_t) override { return {}; }
  ui::soundout::DeviceResult Write(const uint8_t* data, size_t bytes) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      const auto* v = reinterpret_cast<const int16_t*>(data);
      sink_.insert(sink_.end(), v, v + bytes / 2);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(bytes / 4 * 1000000 / 44100));
    return {};
  }
  ui::soundout::DeviceResult Drain() override { return {}; }
  ui::soundout::DeviceResult Close() override { return {}; }

 private:
  std::vector<int16_t>& sink_;
  std::mutex& lock_;
};

// Counts the pulses in what was played (a pulse starts where silence turns
// into 3200) and checks each is whole.
int Pulses(const std::vector<int16_t>& played) {
  int pulses = 0;
  for (size_t f = 0; f + kPulseFrames <= played.size() / 2; ++f) {
    if (played[2 * f] != 3200 || (f > 0 && played[2 * f - 2] != 0)) continue;
    ++pulses;
    for (int i = 0; i < kPulseFrames; ++i) EXPECT_EQ(played[2 * (f + i)], PulseTable()[i]);
  }
  return pulses;
}

TEST(DelayMeasure, EachPressPlaysOneFreshPulseAndASecondPressWhileBusyDoesNothing) {
  std::vector<int16_t> played;
  std::mutex lock;
  EngineOptions options;
  options.leadMs = 100;
  options.recordMs = 200;
  options.device = [&] { return std::make_unique<RecordingDevice>(played, lock); };
  client::testing::RecordingPrompts prompts;
  CDelayApp app(prompts, options);
  EXPECT_EQ(app.Current().status, "");

  std::atomic<bool> shownMeasuring{false};
  std::thread first([&] {
    app.Measure([&] { shownMeasuring = app.Current().status == text::kMeasuring; });
  });
  while (!app.Busy()) std::this_thread::yield();
  EXPECT_FALSE(app.Measure());  // while the first one runs
  first.join();
  EXPECT_TRUE(shownMeasuring);
  // Without an acquisition thread the histories are empty: the error.
  EXPECT_EQ(app.Current().status, text::kError);
  EXPECT_EQ(app.Current().delaySeconds, 0.0);
  EXPECT_FALSE(app.Current().measuring);

  ASSERT_TRUE(app.Measure());
  // The buffers queued at the stop still sound: wait for them (the
  // machine may be loaded), then count.
  int pulses = 0;
  for (int i = 0; i < 300 && pulses < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(lock);
    pulses = Pulses(played);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(Pulses(played), 2);
}

// A sound output that is gone: the loopback closed under the player.
class GoneDevice : public ui::soundout::SoundDevice {
 public:
  explicit GoneDevice(bool failOpen) : failOpen_(failOpen) {}
  ui::soundout::DeviceResult Open(const ui::soundout::WaveFormat&, size_t) override {
    return failOpen_ ? ui::soundout::DeviceError(2, "the loopback is not open") : ui::soundout::DeviceResult{};
  }
  ui::soundout::DeviceResult Write(const uint8_t*, size_t) override {
    return ui::soundout::DeviceError(9, "the loopback is not open");
  }
  ui::soundout::DeviceResult Drain() override { return ui::soundout::DeviceError(9, "the loopback is not open"); }
  ui::soundout::DeviceResult Close() override { return {}; }

 private:
  bool failOpen_;
};

// A run that could not measure says why, with no result and no more than
// one message: the sound output failed at
// its start or under way, or the queue manager is not there.
TEST(DelayMeasure, ARunThatCannotMeasureNamesTheCause) {
  const struct {
    const char* what;
    bool service;
    int device;  // 0 plays, 1 fails to open, 2 fails every buffer
    const char* status;
    size_t messages;
  } cases[] = {
      {"output not opened", true, 1, text::kNoSoundOutput, 1},
      {"output lost", true, 2, text::kNoSoundOutput, 1},
      {"no queue manager", false, 0, text::kNoQueueManager, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> played;
    std::mutex lock;
    EngineOptions options;
    options.leadMs = 100;
    options.recordMs = 200;
    options.connectRetryMs = 50;
    options.device = [&]() -> std::unique_ptr<ui::soundout::SoundDevice> {
      if (c.device == 0) return std::make_unique<RecordingDevice>(played, lock);
      return std::make_unique<GoneDevice>(c.device == 1);
    };
    std::unique_ptr<client::testing::ToneService> service;
    if (c.service) {
      service = std::make_unique<client::testing::ToneService>();
      options.port = service->Port();
    } else {
      options.port = client::testing::FreePort();
    }
    client::testing::RecordingPrompts prompts;
    CDelayApp app(prompts, options);
    app.StartAcquisition();
    if (c.service) {
      ASSERT_TRUE(client::testing::WaitFor([&] { return app.Acquiring(); }, 5000));
    } else {
      ASSERT_TRUE(client::testing::WaitFor([&] { return prompts.Shown_().size() == 1; }, 5000));
    }
    ASSERT_TRUE(app.Measure());
    app.StopAcquisition();
    EXPECT_EQ(app.Current().status, c.status);
    EXPECT_EQ(app.Current().delaySeconds, 0.0);
    EXPECT_EQ(prompts.Shown_().size(), c.messages);
  }
}

// A band-limited pulse (Gaussian, sigma 3 samples) at a fractional time, with
// an optional decaying reflection and noise.
std::vector<float> Gaussian(double at, size_t n, double gain = 0.5) {
  std::vector<float> v(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const double t = (static_cast<double>(i) - at) / 3.0;
    v[i] = static_cast<float>(gain * std::exp(-0.5 * t * t));
  }
  return v;
}

TEST(DelayXcorr, FindsFractionalDelaysInNoiseWhereOnsetsFail) {
  const size_t n = 32000;
  for (double delay : {5.25, 640.0, 1234.6}) {
    const auto electrical = Gaussian(1000.0, n);
    const auto acoustic = Gaussian(1000.0 + delay, n, 0.05);
    const DelayResult x = XcorrDelay(acoustic, electrical, 4000);
    ASSERT_TRUE(x.done) << delay;
    EXPECT_NEAR(x.seconds * kInputRateHz, delay, 0.05) << delay;
  }
  // Noise of a fifth of the pulse's peak (RMS): the half-peak onset is lost in it,
  // the correlation still finds the pulse.
  auto electrical = Gaussian(1000.0, n);
  auto acoustic = Gaussian(1640.3, n, 0.05);
  std::mt19937 random(3);
  // Room noise is weighted to low frequencies: white noise through a
  // one-pole low-pass, 0.01 RMS.
  std::normal_distribution<float> noise(0.0f, 0.01f * std::sqrt(1.0f - 0.9f * 0.9f));
  float low = 0.0f;
  for (auto& v : acoustic) {
    low = 0.9f * low + noise(random);
    v += low;
  }
  const DelayResult x = XcorrDelay(acoustic, electrical, 4000);
  ASSERT_TRUE(x.done);
  // A pulse only a few samples wide in noise this strong: within 1.5
  // samples (the onset is off by hundreds or fails).
  EXPECT_NEAR(x.seconds * kInputRateHz, 640.3, 1.5);
  const DelayResult onset = OnsetDelay(acoustic, electrical);
  EXPECT_FALSE(onset.done && std::fabs(onset.seconds * kInputRateHz - 640.3) < 2.0);
  // Silence has no delay.
  EXPECT_FALSE(XcorrDelay(std::vector<float>(n, 0.0f), electrical, 4000).done);
}

TEST(DelayOnsetMethod, OnRecordings) {
  const auto electrical = Gaussian(1000.0, 50000);
  const auto acoustic = Gaussian(1640.0, 50000, 0.05);
  const DelayResult onset = OnsetDelay(acoustic, electrical);
  ASSERT_TRUE(onset.done);
  EXPECT_NEAR(onset.seconds * kInputRateHz, 640.0, 1.0);
}

}  // namespace
}  // namespace apps::delay
