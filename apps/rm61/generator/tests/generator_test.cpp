// The generator: tone frequencies, levels, display lines, the signals it
// synthesises and what reaches the sound output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "apps/rm61/generator/generator.h"

namespace apps::rm61 {
namespace {

using namespace std::chrono_literals;

// A device that keeps what it is given, at no pace of its own beyond a
// short sleep per buffer.
struct Recorded {
  std::mutex mutex;
  std::vector<int16_t> samples;
  ui::soundout::WaveFormat format;
};

class RecordingDevice : public ui::soundout::SoundDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<Recorded> sink) : sink_(std::move(sink)) {}
  ui::soundout::DeviceResult Open(const ui::soundout::WaveFormat& format, size_t) override {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    sink_->format = format;
    return {};
  }
  ui::soundout::DeviceResult Write(const uint8_t* data, size_t bytes) override {
    std::this_thread::sleep_for(5ms);
    std::lock_guard<std::mutex> lock(sink_->mutex);
    const size_t n = bytes / 2;
    const size_t at = sink_->samples.size();
    sink_->samples.resize(at + n);
    std::memcpy(sink_->samples.data() + at, data, n * 2);
    return {};
  }
  ui::soundout::DeviceResult Drain() override { return {}; }
  ui::soundout::DeviceResult Close() override { return {}; }

 private:
  std::shared_ptr<Recorded> sink_;
};

ui::soundout::CSoundOut::DeviceFactory Recorder(std::shared_ptr<Recorded> sink) {
  return [sink] { return std::make_unique<RecordingDevice>(sink); };
}

TEST(GeneratorFrequency, RoundsTonesToWholePeriodsIn4096Samples) {
  struct {
    double requested, played;
  } rows[] = {{25, 21.533}, {5, 10.767}, {1000, 990.527}, {44100.0 / 4096, 10.767}, {20000, 19993.579}};
  for (const auto& r : rows) EXPECT_NEAR(RoundToneFrequency(r.requested), r.played, 0.001) << r.requested;
  EXPECT_EQ(SliderPosition(990.527), 4);
  EXPECT_EQ(SliderPosition(5), 1);
  EXPECT_EQ(SliderPosition(30000), 100);
  EXPECT_NEAR(SliderFrequency(10, false), RoundToneFrequency(2205), 1e-9);
  EXPECT_DOUBLE_EQ(SliderFrequency(1, true), 20.0);
  EXPECT_DOUBLE_EQ(SliderFrequency(100, true), 20000.0);
  std::set<double> sixths;
  for (int p = 1; p <= 100; ++p) sixths.insert(SliderFrequency(p, true));
  EXPECT_EQ(sixths.size(), 61u);
}

TEST(GeneratorLevel, LevelsAndDisplayLines) {
  struct {
    double level;
    int db;
  } rows[] = {{0.0, -60}, {0.1, -20}, {0.5, -6}, {0.9, -1}, {1.0, 0}};
  for (const auto& r : rows) EXPECT_EQ(LevelDb(r.level), r.db) << r.level;
  EXPECT_EQ(DisplayLine(SignalKind::Sine, 21.533, 1.0), "21 Hz 0dB");
  EXPECT_EQ(DisplayLine(SignalKind::Square, 990.5, 0.5), "990 Hz -6dB");
  EXPECT_EQ(DisplayLine(SignalKind::White, 1000, 0.0), "White Noise -60dB");
  EXPECT_EQ(DisplayLine(SignalKind::Pink, 1000, 0.1), "Pink Noise -20dB");
  EXPECT_EQ(DisplayLine(SignalKind::Pulse, 1000, 1.0), "Pulse 0dB");
  Generator g(Recorder(std::make_shared<Recorded>()));
  for (int i = 0; i < 15; ++i) g.LevelDown();
  EXPECT_EQ(g.Level(), 0.0);
  g.LevelUp();
  g.LevelUp();
  g.LevelUp();
  EXPECT_DOUBLE_EQ(g.Level(), 0.3);
  for (int i = 0; i < 15; ++i) g.LevelUp();
  EXPECT_EQ(g.Level(), 1.0);
}

