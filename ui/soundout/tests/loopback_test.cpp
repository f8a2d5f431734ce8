// Playing into the virtual module's loopback over its real socket: where
// the module places what is played, mixing, bad formats and players that
// go away mid-buffer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

#include "sim/clock.h"
#include "sim/loopback.h"
#include "sim/loopback_protocol.h"
#include "sim/paths.h"
#include "ui/soundout/sound_out.h"

namespace ui::soundout {
namespace {

constexpr double kRatio = 64000.0 / 44100.0;
constexpr int64_t kFrameNs = 15625;

// The module's clock for these tests: it moves only when the test moves it,
// and it counts how often it is read. The loopback reads it once a turn,
// after it has taken in what its players sent, so two more reads after a
// moment mean that a whole turn began after it: whatever was written before
// is in the loopback, and no time passed between the writing and the taking.
class TurnClock final : public sim::Clock {
 public:
  int64_t NowNs() const override {
    reads_.fetch_add(1);
    return nowNs_.load();
  }
  void SleepNs(int64_t durationNs) override { nowNs_.fetch_add(durationNs); }
  // The time, as the test reads it (not counted).
  int64_t TimeNs() const { return nowNs_.load(); }
  int64_t Reads() const { return reads_.load(); }

 private:
  std::atomic<int64_t> nowNs_{0};
  mutable std::atomic<int64_t> reads_{0};
};

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "rm61-loopback-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/sim.sock";
    std::string error;
    ASSERT_TRUE(loopback_->Listen(path_, clock_, error)) << error;
    electrical_ = Path({"electrical", "1", "V"}, sim::InputKind::kLine);
    // The module starts sampling now: frame 0.
    origin_ = clock_->TimeNs();
    electrical_->Started(origin_);
  }
  void TearDown() override {
    stopDriver_ = true;
    if (driver_.joinable()) driver_.join();
    loopback_->Close();
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<sim::Source> Path(const std::vector<std::string>& words, sim::InputKind kind) {
    std::string error;
    auto spec = sim::ParsePath("loopback", words, error);
    EXPECT_TRUE(spec) << error;
    auto source = sim::BuildPath(*spec, kind, sim::InputCalibration{}, 1, loopback_, "test", error);
    EXPECT_TRUE(source) << error;
    return source;
  }
  int64_t NowFrame() const { return (clock_->TimeNs() - origin_) / kFrameNs; }
  // Moves the clock 1 ms after every two turns of the loopback while
  // mayMove says so; mayMove is asked before the turns are counted, so a
  // step it allows comes after the loopback has taken in everything
  // written before it was asked. However slowly the loopback's thread is
  // scheduled, it never falls behind the clock.
  void Drive(std::function<bool()> mayMove) {
    driver_ = std::thread([this, mayMove = std::move(mayMove)] {
      while (!stopDriver_) {
        const bool move = mayMove();
        const int64_t seen = clock_->Reads();
        while (!stopDriver_ && clock_->Reads() < seen + 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (move) clock_->SleepNs(64 * kFrameNs);
      }
    });
  }
  // Stops the clock's driver (before what its test's mayMove reads goes).
  void StopDriving() {
    stopDriver_ = true;
    if (driver_.joinable()) driver_.join();
  }
  // Renders frames 0 .. count-1 once they are all final.
  std::vector<double> Heard(sim::Source& source, size_t count) {
    while (NowFrame() < static_cast<int64_t>(count) + 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> out(count);
    source.Render(0, out.data(), count);
    return out;
  }

  std::string dir_, path_;
  std::shared_ptr<TurnClock> clock_ = std::make_shared<TurnClock>();
  std::shared_ptr<sim::Loopback> loopback_ = std::make_shared<sim::Loopback>();
  std::shared_ptr<sim::Source> electrical_;
  int64_t origin_ = 0;
  std::thread driver_;
  std::atomic<bool> stopDriver_{false};
};

// What the test sees of a player's loopback device: that it was opened,
// when its first buffer was handed over (module time) and that this was
// done, and the loopback's anchor, kept after the player has closed it.
struct Watch {
  std::atomic<bool> opened{false}, written{false}, hasAnchor{false};
  std::atomic<int64_t> firstWriteNs{-1};
  int64_t anchorStream = 0;  // set before hasAnchor
  double anchorFrame = 0;
};

// A loopback device that reports to a Watch; its Open may be held until the
// test lets it go on.
class Watched final : public SoundDevice {
 public:
  Watched(const std::string& path, const TurnClock& clock, Watch& watch, std::shared_future<void> hold = {})
      : inner_(MakeLoopbackDevice(path)), clock_(clock), watch_(watch), hold_(std::move(hold)) {}
  DeviceResult Open(const WaveFormat& f, size_t frames) override {
    auto r = inner_->Open(f, frames);
    watch_.opened = r.Ok();
    if (hold_.valid()) hold_.wait();
    return r;
  }
  DeviceResult Write(const uint8_t* d, size_t n) override {
    if (watch_.firstWriteNs < 0) watch_.firstWriteNs = clock_.TimeNs();
    auto r = inner_->Write(d, n);
    watch_.written = true;
    Keep();
    return r;
  }
  DeviceResult Drain() override {
    auto r = inner_->Drain();
    Keep();
    return r;
  }
  DeviceResult Close() override { return inner_->Close(); }

 private:
  void Keep() {
    if (!watch_.hasAnchor && inner_->LastAnchor(watch_.anchorStream, watch_.anchorFrame)) watch_.hasAnchor = true;
  }
  std::unique_ptr<LoopbackDevice> inner_;
  const TurnClock& clock_;
  Watch& watch_;
  std::shared_future<void> hold_;
};

// Plays `frames` stereo frames of 44100 Hz from a function of the frame number.
struct Signal {
  double (*value)(int64_t frame) = nullptr;
  int64_t frames = 0;
  int64_t next = 0;
  static void Fill(CBuffer* buffer, void* user) {
    auto* s = static_cast<Signal*>(user);
    const size_t n = buffer->length / 4;
    size_t i = 0;
    for (; i < n && s->next < s->frames; ++i, ++s->next) {
      const auto v = static_cast<int16_t>(std::lround(32767.0 * s->value(s->next)));
      std::memcpy(buffer->data + 4 * i, &v, 2);
      std::memcpy(buffer->data + 4 * i + 2, &v, 2);
    }
    buffer->length = 4 * i;
  }
};

double Click(int64_t n) {
  // A raised-cosine click of 41 frames centred on frame 4410.
  const int64_t d = n - 4410;
  return std::abs(d) <= 20 ? 0.5 * (1 + std::cos(std::numbers::pi * static_cast<double>(d) / 21.0)) / 2 : 0.0;
}

double Centroid(const std::vector<double>& x) {
  double sum = 0, weighted = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    sum += x[n] * x[n];
    weighted += x[n] * x[n] * static_cast<double>(n);
  }
  return weighted / sum;
}

// Runs a function when it goes out of scope.
struct AtExit {
  std::function<void()> f;
  ~AtExit() { f(); }
};

TEST_F(LoopbackTest, PlayedClickArrivesWhereTheModuleSaysAndAfterTheDistance) {
  auto speaker = Path({"speaker", "94", "dB", "at", "3.45", "m"}, sim::InputKind::kMicrophone);
  Watch watch;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CSoundOut out(2000, [&] { return std::make_unique<Watched>(path_, *clock_, watch, released); });
  Signal click{&Click, 13230};
  out.SetFillCallback(&Signal::Fill, &click);
  // Once the player is accepted the loopback plays it 20 ms of silence (as
  // it does while a player prepares its first buffer); then the clock
  // stands still from the player's first buffer until that is in the
  // loopback, and runs on from there.
  int silentSteps = 0;
  bool settled = false, let = false;
  Drive([&] {
    if (!watch.opened) return false;
    if (silentSteps < 20) {
      ++silentSteps;
      return true;
    }
    if (!settled) {  // two turns in which the loopback takes the last step
      settled = true;
      return false;
    }
    if (!let) {
      let = true;
      release.set_value();
      return false;
    }
    return watch.written.load();
  });
  AtExit stop{[&] {
    StopDriving();
    if (!let) release.set_value();
  }};
  ASSERT_TRUE(out.Start());
  ASSERT_TRUE(out.WaitClosed(10000));
  ASSERT_TRUE(watch.hasAnchor);
  EXPECT_EQ(watch.anchorStream, 0);
  // Stated: the lead and what the rate converter holds back (4131 frames,
  // 64.5 ms, at 44100 Hz). Measured: from the first frame's hand-over to
  // the socket to its turn in the module; the clock stood still in
  // between, so only the loopback's placing counts, not how late its
  // thread woke.
  const int64_t stated = sim::Loopback::LatencyFrames(44100);
  const double latency = watch.anchorFrame - static_cast<double>(watch.firstWriteNs - origin_) / kFrameNs;
  std::printf("stated latency %lld frames, measured %.1f frames (%.1f ms)\n", static_cast<long long>(stated),
              latency, latency / 64);
  EXPECT_NEAR(latency, static_cast<double>(stated), 3.0);

  const size_t count = static_cast<size_t>(watch.anchorFrame) + 30000;
  const auto e = Heard(*electrical_, count);
  const auto s = Heard(*speaker, count);
  const double expected = watch.anchorFrame + 4410 * kRatio;
  EXPECT_NEAR(Centroid(e), expected, 0.05);
  EXPECT_NEAR(Centroid(s) - Centroid(e), 3.45 / 344.96 * 64000, 0.01);
}

double Quarter(int64_t) { return 0.25; }
double Eighth(int64_t) { return 0.125; }

TEST_F(LoopbackTest, TwoPlayersAreMixedAndAPlayerThatGoesLeavesSilence) {
  Watch watchA, watchB;
  CSoundOut a(1000, [&] { return std::make_unique<Watched>(path_, *clock_, watchA); });
  CSoundOut b(1000, [&] { return std::make_unique<Watched>(path_, *clock_, watchB); });
  Signal quarter{&Quarter, 44100 / 2};
  Signal eighth{&Eighth, 44100 / 2};
  a.SetFillCallback(&Signal::Fill, &quarter);
  b.SetFillCallback(&Signal::Fill, &eighth);
  // The clock stands still until both players' first buffers are in the
  // loopback: both start at the same module frame, however the players'
  // threads are scheduled.
  Drive([&] { return watchA.written.load() && watchB.written.load(); });
  AtExit stop{[&] { StopDriving(); }};
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(a.WaitClosed(10000));
  ASSERT_TRUE(b.WaitClosed(10000));
  // A raw player that sends 0.1 s and half a frame of 0.25, then hangs up.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sim::loopback::Hello hello{};
  std::memcpy(hello.magic, sim::loopback::kMagic, 8);
  hello.rateHz = 44100;
  hello.channels = 1;
  hello.bits = 16;
  ASSERT_EQ(::send(fd, &hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
  sim::loopback::Message reply{};
  ASSERT_EQ(::recv(fd, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(reply.kind, sim::loopback::kAccepted);
  const int64_t sentAt = NowFrame();
  std::vector<int16_t> samples(4410, 8192);
  ASSERT_EQ(::send(fd, samples.data(), samples.size() * 2, 0), static_cast<ssize_t>(samples.size() * 2));
  ASSERT_EQ(::send(fd, samples.data(), 1, 0), 1);
  ::close(fd);

  const size_t count = static_cast<size_t>(sentAt) + 12000;
  const auto heard = Heard(*electrical_, count);
  const double gain = 0.5 * std::numbers::sqrt2;  // 1 V for full scale, of 2 V full scale
  int both = 0, last = 0, silentAfter = 0;
  for (size_t n = 0; n < static_cast<size_t>(sentAt); ++n) both += std::abs(heard[n] - 0.375 * gain) < 1e-3;
  for (size_t n = static_cast<size_t>(sentAt); n < count; ++n) {
    last += std::abs(heard[n] - 0.25 * gain) < 1e-3;
    silentAfter += std::abs(heard[n]) < 1e-4;
  }
  std::printf("both players heard for %d frames of their 32000\n", both);
  // Both for all of their 0.5 s but the resampler's ringing at the start
  // and end of the steps (a few hundred frames).
  EXPECT_GT(both, 32000 - 600) << "both players at once for their 0.5 s";
  EXPECT_NEAR(last, 4410 * kRatio, 200) << "0.1 s of the player that hung up";
  EXPECT_GT(silentAfter, 12000 - 6400 - 600);
  EXPECT_EQ(loopback_->Players(), 0);
}

TEST_F(LoopbackTest, WrongFormatsAreRefusedAndOthersPlayOn) {
  WaveFormat eightBit = PcmFormat(44100, 2);
  eightBit.bitsPerSample = 8;
  const struct {
    WaveFormat format;
    const char* why;
  } kBad[] = {
      {PcmFormat(44100, 3), "the loopback takes 1 or 2 channels, not 3"},
      {eightBit, "the loopback takes 16-bit samples, not 8-bit"},
      {PcmFormat(4000, 1), "the loopback takes 8000 to 192000 frames per second, not 4000"},
  };
  for (const auto& bad : kBad) {
    auto device = MakeLoopbackDevice(path_);
    const DeviceResult result = device->Open(bad.format, 4000);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.text, bad.why);
  }
  EXPECT_EQ(loopback_->Refused(), 3);
  auto good = MakeLoopbackDevice(path_);
  EXPECT_TRUE(good->Open(PcmFormat(64000, 1), 4000).Ok());
  auto none = MakeLoopbackDevice(dir_ + "/nothing.sock");
  const DeviceResult missing = none->Open(PcmFormat(44100, 2), 4000);
  EXPECT_EQ(missing.text.rfind("no virtual module at " + dir_ + "/nothing.sock", 0), 0u) << missing.text;

  // The player's own message for it.
  std::string shown;
  CSoundOut out(100, [&] { return MakeLoopbackDevice(path_); });
  out.SetErrorSink([&](const std::string& text, const std::string&) { shown = text; });
  Signal quarter{&Quarter, 1000};
  out.SetFillCallback(&Signal::Fill, &quarter);
  const WaveFormat three = PcmFormat(44100, 3);
  EXPECT_FALSE(out.Start(&three));
  EXPECT_EQ(shown, "WAVEOUT:16:the loopback takes 1 or 2 channels, not 3 in start()");
}

}  // namespace
}  // namespace ui::soundout
