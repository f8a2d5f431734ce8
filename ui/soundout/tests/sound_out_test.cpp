// The player's life cycle on a device that records what it is given, and
// the null device's real-time pace.
#include "ui/soundout/sound_out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui::soundout {
namespace {

// What the devices of one test did, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<uint16_t> firstSamples;  // first sample of each buffer written
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class RecordingDevice final : public SoundDevice {
 public:
  RecordingDevice(Journal& journal, int id, bool failOpen, int failWriteAt, int writeMs, int drainMs)
      : journal_(journal), id_(id), failOpen_(failOpen), failWriteAt_(failWriteAt), writeMs_(writeMs),
        drainMs_(drainMs) {}
  DeviceResult Open(const WaveFormat&, size_t) override {
    if (failOpen_) return DeviceError(0x20, "no such device");
    journal_.Add("open " + std::to_string(id_));
    return {};
  }
  DeviceResult Write(const uint8_t* data, size_t bytes) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(writeMs_));
    // A device that went away stays away: every later buffer fails too.
    if (failWriteAt_ > 0 && ++writes_ >= failWriteAt_) return DeviceError(0x13, "device went away");
    uint16_t first = 0;
    std::memcpy(&first, data, 2);
    {
      std::lock_guard<std::mutex> lock(journal_.mutex);
      journal_.firstSamples.push_back(first);
    }
    journal_.Add("write " + std::to_string(id_) + " " + std::to_string(bytes));
    return {};
  }
  DeviceResult Drain() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(drainMs_));
    return {};
  }
  DeviceResult Close() override {
    journal_.Add("close " + std::to_string(id_));
    return {};
  }

 private:
  Journal& journal_;
  int id_;
  bool failOpen_;
  int failWriteAt_;
  int writeMs_;
  int drainMs_;
  int writes_ = 0;
};

// Fills each buffer with its sequence number; after `buffers` buffers it
// sets the length to 0.
struct Counter {
  std::atomic<int> filled{0};
  int buffers = 1 << 30;
  static void Fill(CBuffer* buffer, void* user) {
    auto* self = static_cast<Counter*>(user);
    const int n = self->filled.fetch_add(1);
    if (n >= self->buffers) {
      buffer->length = 0;
      return;
    }
    for (size_t i = 0; i + 1 < buffer->length; i += 2) {
      const uint16_t v = static_cast<uint16_t>(n);
      std::memcpy(buffer->data + i, &v, 2);
    }
  }
};

struct Rig {
  Journal journal;
  std::atomic<int> devices{0};
  bool failOpen = false;
  int failWriteAt = 0;
  int writeMs = 1;
  int drainMs = 0;
  std::vector<std::pair<std::string, std::string>> errors;
  std::mutex errorMutex;
  CSoundOut out;
  explicit Rig(size_t frames = 100)
      : out(frames, [this] {
          return std::make_unique<RecordingDevice>(journal, devices.fetch_add(1), failOpen, failWriteAt,
                                                   writeMs, drainMs);
        }) {
    out.SetErrorSink([this](const std::string& text, const std::string& caption) {
      std::lock_guard<std::mutex> lock(errorMutex);
      errors.emplace_back(text, caption);
    });
  }
};

TEST(SoundOut, RefusesStartWithoutCallbackOrWhilePlaying) {
  Rig rig;
  EXPECT_FALSE(rig.out.Start());
  Counter counter;
  rig.out.SetFillCallback(&Counter::Fill, nullptr);
  EXPECT_FALSE(rig.out.Start()) << "user data is required too";
  EXPECT_EQ(rig.devices.load(), 0);

  rig.out.SetFillCallback(&Counter::Fill, &counter);
  ASSERT_TRUE(rig.out.Start());
  EXPECT_TRUE(rig.out.Playing());
  const WaveFormat mono = PcmFormat(8000, 1);
  EXPECT_FALSE(rig.out.Start(&mono));
  EXPECT_EQ(rig.devices.load(), 1);
  EXPECT_EQ(rig.out.Format().channels, 2) << "a refused start keeps the format";
  rig.out.Stop();
  ASSERT_TRUE(rig.out.WaitClosed(5000));
  EXPECT_EQ(rig.out.BuffersOut(), 0);
}

TEST(SoundOut, LengthZeroEndsAfterTheQueuedBuffersInOrder) {
  Rig rig(50);
  Counter counter;
  counter.buffers = 12;
  rig.out.SetFillCallback(&Counter::Fill, &counter);
  ASSERT_TRUE(rig.out.Start());
  ASSERT_TRUE(rig.out.WaitClosed(5000));
  EXPECT_FALSE(rig.out.Playing());
  const auto events = rig.journal.Events();
  ASSERT_EQ(events.size(), 14u);  // open, 12 writes, close
  EXPECT_EQ(events.front(), "open 0");
  EXPECT_EQ(events[1], "write 0 200");  // 50 frames of 4 bytes
  EXPECT_EQ(events.back(), "close 0");
  std::vector<uint16_t> expected;
  for (uint16_t i = 0; i < 12; ++i) expected.push_back(i);
  EXPECT_EQ(rig.journal.firstSamples, expected);
  EXPECT_TRUE(rig.errors.empty());
}

