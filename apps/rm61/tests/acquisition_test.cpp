// Tests of the acquisition core: conditioning filter, module and WAV
// sources, block ring, gain ranging, settle counter and flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_ring.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/conditioning_filter.h"
#include "apps/rm61/gain_ranging.h"
#include "measure/wavfile.h"

namespace apps::rm61 {
namespace {

// Amplitude ratio to decibels.
double Db(double x) { return 20.0 * std::log10(x); }

// Time moves only when something sleeps, so tests can count paced waits exactly. The clock starts
// at 1000 ms.
class FakeClock : public Clock {
 public:
  int64_t NowMs() override { return nowMs; }
  void SleepMs(int ms) override {
    nowMs += ms;
    slept += ms;
  }
  int64_t nowMs = 1000;
  int64_t slept = 0;
};

// A connection that hands out the given channels and status.
class FakeConnection : public SampleConnection {
 public:
  // Repeats the two vectors cyclically to fill the frames. A failing read returns false and leaves
  // the outputs and the status untouched.
  bool GetSamples(float* ch1, float* ch2, int frames, uint16_t& status) override {
    if (fail) return false;
    for (int i = 0; i < frames; ++i) {
      ch1[i] = one[i % one.size()];
      ch2[i] = two[i % two.size()];
    }
    status = statusWord;
    return true;
  }
  std::vector<float> one = std::vector<float>(kBlockFrames, 0.0F);
  std::vector<float> two = std::vector<float>(kBlockFrames, 0.0F);
  uint16_t statusWord = 0x0010;
  bool fail = false;
};

// A source of blocks with a set status word; block n holds the value n.
class CountingSource : public BlockSource {
 public:
  // The counter is raised before filling, so the first block holds 1 and -1. Channels and status
  // are written even when the read reports failure.
  bool ReadBlock(float* ch1, float* ch2, uint16_t& status) override {
    ++blocks;
    for (int i = 0; i < kBlockFrames; ++i) {
      ch1[i] = static_cast<float>(blocks);
      ch2[i] = static_cast<float>(-blocks);
    }
    status = statusWord;
    return !fail;
  }
  int blocks = 0;
  uint16_t statusWord = 0x0010;
  bool fail = false;
};

class RecordingGain : public GainControl {
 public:
  // Keeps every gain sent, in order, for the test to compare.
  void SetGain(int gainDb) override { sent.push_back(gainDb); }
  std::vector<int> sent;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rm61-acq-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the writable string in place.
    path_ = mkdtemp(pattern.data());
  }
  // Removes the directory with every file the test wrote.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Frame n of the test files holds (n % 20000) - 10000 on the left and its
// negative on the right, in 16-bit steps.
int16_t RampValue(int64_t n) { return static_cast<int16_t>(n % 20000 - 10000); }

// Interleaves left and right for stereo. Values are written as ramp / 32768, so the file holds the
// ramp's 16-bit values; a failed ASSERT leaves only this helper.
void WriteRamp(const std::string& path, int rateHz, int channels, measure::WavFormat format, int frames) {
  measure::WavWriter writer;
  ASSERT_TRUE(writer.Open(path, rateHz, channels, format)) << writer.Error();
  std::vector<float> data;
  for (int n = 0; n < frames; ++n) {
    data.push_back(RampValue(n) / 32768.0F);
    if (channels == 2) data.push_back(-RampValue(n) / 32768.0F);
  }
  ASSERT_TRUE(writer.WriteFrames(data.data(), frames));
  ASSERT_TRUE(writer.Close());
}

TEST(ConditioningFilter, ResponseOfTheCascade) {
  for (double f : {0.0, 100.0, 1000.0, 2000.0}) {
    // The cascade is -2 dB flat from DC to 2 kHz, close to 0 dB at 20 kHz and falls steeply near
    // 25 kHz.
    EXPECT_NEAR(Db(ConditioningFilter::ResponseMagnitude(f)), -2.0, 0.05) << f;
  }
  EXPECT_NEAR(Db(ConditioningFilter::ResponseMagnitude(20000.0)), -0.1, 0.05);
  EXPECT_NEAR(Db(ConditioningFilter::ResponseMagnitude(26000.0)), -32.0, 0.5);
  EXPECT_LT(Db(ConditioningFilter::ResponseMagnitude(25100.0)), -60.0);

  // The running filter does what the response says: a 1 kHz and a 20 kHz
  // sine come out at -2.0 and -0.1 dB.
  for (double f : {1000.0, 20000.0}) {
    ConditioningFilter filter;
    std::vector<float> x(64000);
    // An amplitude of 0.5 gives a mean square of 0.125, the reference used below.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * f * i / 64000.0));
    filter.Process(x.data(), static_cast<int>(x.size()));
    double ms = 0.0;
    // Only the second half is measured, after the filter has settled.
    for (size_t i = 32000; i < x.size(); ++i) ms += x[i] * x[i];
    ms /= 32000.0;
    // Power ratio in 10 log10, compared with the magnitude's 20 log10.
    EXPECT_NEAR(10.0 * std::log10(ms / 0.125), Db(ConditioningFilter::ResponseMagnitude(f)), 0.02) << f;
  }
}

TEST(ModuleSource, ChannelOneOutOfRangeIsZeroedChannelTwoPassesUnchanged) {
  FakeConnection connection;
  connection.one[100] = 1.5F;
  // The limit is inclusive: |x| <= 1 passes and 1.5 is zeroed.
  connection.one[200] = -1.0F;  // on the limit: kept
  connection.two[100] = 1.5F;
  ModuleSource source(connection);
  std::vector<float> ch1(kBlockFrames);
  std::vector<float> ch2(kBlockFrames);
  uint16_t status = 0;
  ASSERT_TRUE(source.ReadBlock(ch1.data(), ch2.data(), status));
  EXPECT_EQ(status, 0x0010);

  std::vector<float> expect1(kBlockFrames, 0.0F);
  std::vector<float> expect2(kBlockFrames, 0.0F);
  expect1[200] = -1.0F;
  expect2[100] = 1.5F;
  // One fresh filter per channel reproduces what the source's own filters do on their first block,
  // so the floats compare exactly.
  ConditioningFilter f1;
  ConditioningFilter f2;
  f1.Process(expect1.data(), kBlockFrames);
  f2.Process(expect2.data(), kBlockFrames);
  EXPECT_EQ(ch1, expect1);
  EXPECT_EQ(ch2, expect2);
  // The filter is causal, so channel 1 stays zero until the kept sample at 200.
  EXPECT_EQ(ch1[100], 0.0F);  // nothing before index 200 on channel 1
  EXPECT_NE(ch2[100], 0.0F);

  // Something that is no number would stay in the filter for good.
  connection.two[100] = std::nanf("");
  connection.one[300] = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(source.ReadBlock(ch1.data(), ch2.data(), status));
  for (int i = 0; i < kBlockFrames; ++i) {
    ASSERT_TRUE(std::isfinite(ch1[i]) && std::isfinite(ch2[i])) << i;
  }

  connection.fail = true;
  // A failing connection makes ReadBlock fail.
  EXPECT_FALSE(source.ReadBlock(ch1.data(), ch2.data(), status));
}

TEST(WavFileSource, RefusesWhatItCannotPlay) {
  TempDir dir;
  struct Case {
    const char* name;
    int rateHz;
    int channels;
    measure::WavFormat format;
    int frames;
    const char* error;
  };
  const Case cases[] = {
      {"rate.wav", 44100, 2, measure::WavFormat::Pcm16, 5000, "WAV file sample rate is not 64,000"},
      {"bits.wav", 64000, 1, measure::WavFormat::Pcm24, 5000, "WAV file samples are not 16 bit"},
      {"float.wav", 64000, 1, measure::WavFormat::Float32, 5000, "WAV file samples are not 16 bit"},
      {"short.wav", 64000, 2, measure::WavFormat::Pcm16, 3000, "Insufficient samples in WAV file"},
  };
  FakeClock clock;
  for (const auto& c : cases) {
    WriteRamp(dir.File(c.name), c.rateHz, c.channels, c.format, c.frames);
    WavFileSource source(clock);
    std::string error;
    EXPECT_FALSE(source.Open(dir.File(c.name), error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  WavFileSource source(clock);
  std::string error;
  // A missing file and a malformed one give the same message.
  EXPECT_FALSE(source.Open(dir.File("missing.wav"), error));
  EXPECT_EQ(error, "Cannot open WAV file");
  std::FILE* junk = std::fopen(dir.File("junk.wav").c_str(), "wb");
  std::fputs("RIFF but not really a wave file", junk);
  std::fclose(junk);
  EXPECT_FALSE(source.Open(dir.File("junk.wav"), error));
  EXPECT_EQ(error, "Cannot open WAV file");
  float ch1[kBlockFrames];
  float ch2[kBlockFrames];
  uint16_t status = 0;
  // After only failed opens, reading gives no block.
  EXPECT_FALSE(source.ReadBlock(ch1, ch2, status));
}

TEST(WavFileSource, StereoAndMonoWrapAtTheEndAndKeepTo50MsPerBlock) {
  TempDir dir;
  WriteRamp(dir.File("stereo.wav"), 64000, 2, measure::WavFormat::Pcm16, 5000);
  // 5000 stereo frames wrap in the middle of the second block; 4096 mono frames wrap on a block
  // edge.
  WriteRamp(dir.File("mono.wav"), 64000, 1, measure::WavFormat::Pcm16, 4096);
  for (int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    const int frames = channels == 2 ? 5000 : 4096;
    FakeClock clock;
    WavFileSource source(clock);
    std::string error;
    ASSERT_TRUE(source.Open(dir.File(channels == 2 ? "stereo.wav" : "mono.wav"), error)) << error;
    std::vector<float> ch1(kBlockFrames);
    std::vector<float> ch2(kBlockFrames);
    int64_t frame = 0;
    for (int block = 0; block < 4; ++block) {
      // Preset to 0xFFFF to show that the read writes the status (as 0).
      uint16_t status = 0xFFFF;
      ASSERT_TRUE(source.ReadBlock(ch1.data(), ch2.data(), status));
      EXPECT_EQ(status, 0);
      for (int i = 0; i < kBlockFrames; ++i, ++frame) {
        // The writer stored ramp / 32768 as 16-bit values, and the source reads them back over
        // 32767. Taking frame % frames checks the wrap to the file's start.
        const float expect = RampValue(frame % frames) / 32767.0F;
        ASSERT_FLOAT_EQ(ch1[i], expect) << "block " << block << " frame " << i;
        // A mono file feeds the same samples to both channels.
        ASSERT_FLOAT_EQ(ch2[i], channels == 2 ? -expect : expect);
      }
    }
    // The file reads in no time; the source waits 50 ms between blocks.
    EXPECT_EQ(clock.slept, 150);
  }
}

TEST(BlockRing, CopiesTheTwoBlocksBeforeTheCurrentOne) {
  BlockRing ring;
  std::vector<float> out(2 * BlockRing::kBlockFrames);
  std::vector<float> other(2 * BlockRing::kBlockFrames);
  // Nothing stored yet, so the copy fails.
  EXPECT_FALSE(ring.CopyRecent(1, out.data(), nullptr, 1, 0));  // nothing filled yet

  std::vector<float> a(BlockRing::kBlockFrames);
  std::vector<float> b(BlockRing::kBlockFrames);
  for (int block = 1; block <= 11; ++block) {
    std::fill(a.begin(), a.end(), static_cast<float>(block));
    std::fill(b.begin(), b.end(), static_cast<float>(-block));
    ring.StoreBlock(a.data(), b.data());
  }
  // After eleven stores the slot index wraps, and Filled stops at the number of slots.
  EXPECT_EQ(ring.CurrentSlot(), 11 % BlockRing::kSlots);
  EXPECT_EQ(ring.Filled(), BlockRing::kSlots);

  // Blocks 9 and 10, the two before the current block 11, come oldest first. The requested channel
  // 2 goes to the first buffer and channel 1 to the second. Filled reads 6 afterwards.
  ASSERT_TRUE(ring.CopyRecent(2, out.data(), other.data(), 2, 0));
  EXPECT_EQ(out.front(), -9.0F);
  EXPECT_EQ(out[BlockRing::kBlockFrames - 1], -9.0F);
  EXPECT_EQ(out[BlockRing::kBlockFrames], -10.0F);
  EXPECT_EQ(other.front(), 9.0F);
  EXPECT_EQ(other.back(), 10.0F);
  EXPECT_EQ(ring.Filled(), 6);

  // Null pointers store a zeroed slot, which becomes current, so the copy then gives blocks 10 and
  // 11.
  ring.StoreBlock(nullptr, nullptr);  // a failed read leaves a silent slot
  ASSERT_TRUE(ring.CopyRecent(1, out.data(), nullptr, 1, 0));
  EXPECT_EQ(out.front(), 10.0F);
  EXPECT_EQ(out.back(), 11.0F);
  std::fill(a.begin(), a.end(), 12.0F);
  ring.StoreBlock(a.data(), b.data());
  // After block 12 is stored, the two before it are block 11 and the silent slot, so the copy ends
  // in zeros.
  ASSERT_TRUE(ring.CopyRecent(1, out.data(), nullptr, 1, 0));
  EXPECT_EQ(out.front(), 11.0F);
  EXPECT_EQ(out.back(), 0.0F);

  ring.ResetFilled();
  EXPECT_EQ(ring.Filled(), 0);
  ring.StoreBlock(a.data(), b.data());
  // With one block stored since the reset, asking for two waits 20 ms and fails, while asking for
  // one succeeds and leaves Filled at 0.
  EXPECT_FALSE(ring.CopyRecent(1, out.data(), nullptr, 2, 20));  // waits, then gives up
  EXPECT_TRUE(ring.CopyRecent(1, out.data(), nullptr, 1, 20));
  EXPECT_EQ(ring.Filled(), 0);
}

TEST(GainRanging, GainFollowsTheScaleCentre) {
  struct Row {
    int type;
    double minDb;
    double maxDb;
    int gainDb;
  };
  // For type 1 the rows bracket the thresholds: centre 45 gives 40, centre 56 gives 20, centre 75
  // gives 20 and centre 76 gives 0.
  const Row rows[] = {
      {1, 0, 90, 40},    {1, 20, 90, 40},   {1, 22, 90, 20},  {6, 40, 110, 20}, {3, 60, 100, 0},
      {1, 0, 150, 20},   {1, 0, 152, 0},   {7, 0, 160, 40},   {8, 62, 100, 20}, {9, 60, 140, 20}, {9, 70, 140, 0},
      {0, 30, 120, 40},  {0, 60, 140, 20},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(GainForScale(r.type, r.minDb, r.maxDb), r.gainDb) << r.type << " " << r.minDb << ".." << r.maxDb;
  }
}

TEST(GainRanging, ScaleFollowsTheGain) {
  struct Row {
    int type;
    int gainDb;
    DisplayScale in;
    double stepDb;
    DisplayScale out;
  };
  // Each moved scale spans six steps of stepDb around the new centre, with its minimum clipped at
  // 0 dB. Worked: with a 20 dB step, centre 45 less 60 clips to 0, so the result is 0..120. Rows
  // marked kept return the input unchanged.
  const Row rows[] = {
      {1, 0, {0, 90}, 15, {35, 125}},      // centre 45 -> 80
      {1, 0, {40, 130}, 15, {40, 130}},    // centre 85 > 75: kept
      {1, 20, {0, 90}, 15, {20, 110}},     // -> 65
      {1, 20, {15, 105}, 15, {15, 105}},   // 60 lies in 56..65: kept
      {1, 40, {30, 120}, 15, {10, 100}},   // 75 -> 55
      {1, 40, {0, 90}, 15, {0, 90}},       // 45 < 56: kept
      {1, 40, {0, 90}, 20, {0, 120}},      // 45 - 60 clips at 0
      {7, 0, {0, 90}, 15, {75, 165}},      // -> 120
      {7, 20, {0, 90}, 10, {70, 130}},     // -> 100
      {7, 40, {60, 120}, 10, {50, 110}},   // 90 > 80 -> 80
      {8, 40, {40, 100}, 10, {40, 100}},   // 70 <= 80: kept
  };
  for (const auto& r : rows) {
    const DisplayScale s = ScaleForGain(r.type, r.gainDb, r.in, r.stepDb);
    EXPECT_EQ(s.minDb, r.out.minDb) << r.type << " " << r.gainDb << " " << r.in.minDb;
    EXPECT_EQ(s.maxDb, r.out.maxDb) << r.type << " " << r.gainDb << " " << r.in.minDb;
  }
  EXPECT_EQ(SetGainValue(0), 0x0000);
  EXPECT_EQ(SetGainValue(20), 0x0220);
  EXPECT_EQ(SetGainValue(40), 0x0660);
  EXPECT_EQ(GainStepCode(0), 2);
  EXPECT_EQ(GainStepCode(20), 0);
  EXPECT_EQ(GainStepCode(40), 1);
}

TEST(Acquisition, GainChangeClearsRangeFlagsForThirtyBlocks) {
  FakeClock clock;
  RecordingGain gain;
  Acquisition acq(nullptr, clock, &gain);
  CountingSource source;
  source.statusWord = 0x2010;  // input overload at the module
  acq.SetSource(&source);
  ResultRecord record;
  DisplayFlags flags;
  // The first block already shows the module's overload as over range and as a hardware clip.
  ASSERT_TRUE(acq.RunOnce());
  acq.CopyResult(record, flags);
  EXPECT_TRUE(flags.overRange);
  EXPECT_TRUE(acq.HardwareClip());

  // A scale centred on 80 asks for 0 dB; the gain is sent once and returned.
  EXPECT_EQ(acq.SetGainFromScale(0, 160), 0);  // microphone, centre 80
  EXPECT_EQ(gain.sent, std::vector<int>{0});
  EXPECT_EQ(acq.GainDb(), 0);
  // For kSettleBlocks blocks after the change the flag is held off, although the status still
  // reports overload; the block after shows it again.
  for (int block = 1; block <= Acquisition::kSettleBlocks; ++block) {
    ASSERT_TRUE(acq.RunOnce());
    acq.CopyResult(record, flags);
    EXPECT_FALSE(flags.overRange) << block;
  }
  ASSERT_TRUE(acq.RunOnce());
  acq.CopyResult(record, flags);
  EXPECT_TRUE(flags.overRange);

  // The hardware clip is latched until it is cleared; once the status is clean, over range clears
  // too.
  acq.ClearHardwareClip();
  source.statusWord = 0x0010;
  ASSERT_TRUE(acq.RunOnce());
  acq.CopyResult(record, flags);
  EXPECT_FALSE(flags.overRange);
  EXPECT_FALSE(acq.HardwareClip());
  // One block before the change, thirty while settling (as the test name says), then two more: 33.
  EXPECT_EQ(acq.Published(), 33);
}

TEST(Acquisition, ModuleOverloadStaysUntilCleared) {
  FakeClock clock;
  Acquisition acq(nullptr, clock, nullptr);
  CountingSource source;
  acq.SetSource(&source);
  ASSERT_TRUE(acq.RunOnce());
  EXPECT_FALSE(acq.ModuleOverload());
  source.statusWord = 0x0410;
  // This status sets the module overload, which stays set through the next clean block.
  ASSERT_TRUE(acq.RunOnce());
  source.statusWord = 0x0010;
  ASSERT_TRUE(acq.RunOnce());
  EXPECT_TRUE(acq.ModuleOverload());
  acq.ClearModuleOverload();
  EXPECT_FALSE(acq.ModuleOverload());
}

// Blocks with frames dropped (0x0100) or a module buffer wrap (0x0200), and
// reads that fail, are counted; a loop without a source counts nothing.
TEST(Acquisition, CountsBlocksWithFramesMissing) {
  FakeClock clock;
  Acquisition acq(nullptr, clock, nullptr);
  CountingSource source;
  acq.SetSource(&source);
  // Only 0x0110 and 0x0210 carry the missing-frames bits checked here, so two of the four are
  // counted.
  for (const uint16_t status : {uint16_t{0x0010}, uint16_t{0x0110}, uint16_t{0x0210}, uint16_t{0x0090}}) {
    source.statusWord = status;
    ASSERT_TRUE(acq.RunOnce());
  }
  EXPECT_EQ(acq.DamagedBlocks(), 2);
  source.fail = true;
  // A failed read counts as damaged; a loop with no source returns false and counts nothing.
  EXPECT_FALSE(acq.RunOnce());
  EXPECT_EQ(acq.DamagedBlocks(), 3);
  acq.SetSource(nullptr);
  EXPECT_FALSE(acq.RunOnce());
  EXPECT_EQ(acq.DamagedBlocks(), 3);
}

TEST(Acquisition, FailedReadZeroesTheSlotAndPublishesNothing) {
  FakeClock clock;
  Acquisition acq(nullptr, clock, nullptr);
  CountingSource source;
  acq.SetSource(&source);
  ASSERT_TRUE(acq.RunOnce());
  ASSERT_TRUE(acq.RunOnce());
  source.fail = true;
  const int64_t before = clock.nowMs;
  EXPECT_FALSE(acq.RunOnce());
  // A failed read still waits a block's 50 ms on the clock.
  EXPECT_EQ(clock.nowMs - before, 50);  // paced, not spinning
  EXPECT_EQ(acq.Published(), 2);
  std::vector<float> out(2 * kBlockFrames);
  // The failed read zeroed the current slot; the two before it hold blocks 1 and 2 on channel 1.
  ASSERT_TRUE(acq.Ring().CopyRecent(1, out.data(), nullptr, 2, 0));
  EXPECT_EQ(out.front(), 1.0F);  // the failed read is the current slot
  EXPECT_EQ(out.back(), 2.0F);

  acq.SetSource(nullptr);
  EXPECT_FALSE(acq.RunOnce());
}

TEST(Acquisition, LineInputsSevenAndNineAnalyseTheSecondChannel) {
  // The tone is on channel 2 only, so only the types that analyse channel 2 (7 and 9) see power in
  // the band read below.
  for (int type : {1, 7, 8, 9}) {
    FakeClock clock;
    Acquisition acq(nullptr, clock, nullptr);
    FakeConnection connection;
    for (int i = 0; i < kBlockFrames; ++i) {
      connection.two[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 64000.0));
    }
    ModuleSource source(connection);
    acq.SetSource(&source);
    acq.SetInputType(type);
    // Ten blocks give the smoothed power time to build up.
    for (int b = 0; b < 10; ++b) ASSERT_TRUE(acq.RunOnce());
    ResultRecord record;
    DisplayFlags flags;
    acq.CopyResult(record, flags);
    const float power = record.smoothedPower[4 * kBandsPerStage];
    if (type == 7 || type == 9) {
      EXPECT_GT(power, 0.01F) << type;
    } else {
      EXPECT_LT(power, 1e-9F) << type;
    }
  }
}

TEST(Acquisition, EngineSettingsReachTheLoop) {
  FakeClock clock;
  Acquisition acq(nullptr, clock, nullptr);
  FakeConnection connection;
  for (int i = 0; i < kBlockFrames; ++i) {
    connection.one[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 64000.0));
  }
  ModuleSource source(connection);
  acq.SetSource(&source);
  for (int b = 0; b < 10; ++b) ASSERT_TRUE(acq.RunOnce());
  ResultRecord record;
  DisplayFlags flags;
  acq.CopyResult(record, flags);
  // A twelfth-octave band stays near zero until SetTwelfthOctave(true).
  const int twelfth = 4 * kBandsPerStage + 14;
  EXPECT_LT(record.smoothedPower[twelfth], 1e-11F);  // off by default
  acq.SetTwelfthOctave(true);
  for (int b = 0; b < 10; ++b) ASSERT_TRUE(acq.RunOnce());
  acq.CopyResult(record, flags);
  EXPECT_GT(record.smoothedPower[twelfth], 0.01F);
  // The reset takes effect in the next RunOnce; after it the maximum sits near the smoothed power,
  // not above it.
  acq.RequestReset();
  ASSERT_TRUE(acq.RunOnce());
  acq.CopyResult(record, flags);
  // Five chunks after the reset: the floor has decayed towards the power.
  EXPECT_LT(record.maximumPower[twelfth], record.smoothedPower[twelfth] * 1.0001F);
  EXPECT_LT(record.maximumPower[twelfth], 0.06F);
}

TEST(Acquisition, ThreadPublishesWhileTheWindowCopies) {
  TempDir dir;
  WriteRamp(dir.File("loop.wav"), 64000, 2, measure::WavFormat::Pcm16, 4096);
  // A real clock here, so the source waits in real time while Start runs the loop away from this
  // thread.
  SteadyClock clock;
  WavFileSource source(clock);
  std::string error;
  ASSERT_TRUE(source.Open(dir.File("loop.wav"), error)) << error;
  Acquisition acq(nullptr, clock, nullptr);
  acq.SetSource(&source);
  acq.Start();
  std::vector<float> out(2 * kBlockFrames);
  ResultRecord record;
  DisplayFlags flags;
  // The 30 s deadline keeps a stalled loop from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int copies = 0;
  while (acq.Published() < 4 && std::chrono::steady_clock::now() < deadline) {
    acq.CopyResult(record, flags);
    // Results and ring copies are taken, and the decay is changed, while the loop publishes. A
    // copy can fail after its 100 ms wait when no block is ready, so only successful copies are
    // counted.
    if (acq.Ring().CopyRecent(1, out.data(), nullptr, 1, 100)) ++copies;
    acq.SetDecay(2);
  }
  // The loop is stopped before its counts are read.
  acq.Stop();
  EXPECT_GE(acq.Published(), 4);
  EXPECT_GE(copies, 1);
}

}  // namespace
}  // namespace apps::rm61
