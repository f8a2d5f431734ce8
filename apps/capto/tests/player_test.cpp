// Playback of the working file on a device that keeps what it is given:
// 10000 frames as 6400 + 3600, seeking, pause and stop, a device that does
// not open.
#include <gtest/gtest.h>

#include <mutex>

#include "apps/capto/player.h"
#include "apps/capto/recorder.h"
#include "apps/capto/tests/capto_fixture.h"

namespace capto {
namespace {

using testing::FakeJacket;
using testing::ReadBytes;
using testing::TempDir;
using testing::WaitFor;
using testing::WriteBytes;

// Shared between the test and the device: Open and Write take the mutex before touching it, and
// the tests take it before reading writes, bytes or format. Setting refuse before StartPlayback
// makes the next Open fail.
struct Played {
  std::mutex mutex;
  std::vector<size_t> writes;
  std::vector<uint8_t> bytes;
  ui::soundout::WaveFormat format;
  bool refuse = false;
};

// A sound device that plays nothing. It logs the size of each Write and appends its bytes, so a
// test can compare what reached the device with the file. Drain and Close succeed and do nothing.
class KeepingDevice final : public ui::soundout::SoundDevice {
 public:
  explicit KeepingDevice(Played& played) : played_(played) {}
  ui::soundout::DeviceResult Open(const ui::soundout::WaveFormat& format, size_t) override {
    std::lock_guard<std::mutex> lock(played_.mutex);
    // With refuse set, Open returns an error, and the player reports "Could not initialize
    // playback." (see NoDeviceSaysSo).
    if (played_.refuse) return ui::soundout::DeviceError(2, "no device");
    played_.format = format;
    return {};
  }
  ui::soundout::DeviceResult Write(const uint8_t* data, size_t bytes) override {
    std::lock_guard<std::mutex> lock(played_.mutex);
    played_.writes.push_back(bytes);
    played_.bytes.insert(played_.bytes.end(), data, data + bytes);
    return {};
  }
  ui::soundout::DeviceResult Drain() override { return {}; }
  ui::soundout::DeviceResult Close() override { return {}; }

 private:
  Played& played_;
};

struct Fixture {
  // Writes a working file with sizes already filled in: the header for the input, then frames ×
  // align sample bytes. The byte pattern i*13 + i/256 changes every 256-byte run, so bytes played
  // from a shifted offset would not match. The file is opened keeping its contents.
  explicit Fixture(int input, int frames) {
    recorder.SelectInput(input);
    Header h = BuildHeader(input);
    // Two bytes per sample per channel. Input 6 is stereo, which gives 4, the 4u per frame used in
    // the seek test.
    const int align = 2 * ChannelsOf(input);
    SetSizes(h, kHeaderBytes + uint64_t(frames) * align);
    file.assign(h.begin(), h.end());
    for (int i = 0; i < frames * align; ++i) file.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    WriteBytes(dir.File("p.wav"), file);
    EXPECT_TRUE(recorder.OpenWorkingFile(dir.File("p.wav"), true));
  }
  TempDir dir;
  FakeJacket jacket;
  client::testing::RecordingPrompts prompts;
  // Members are built in declaration order, so jacket, prompts and played exist before the
  // recorder and player that refer to them. Each call of the factory makes a new KeepingDevice on
  // the same played.
  CRecorder recorder{jacket, prompts};
  Played played;
  CPlayer player{recorder, prompts, [this] { return std::make_unique<KeepingDevice>(played); }};
  std::vector<uint8_t> file;
};

TEST(Player, TenThousandFramesPlayAsOneFullBufferAndTheRest) {
  Fixture f(0, 10000);
  ASSERT_TRUE(f.player.StartPlayback());
  ASSERT_TRUE(WaitFor([&] { return !f.player.IsPlaying(); }));
  std::lock_guard<std::mutex> lock(f.played.mutex);
  // 10000 mono frames arrive as a full 6400-frame buffer and the 3600 that remain, at 2 bytes
  // each.
  EXPECT_EQ(f.played.writes, (std::vector<size_t>{6400 * 2, 3600 * 2}));
  EXPECT_EQ(f.played.bytes, std::vector<uint8_t>(f.file.begin() + kHeaderBytes, f.file.end()));
  EXPECT_EQ(f.played.format.samplesPerSec, 64000u);
  EXPECT_EQ(f.played.format.channels, 1);
  EXPECT_FALSE(f.recorder.PlaybackActive());
}

TEST(Player, SeekTakesTheFractionOfTheBarInWholeFrames) {
  Fixture f(6, 10001);
  f.player.StartPlayback();
  f.player.PausePlayback();
  // With the bar at 100 and 100 wide, x = 150 is halfway. 10001 frames halve to 5000 whole frames,
  // so the position is the header plus 5000 × 4 bytes.
  f.player.Seek(150, 100, 100);  // the middle
  EXPECT_EQ(f.player.Position(), kHeaderBytes + 4u * (10001 / 2));
  f.player.Seek(50, 100, 100);  // left of the bar: its start
  EXPECT_EQ(f.player.Position(), kHeaderBytes);
  f.player.Seek(500, 100, 100);  // right of it: the end
  EXPECT_EQ(f.player.Position(), kHeaderBytes + 4u * 10001);
  // Stop while paused ends without a resume.
  f.player.StopPlayback();
  EXPECT_FALSE(f.player.IsPlaying());
}

TEST(Player, RecordingAndPlaybackExcludeEachOther) {
  Fixture f(0, 100000);
  ASSERT_TRUE(f.recorder.Start());
  ASSERT_TRUE(f.player.StartPlayback());
  f.player.PausePlayback();
  // A paused playback still blocks recording. Only stopping it lets StartRecording take effect.
  f.recorder.StartRecording(true);
  EXPECT_FALSE(f.recorder.IsRecording());
  f.player.StopPlayback();
  f.recorder.StartRecording(true);
  EXPECT_TRUE(f.recorder.IsRecording());
  EXPECT_FALSE(f.player.StartPlayback());
  // A recording stopped without waiting keeps its clip flags for the view;
  // playing clears them.
  f.jacket.a = [](int64_t n) -> int16_t { return n % 2 ? 32767 : -32768; };  // overload
  // Every sample is full scale, which sets the clip flags. Two blocks are fed, the stop does not
  // wait, and the one further block fed lets it complete.
  f.jacket.Feed(2);
  ASSERT_TRUE(WaitFor([&] { return f.recorder.BlocksSeen() == 2; }));
  f.recorder.StopRecording(false);
  f.jacket.Feed(1);
  ASSERT_TRUE(WaitFor([&] { return !f.recorder.IsRecording() && !f.recorder.IsWriting(); }));
  EXPECT_NE(f.recorder.StickyClip(), 0u);
  ASSERT_TRUE(f.player.StartPlayback());
  EXPECT_EQ(f.recorder.StickyClip(), 0u);
  f.player.StopPlayback();
}

TEST(Player, NoDeviceSaysSo) {
  Fixture f(0, 1000);
  f.played.refuse = true;
  EXPECT_FALSE(f.player.StartPlayback());
  auto shown = f.prompts.Shown_();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, "Could not initialize playback.");
  EXPECT_FALSE(f.player.IsPlaying());
}

}  // namespace
}  // namespace capto