TEST(GeneratorSignals, TonesRampPulseAndNoise) {
  const NoiseTables tables = MakeNoiseTables(1234);
  TableRandom random(5);
  std::vector<int16_t> s(4096);
  const double f = RoundToneFrequency(1000);
  Synthesise(SignalKind::Sine, f, 0.5, tables, random, s.data(), s.size());
  int peak = 0;
  for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 8191, 2);
  // Whole periods: the loop joins without a step larger than the tone's own.
  const double maxStep = 2 * M_PI * f / 44100 * 8191 + 2;
  EXPECT_LE(std::abs(s[0] - s[4095]), maxStep);

  Synthesise(SignalKind::Square, f, 1.0, tables, random, s.data(), s.size());
  for (int16_t v : s) EXPECT_EQ(std::abs(static_cast<int>(v)), 16383);

  // The polarity ramp: one rise over the whole buffer, one falling edge.
  Synthesise(SignalKind::Triangle, 44100.0 / 4096, 1.0, tables, random, s.data(), s.size());
  EXPECT_EQ(s[0], -24575);
  EXPECT_EQ(s[4095], 24564);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_GT(s[i], s[i - 1]) << i;

  Synthesise(SignalKind::Pulse, f, 1.0, tables, random, s.data(), s.size());
  EXPECT_EQ(s[399], 32767);
  EXPECT_EQ(s[400], 0);

  // Noise: tables differ, white stays within half scale, pink never wraps
  // round to the other sign at a peak.
  std::set<std::vector<int16_t>> distinct(tables.white.begin(), tables.white.end());
  EXPECT_EQ(distinct.size(), 16u);
  for (const auto& t : tables.white) {
    for (int16_t v : t) EXPECT_LE(std::abs(static_cast<int>(v)), 16384);
  }
  for (const auto& t : tables.pink) {
    for (size_t i = 1; i < t.size(); ++i) EXPECT_LT(std::abs(t[i] - t[i - 1]), 30000) << i;
  }
  EXPECT_EQ(MakeNoiseTables(1234).pink[3], tables.pink[3]);
  // A longer buffer (the RT60 capture) is all noise, table after table.
  std::vector<int16_t> longer(3 * 4096);
  Synthesise(SignalKind::Pink, f, 1.0, tables, random, longer.data(), longer.size());
  int quietRuns = 0;
  for (size_t i = 4096; i < longer.size(); i += 512) quietRuns += longer[i] == 0 && longer[i + 1] == 0;
  EXPECT_LT(quietRuns, 2);
}

TEST(GeneratorOutput, PlaysTheLoopAtTheLevelShownAndRefreshesNoise) {
  auto sink = std::make_shared<Recorded>();
  Generator g(Recorder(sink));
  g.SetKind(SignalKind::Sine);
  g.SetFrequency(1000);
  g.Enter();
  g.SetLevel(0.5);
  ASSERT_TRUE(g.Fill());
  ASSERT_TRUE(g.Play());
  EXPECT_STREQ(g.Caption("Generator On", "Generator Off"), "Generator On");
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(5ms);
    std::lock_guard<std::mutex> lock(sink->mutex);
    if (sink->samples.size() >= 3 * 4096) break;
  }
  g.Stop();
  EXPECT_STREQ(g.Caption("Generator On", "Generator Off"), "Generator Off");
  {
    std::lock_guard<std::mutex> lock(sink->mutex);
    EXPECT_EQ(sink->format.channels, 1);
    EXPECT_EQ(sink->format.samplesPerSec, 44100u);
    ASSERT_GE(sink->samples.size(), 2u * 4096);
    // -6 dB shown, half amplitude played: 16383 / 2.
    int peak = 0;
    for (int16_t v : sink->samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_NEAR(peak, 8191, 2);
    // The buffer repeats every 4096 samples.
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(sink->samples[i], sink->samples[i + 4096]) << i;
  }
  ASSERT_TRUE(g.SetBufferSize(4096));
  g.SetKind(SignalKind::White);
  ASSERT_TRUE(g.Fill());
  ASSERT_TRUE(g.Play());
  for (int i = 0; i < 400 && g.Refreshes() < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(g.Refreshes(), 3);
  g.Stop();
  // With the RT60 capture screen open the buffer is the capture's size and
  // the noise is not refreshed.
  g.SetRt60ScreenOpen(true, 32768);
  g.SetKind(SignalKind::Pink);
  ASSERT_TRUE(g.Fill());
  EXPECT_EQ(g.Buffer().size(), 32768u);
  const long before = g.Refreshes();
  ASSERT_TRUE(g.Play());
  std::this_thread::sleep_for(100ms);
  g.Stop();
  EXPECT_EQ(g.Refreshes(), before);
}

TEST(GeneratorOutput, PolarityRampAndEmptyBuffer) {
  std::vector<std::string> messages;
  Generator g(Recorder(std::make_shared<Recorded>()));
  g.SetErrorSink([&](const std::string& text, const std::string& caption) { messages.push_back(text + "|" + caption); });
  g.SelectPolarityRamp();
  EXPECT_EQ(g.Kind(), SignalKind::Triangle);
  ASSERT_TRUE(g.Fill());
  const auto b = g.Buffer();
  EXPECT_LT(b.front(), 0);
  EXPECT_GT(b.back(), 0);
  EXPECT_FALSE(g.SetBufferSize(0));
  EXPECT_FALSE(g.Fill());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Bad Wave Buffer in Generator|Error");
}

TEST(WavePlayerTest, RefusesWhatItCannotPlay) {
  WavePlayer player(Recorder(std::make_shared<Recorded>()));
  std::string error;
  EXPECT_FALSE(player.Play("/no/such/Test.wav", false, error));
  EXPECT_EQ(error.substr(0, error.find('\n')), "There was an error starting/stopping Wave Playback");
}

}  // namespace
}  // namespace apps::rm61