// A run shorter than the first fill ends on the player thread, which closes
// the device after its last buffer; Start must not close it a second time
// while that thread is still draining it.
TEST(SoundOut, AShortRunClosesItsDeviceOnce) {
  Rig rig(50);
  rig.writeMs = 0;
  rig.drainMs = 5;
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    Counter counter;
    counter.buffers = 1 + run % 3;
    rig.out.SetFillCallback(&Counter::Fill, &counter);
    ASSERT_TRUE(rig.out.Start());
    ASSERT_TRUE(rig.out.WaitClosed(5000));
  }
  int opens = 0, closes = 0;
  for (const std::string& e : rig.journal.Events()) {
    opens += e.rfind("open", 0) == 0;
    closes += e.rfind("close", 0) == 0;
  }
  EXPECT_EQ(opens, kRuns);
  EXPECT_EQ(closes, kRuns);
}

TEST(SoundOut, StopReleasesReturningBuffersAndClosesWithTheLast) {
  Rig rig;
  rig.writeMs = 5;
  Counter counter;
  rig.out.SetFillCallback(&Counter::Fill, &counter);
  ASSERT_TRUE(rig.out.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  rig.out.Stop();
  const int filledAtStop = counter.filled.load();
  ASSERT_TRUE(rig.out.WaitClosed(5000));
  // At most the one buffer being refilled when Stop came is filled after it.
  EXPECT_LE(counter.filled.load(), filledAtStop + 1);
  const auto events = rig.journal.Events();
  EXPECT_EQ(events.back(), "close 0");
  int writes = 0;
  for (const auto& e : events) writes += e.rfind("write", 0) == 0;
  EXPECT_EQ(writes, counter.filled.load()) << "every filled buffer sounds, none after the close";
  EXPECT_EQ(rig.out.BuffersOut(), 0);
}

TEST(SoundOut, DeviceErrorsCarryCodeTextAndPlace) {
  Rig rig;
  Counter counter;
  rig.out.SetFillCallback(&Counter::Fill, &counter);
  rig.failOpen = true;
  EXPECT_FALSE(rig.out.Start());
  EXPECT_FALSE(rig.out.Playing());
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_EQ(rig.errors[0].first, "WAVEOUT:20:no such device in start()");
  EXPECT_EQ(rig.errors[0].second, "Sound output");

  // A device that fails a write ends the run with one message, though the
  // buffers still queued and the close fail after it.
  rig.failOpen = false;
  rig.failWriteAt = 3;
  ASSERT_TRUE(rig.out.Start());
  ASSERT_TRUE(rig.out.WaitClosed(5000));
  ASSERT_EQ(rig.errors.size(), 2u);
  EXPECT_EQ(rig.errors[1].first, "WAVEOUT:13:device went away in AddOutputBufferToQueue()");
  EXPECT_FALSE(rig.out.Playing());
}

TEST(SoundOut, StartDuringADrainWaitsForTheOldDeviceToClose) {
  Rig rig;
  rig.drainMs = 150;
  Counter counter;
  rig.out.SetFillCallback(&Counter::Fill, &counter);
  ASSERT_TRUE(rig.out.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rig.out.Stop();
  ASSERT_TRUE(rig.out.Start());
  rig.out.Stop();
  ASSERT_TRUE(rig.out.WaitClosed(5000));
  std::vector<std::string> lifecycle;
  for (const auto& e : rig.journal.Events()) {
    if (e.rfind("write", 0) != 0) lifecycle.push_back(e);
  }
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"open 0", "close 0", "open 1", "close 1"}));
}

TEST(SoundOut, NullDevicePlaysInRealTime) {
  // 0.3 s of 8000 Hz mono in buffers of 200 frames: the last buffer cannot
  // have sounded before 0.3 s have passed.
  CSoundOut out(200, [] { return MakeDevice(Backend::kNull); });
  Counter counter;
  counter.buffers = 12;
  out.SetFillCallback(&Counter::Fill, &counter);
  const WaveFormat mono = PcmFormat(8000, 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(out.Start(&mono));
  ASSERT_TRUE(out.WaitClosed(10000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.29);
}

TEST(SoundOut, BackendNames) {
  Backend b = Backend::kNull;
  EXPECT_TRUE(ParseBackend("loopback", b));
  EXPECT_EQ(b, Backend::kLoopback);
  EXPECT_FALSE(ParseBackend("oss", b));
  ::setenv("RM61_SOUND", "oss", 1);
  std::string warning;
  EXPECT_EQ(BackendFromEnvironment(&warning), Backend::kAlsa);
  EXPECT_EQ(warning, "RM61_SOUND=oss is no sound backend (alsa, loopback or null); using alsa");
  ::unsetenv("RM61_SOUND");
}

}  // namespace
}  // namespace ui::soundout
