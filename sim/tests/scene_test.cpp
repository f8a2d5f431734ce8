// Tests of scene files: levels at the sample values for each input and gain
// step, clipping, input routings, module settings, page presets, the fault
// timeline and the errors of bad scenes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/scene.h"
#include "sim/tests/module_command.h"

namespace {

using sim::UsbOutcome;
using sim::testing::Command;

// Frames read from a scene's module through its command protocol, as the
// service reads them.
struct Frames {
  std::vector<double> ch[2];
  std::vector<uint16_t> headers;
};

class SimSceneTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock_ = std::make_shared<sim::ManualClock>();

  std::unique_ptr<sim::SceneModule> Open(const std::string& text) {
    std::string error;
    sim::VirtualModuleOptions base;
    base.firmwareRunning = true;
    auto scene = sim::OpenSceneText(text, "test.scene", error, base, clock_);
    EXPECT_TRUE(scene) << error;
    return scene;
  }

  // Control word with the given input field and gain field, as the service
  // sends it (plus 3).
  static void SetControl(sim::VirtualModule& m, uint16_t input, uint16_t gain) {
    const uint16_t word = static_cast<uint16_t>((0x9BA8 & ~0x0994 & ~0x0660) | input | gain) + 3;
    Command(m, {0x58, 0, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
  }

  static int32_t Sample(const uint8_t* b) {
    int32_t v = b[0] | b[1] << 8 | b[2] << 16;
    return (v & 0x800000) ? v - 0x1000000 : v;
  }

  // Lets `frames` frames pass and reads them (the FIFO holds 8192 records,
  // so they come in steps of 4096).
  Frames Read(sim::VirtualModule& m, size_t frames) {
    Frames f;
    while (f.headers.size() < frames) {
      const size_t n = std::min<size_t>(4096, frames - f.headers.size());
      clock_->Advance(static_cast<int64_t>(n) * 1'000'000'000 / 64000);
      Command(m, {0xA5, 0, static_cast<uint8_t>(n / 64)});
      std::vector<uint8_t> data(n * 8);
      size_t got = 0;
      EXPECT_EQ(m.BulkIn(m.Generation(), 0x88, data.data(), data.size(), got), UsbOutcome::kOk);
      EXPECT_EQ(got, n * 8);
      if (got != n * 8) break;
      for (size_t r = 0; r < n; ++r) {
        const uint8_t* rec = data.data() + 8 * r;
        f.headers.push_back(static_cast<uint16_t>(rec[0] << 8 | rec[4]));
        f.ch[0].push_back(Sample(rec + 1) / 8388608.0);
        f.ch[1].push_back(Sample(rec + 5) / 8388608.0);
      }
    }
    return f;
  }

  // Empties the FIFO without letting time pass.
  static void Drain(sim::VirtualModule& m) {
    Command(m, {0xA5, 0, 255});
    std::vector<uint8_t> data(255 * 512);
    size_t got = 0;
    m.BulkIn(m.Generation(), 0x88, data.data(), data.size(), got);
  }

  static double RmsDb(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x * x;
    return 10.0 * std::log10(sum / static_cast<double>(v.size()));
  }
};

constexpr uint16_t kGain[3] = {0x0000, 0x0220, 0x0660};  // -20, 0, +20 dB on both channels
constexpr double kGainDb[3] = {-20.0, 0.0, 20.0};

// With 50 mV/Pa and 2 V peak full scale, 94 dB SPL (1.0024 Pa) is 0.02506
// of full scale RMS at 0 dB gain: -32.02 dBFS; 1 V on a line input is
// -6.02 dBFS. A full-scale RMS is 126.02 dB SPL.
TEST_F(SimSceneTest, LevelsAtEachGainStepMatchTheStatedSensitivity) {
  struct Case {
    const char* scene;
    uint16_t input;
    int channel;
    double dbfsAt0;  // RMS re full scale at 0 dB gain
    size_t frames;
    double tolerance;
  };
  const Case cases[] = {
      {"mic 1: calibrator", 0x0980, 1, 94 - 126.021, 64000, 0.01},
      {"mic 2: sine 250 Hz 100 dB", 0x0880, 2, -26.021, 64000, 0.01},
      {"line 2: sine 1000 Hz 1 V", 0x0980, 2, -6.021, 64000, 0.01},
      {"line 1: sine 1000 Hz -10 dBV", 0x0990, 1, -16.021, 64000, 0.01},
      {"line 1: sine 1000 Hz 0 dBu", 0x0990, 1, -8.239, 64000, 0.01},
      {"mic 1: pink 70 dB", 0x0980, 1, -56.021, 640000, 0.1},
      {"mic 1: white 80 dB", 0x0880, 1, -46.021, 640000, 0.05},
      {"mic 1: multitone 100 1000 5000 Hz 60 dB", 0x0880, 1, -66.021 + 10 * std::log10(3.0), 64000, 0.01},
      {"mic 1: pink 60 dB + sine 1000 Hz 70 dB", 0x0880, 1, 70.414 - 126.021, 640000, 0.05},
      {"mic 1: calibrator + calibrator 0.5 Pa 2 kHz", 0x0880, 1, 94.965 - 126.021, 64000, 0.01},
      {"sensitivity 12.5 mV/Pa\nfull-scale 10 V\nmic 1: calibrator 114 dB", 0x0980, 1,
       114 - 126.021 - 12.041 - 13.979, 64000, 0.01},  // 12 dB less sensitive, 14 dB more range
  };
  for (const Case& c : cases) {
    auto scene = Open(c.scene);
    ASSERT_TRUE(scene);
    for (int g = 0; g < 3; ++g) {
      const double expected = c.dbfsAt0 + kGainDb[g];
      if (expected > -3.5) continue;  // would clip; see the clipping test
      SetControl(scene->Module(), c.input, kGain[g]);
      Read(scene->Module(), 640);  // the gain step takes effect from here
      const Frames f = Read(scene->Module(), c.frames);
      const double level = RmsDb(f.ch[c.channel - 1]);
      EXPECT_NEAR(level, expected, c.tolerance) << c.scene << " at " << kGainDb[g] << " dB";
      std::printf("%-40s gain %+3.0f dB: %8.3f dBFS (true %8.3f)\n",
                  std::string(c.scene).substr(std::string(c.scene).rfind('\n') + 1).c_str(),
                  kGainDb[g], level, expected);
    }
  }
}

TEST_F(SimSceneTest, WavFilesPlayInALoopAtTheirGainOrLevel) {
  // A file beside the scene, named relative to it.
  const std::string folder = ::testing::TempDir() + "wavscene-" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
  {
    std::ofstream wav(folder + "/tone.wav", std::ios::binary);
    // 64000 Hz, 16-bit mono, 640 frames of a 100 Hz sine at half scale.
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) wav.put(static_cast<char>(v >> (8 * i)));
    };
    wav.write("RIFF", 4);
    put(36 + 1280, 4);
    wav.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(64000, 4);
    put(128000, 4);
    put(2, 2);
    put(16, 2);
    wav.write("data", 4);
    put(1280, 4);
    for (int i = 0; i < 640; ++i) {
      put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * i / 640.0)))), 2);
    }
  }
  {
    std::ofstream scene(folder + "/wav.scene");
    scene << "# a loop\nmic 1: wav tone.wav level 80 dB\nline 2: wav \"tone.wav\" gain -6 dB\n";
  }
  std::string error;
  sim::VirtualModuleOptions base;
  base.firmwareRunning = true;
  auto scene = sim::OpenScene(folder + "/wav.scene", error, base, clock_);
  ASSERT_TRUE(scene) << error;
  SetControl(scene->Module(), 0x0980, 0x0220);
  Read(scene->Module(), 64);
  const Frames f = Read(scene->Module(), 6400);
  EXPECT_NEAR(RmsDb(f.ch[0]), 80 - 126.021, 0.001);
  EXPECT_NEAR(RmsDb(f.ch[1]), 20 * std::log10(0.5 / std::sqrt(2.0)) - 6.0, 0.001);
  ASSERT_EQ(system(("rm -rf " + folder).c_str()), 0);
}

TEST_F(SimSceneTest, ClippingSetsTheOverloadBitsOfItsChannel) {
  // 1 V on the line input: peak 0.707 of full scale at 0 dB, clipped at +20 dB.
  auto scene = Open("line 1: sine 1000 Hz 1 V\nline 2: sine 1000 Hz 0.1 V");
  ASSERT_TRUE(scene);
  SetControl(scene->Module(), 0x0990, 0x0220);
  Frames f = Read(scene->Module(), 4096);
  for (uint16_t h : f.headers) ASSERT_EQ(h & 0xE000, 0);

  SetControl(scene->Module(), 0x0990, 0x0660);
  f = Read(scene->Module(), 4096);
  int clipped = 0;
  for (size_t i = 0; i < f.headers.size(); ++i) {
    const bool full = std::fabs(f.ch[0][i]) >= 8388607.0 / 8388608.0;
    EXPECT_EQ((f.headers[i] & 0xE000) == 0xA000, full) << i;  // channel 1 and any; never channel 2
    clipped += full;
  }
  // Above full scale while |sin| > 1/7.07: about 91 % of the time.
  EXPECT_NEAR(clipped / 4096.0, 1.0 - 2.0 / M_PI * std::asin(1.0 / 7.0711), 0.01);
  double peak2 = 0;
  for (double v : f.ch[1]) peak2 = std::max(peak2, std::fabs(v));
  EXPECT_NEAR(peak2, 0.7071, 1e-3);  // channel 2 at +20 dB, just below full scale
}

TEST_F(SimSceneTest, EachRoutingHearsItsOwnInputs) {
  auto scene = Open(
      "mic 1: sine 100 Hz 80 dB\n"
      "mic 2: sine 200 Hz 80 dB\n"
      "line 1: sine 300 Hz 0.1 V\n"
      "line 2: sine 400 Hz 0.1 V\n"
      "input 0x0884 channel 1: sine 500 Hz 80 dB   # the 200 V microphone\n");
  ASSERT_TRUE(scene);
  struct Case {
    uint16_t input;
    double hz1, hz2;
  };
  const Case cases[] = {{0x0880, 100, 200}, {0x0980, 100, 400}, {0x0984, 100, 400},
                        {0x0990, 300, 400}, {0x0890, 300, 200}, {0x0884, 500, 200}};
  for (const Case& c : cases) {
    SetControl(scene->Module(), c.input, 0x0220);
    Read(scene->Module(), 64);
    const Frames f = Read(scene->Module(), 6400);  // 0.1 s: whole periods of each tone
    for (int ch = 0; ch < 2; ++ch) {
      const double hz = ch == 0 ? c.hz1 : c.hz2;
      double re = 0, im = 0, energy = 0;
      for (size_t i = 0; i < f.ch[ch].size(); ++i) {
        re += f.ch[ch][i] * std::cos(2 * M_PI * hz * i / 64000.0);
        im += f.ch[ch][i] * std::sin(2 * M_PI * hz * i / 64000.0);
        energy += f.ch[ch][i] * f.ch[ch][i];
      }
      const double tonePower = 2 * (re * re + im * im) / f.ch[ch].size();
      EXPECT_NEAR(tonePower / energy, 1.0, 1e-3)
          << std::hex << c.input << " channel " << ch + 1 << " should hear " << std::dec << hz << " Hz";
    }
  }
}

TEST_F(SimSceneTest, ModuleSettingsAndPagePresets) {
  const std::string pages = ::testing::TempDir() + "scene-pages-" + std::to_string(getpid());
  std::remove(pages.c_str());
  std::string error;
  auto scene = sim::OpenSceneText(
      "serial SIM-42\n"
      "versions 3 1 4 -1 08\n"
      "firmware bare\n"
      "fifo 16384\n"
      "reenumeration 250 ms\n"
      "pages " + pages + "\n"
      "page 101 floats 65.96 66.5 -1.25\n"
      "page 119 bytes 01 ff 7F\n",
      "t.scene", error, {}, clock_);
  ASSERT_TRUE(scene) << error;
  sim::VirtualModule& m = scene->Module();
  auto d = m.DeviceDescriptor();
  EXPECT_EQ(d[12] | d[13] << 8, 0);  // bare
  EXPECT_EQ(m.StringDescriptor(3), "SIM-42");
  EXPECT_EQ(m.Page(1)[26], 8);  // the fifth version, in decimal despite its 0
  auto p = m.Page(101);
  float f[3];
  std::memcpy(f, p.data(), 12);
  EXPECT_EQ(f[0], 65.96f);
  EXPECT_EQ(f[1], 66.5f);
  EXPECT_EQ(f[2], -1.25f);
  EXPECT_EQ(m.Page(119)[1], 0xFF);
  EXPECT_EQ(m.Page(119)[2], 0x7F);
  // The presets went to the page file too, so a module made from it has them.
  sim::VirtualModuleOptions options;
  options.pageFile = pages;
  sim::VirtualModule again(*clock_, options);
  EXPECT_EQ(again.Page(101), p);
  std::remove(pages.c_str());

  auto running = Open("firmware running\nfifo 16384\nversions 3 1 4 -1 5");
  ASSERT_TRUE(running);
  auto identity = running->Module().Page(1);
  EXPECT_EQ(static_cast<int16_t>(identity[24] | identity[25] << 8), -1);
  clock_->AdvanceMs(1000);  // 64000 frames into 2048 records
  EXPECT_EQ(running->Module().FifoFillBytes(), 16384u);
}

TEST_F(SimSceneTest, FaultsHappenAtTheirTimes) {
  auto scene = Open(
      "mic 1: sine 1000 Hz 80 dB\n"
      "at 1 s: counter-jump 100\n"
      "at 1.5 s: wrap\n"
      "at 2 s: page-reads fail for 500 ms\n"
      "at 3 s: stop-answering\n"
      "at 3500 ms: answer\n"
      "at 4 s: overrun 2000\n"
      "at 5 s: unplug for 1 s\n");
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->Faults().size(), 9u);
  sim::VirtualModule& m = scene->Module();
  EXPECT_EQ(scene->ApplyDueFaults(), 0);  // nothing before Start
  SetControl(m, 0x0980, 0x0220);
  const int64_t startNs = clock_->NowNs();
  scene->Start(false);  // the test applies the faults itself
  // Moves the clock to ms after Start and lets the due faults happen.
  auto at = [&](int64_t ms) {
    clock_->Advance(startNs + ms * 1'000'000 - clock_->NowNs());
    return scene->ApplyDueFaults();
  };
  EXPECT_EQ(at(999), 0);
  Drain(m);
  const Frames before = Read(m, 64);  // the last millisecond before the jump
  EXPECT_EQ(scene->ApplyDueFaults(), 1);
  Frames f = Read(m, 64);
  EXPECT_EQ(f.headers[0] & 0x3FF, (before.headers.back() + 101) & 0x3FF);
  EXPECT_EQ(f.headers[1] & 0x3FF, (before.headers.back() + 102) & 0x3FF);
  EXPECT_EQ(at(1499), 0);
  Drain(m);
  EXPECT_EQ(at(1500), 1);
  f = Read(m, 128);  // the records up to 1.5 s, then the first one after it
  EXPECT_EQ(f.headers[63] & 0x0400, 0);
  EXPECT_EQ(f.headers[64] & 0x0400, 0x0400);
  EXPECT_EQ(f.headers[65] & 0x0400, 0);

  EXPECT_EQ(at(2000), 1);
  EXPECT_TRUE(Command(m, {0xC3, 0, 101}).empty());
  EXPECT_EQ(at(2500), 1);
  EXPECT_EQ(Command(m, {0xC3, 0, 101}).size(), 62u);
  EXPECT_EQ(at(3000), 1);
  uint8_t packet[62] = {0x58};
  EXPECT_EQ(m.BulkOut(m.Generation(), 0x02, packet, 62), UsbOutcome::kNoAnswer);
  EXPECT_EQ(at(3500), 1);
  EXPECT_EQ(Command(m, {0xC3, 0, 101}).size(), 62u);
  EXPECT_EQ(at(3999), 0);
  Drain(m);
  Command(m, {0x58, 0, 0xAB, 0x9B});  // takes the report of the overrun the test let happen
  EXPECT_EQ(at(4000), 1);
  const auto reply = Command(m, {0x58, 0, 0xAB, 0x9B});
  ASSERT_EQ(reply.size(), 62u);
  EXPECT_NE(reply[3] & 0x80, 0);  // overrun reported
  EXPECT_EQ(at(5000), 1);
  EXPECT_FALSE(m.Present());
  EXPECT_EQ(at(5999), 0);
  EXPECT_EQ(at(6000), 1);
  EXPECT_TRUE(m.Present());
  EXPECT_FALSE(m.FirmwareRunning());  // it comes back bare, as after a real replug
  EXPECT_EQ(scene->FaultsApplied(), 9);
}

TEST_F(SimSceneTest, TimelineThreadAppliesFaultsAsTheClockMoves) {
  auto scene = Open("at 2 s: unplug\nat 4 s: replug running\n");
  ASSERT_TRUE(scene);
  scene->Start();
  scene->Start();  // idempotent
  auto waitFor = [&](int applied) {
    for (int i = 0; i < 500 && scene->FaultsApplied() < applied; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return scene->FaultsApplied();
  };
  clock_->AdvanceMs(1999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(scene->FaultsApplied(), 0);
  EXPECT_TRUE(scene->Module().Present());
  clock_->AdvanceMs(1);
  EXPECT_EQ(waitFor(1), 1);
  EXPECT_FALSE(scene->Module().Present());
  clock_->AdvanceMs(2000);
  EXPECT_EQ(waitFor(2), 2);
  EXPECT_TRUE(scene->Module().FirmwareRunning());
  scene->Stop();
  scene->Stop();
}

TEST_F(SimSceneTest, StopEndsTheTimelineWithFaultsNotYetDue) {
  auto scene = Open("at 10 s: unplug\n");
  ASSERT_TRUE(scene);
  scene->Start();
  scene->Stop();
  clock_->AdvanceMs(20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(scene->Module().Present());
}

TEST(SimSceneErrorTest, BadScenesNameTheirLineAndReason) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"frobnicate 3", 1, "unknown setting \"frobnicate\""},
      {"# ok\n\nmic 1: pink 70", 3, "needs a unit"},
      {"mic 1: pink 70 V", 1, "V is no level for a microphone input"},
      {"line 2: sine 1000 Hz 94 dB", 1, "dB SPL is no level for a line input"},
      {"line 1: calibrator", 1, "needs its level"},
      {"mic 3: silence", 1, "mic takes 1, 2 or both"},
      {"mic 1 pink 70 dB", 1, "missing ':'"},
      {"mic 1: pink 70 dB\nmic both: silence", 2, "mic 1 is given twice (first on line 1)"},
      {"mic 1: sine 40000 Hz 70 dB", 1, "below 32000 Hz"},
      {"mic 1: sine 1 kHz 70 dB + hiss 3 dB", 1, "unknown source \"hiss\""},
      {"mic 1: sine 1 kHz 70 dB pink", 1, "unexpected \"pink\""},
      {"mic 1: wav", 1, "wav needs a file name"},
      {"mic 1: wav \"/nonexistent/x.wav\"", 1, "cannot read WAV file"},
      {"mic 1: wav \"x.wav", 1, "no closing"},
      {"input 0x0881 channel 1: silence", 1, "bits outside its mask 0x0994"},
      {"input 0x0880 channel 3: silence", 1, "the channel must lie between 1 and 2"},
      {"serial ABCDEFGHIJKLMNOP", 1, "1 to 14 characters"},
      {"versions 1 2 3", 1, "missing a version number"},
      {"versions 1 2 3 4 70000", 1, "between -32768 and 32767"},
      {"firmware sleeping", 1, "bare or running"},
      {"fifo 10004", 1, "multiple of 8"},
      {"fifo 0", 1, "between 1"},
      {"fifo 8", 1, "at least 8400 bytes"},
      {"fifo 8392", 1, "at least 8400 bytes, the fill level at which the service reads a block"},
      {"serial A\nserial B", 2, "serial is given twice (first on line 1)"},
      {"page 1 floats 1", 1, "between 2 and 255"},
      {"page 101 floats 1 2 3 4 5 6 7 8 9", 1, "at most 8 floats"},
      {"page 101 bytes 1 2 zz", 1, "\"zz\" is no byte"},
      {"sensitivity 50 mV", 1, "mV/Pa or V/Pa"},
      {"full-scale 0 V", 1, "above 0 V"},
      {"settle 2", 1, "needs a unit, s or ms"},
      {"at 5: unplug", 1, "needs a unit, s or ms"},
      {"at 5 s unplug", 1, "missing ':'"},
      {"at 5 s: explode", 1, "unknown fault \"explode\""},
      {"at 5 s: counter-jump", 1, "missing the counter jump"},
      {"at 5 s: unplug for ever", 1, "\"ever\" is no number"},
      {"at -1 s: wrap", 1, "must not be negative"},
      {"at 1 s: page-reads maybe", 1, "fail or ok"},
      {"at 1e300 s: wrap", 1, "at most 10000000 s"},
      {"reenumeration 2 min", 1, "s or ms"},
      {"reenumeration 61 s", 1, "at most 60 s"},
      {"mic 1: sine 1 kHz 1e999 dB", 1, "is no number"},
      {"mic 1: sine 1 kHz 400 dB", 1, "far beyond"},
      {"line 1: white 1e9 V", 1, "far beyond"},
      {"\x01\x02\xff", 1, "unknown setting"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto scene = sim::OpenSceneText(c.text, "bad.scene", error);
    EXPECT_FALSE(scene) << c.text;
    const std::string prefix = "bad.scene:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.text << " -> " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
  }
  std::string error;
  EXPECT_FALSE(sim::OpenScene("/nonexistent/file.scene", error));
  EXPECT_NE(error.find("/nonexistent/file.scene: cannot be read"), std::string::npos) << error;
}

// A WAV source longer than a source may hold is refused with its line,
// before anything of it is read. The file is sparse: its header claims
// 2^25 + 1 frames of 16-bit samples that take no room on the disk.
TEST(SimSceneErrorTest, AWavSourceBeyondTheStatedSizeIsRefused) {
  const std::string path = ::testing::TempDir() + "huge-" + std::to_string(getpid()) + ".wav";
  const uint32_t frames = (1u << 25) + 1;
  const uint32_t dataBytes = frames * 2;
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string header = "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(64000) +
                       le32(128000) + le16(2) + le16(16) + "data" + le32(dataBytes);
  {
    std::ofstream out(path, std::ios::binary);
    out << header;
  }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
  std::string error;
  auto scene = sim::OpenSceneText("\nline 1: wav \"" + path + "\"", "big.scene", error);
  std::remove(path.c_str());
  EXPECT_FALSE(scene);
  EXPECT_EQ(error.rfind("big.scene:2: ", 0), 0u) << error;
  EXPECT_NE(error.find("is too long for a scene source: 33554433 frames of 1 channel(s)"), std::string::npos)
      << error;
}

TEST(SimSceneFileTest, ShippedScenesOpenAndTheDefaultMatchesItsFile) {
  const std::string folder = RM61_SCENE_DIR;
  std::ifstream in(folder + "/default.scene");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), sim::kDefaultSceneText);
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  int opened = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 7 || name.substr(name.size() - 6) != ".scene") continue;
    std::ifstream file(folder + "/" + name);
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first.rfind("# ", 0), 0u) << name << " starts with a comment saying what it is for";
    std::string error;
    sim::VirtualModuleOptions base;
    base.pageFile = ::testing::TempDir() + "shipped-pages-" + std::to_string(getpid());
    auto scene = sim::OpenScene(folder + "/" + name, error, base,
                                std::make_shared<sim::ManualClock>());
    EXPECT_TRUE(scene) << error;
    if (scene) {
      EXPECT_FALSE(scene->Description().empty());
    }
    std::remove(base.pageFile.c_str());
    ++opened;
  }
  closedir(dir);
  EXPECT_GE(opened, 4);
}

TEST_F(SimSceneTest, DefaultSceneSettlesIntoItsDemoLevels) {
  std::string error;
  sim::VirtualModuleOptions base;
  base.firmwareRunning = true;
  auto scene = sim::OpenScene("", error, base, clock_);
  ASSERT_TRUE(scene) << error;
  EXPECT_NE(scene->Description().find("pink 70 dB"), std::string::npos) << scene->Description();
  sim::VirtualModule& m = scene->Module();
  SetControl(m, 0x0980, 0x0220);  // the service's start: microphone 1, line 2
  Frames f = Read(m, 640);
  EXPECT_LT(RmsDb(f.ch[0]), -80.0);  // still settling
  Read(m, 2 * 64000);
  f = Read(m, 64000);
  EXPECT_NEAR(RmsDb(f.ch[0]), 70.0 - 126.021, 0.5);
  EXPECT_NEAR(RmsDb(f.ch[1]), -6.021, 0.01);
  SetControl(m, 0x0880, 0x0220);
  Read(m, 64);
  f = Read(m, 64000);
  EXPECT_NEAR(RmsDb(f.ch[1]), 70.0 - 126.021, 0.5);
  double cross = 0, e0 = 0, e1 = 0;
  for (size_t i = 0; i < f.ch[0].size(); ++i) {
    cross += f.ch[0][i] * f.ch[1][i];
    e0 += f.ch[0][i] * f.ch[0][i];
    e1 += f.ch[1][i] * f.ch[1][i];
  }
  EXPECT_LT(std::fabs(cross) / std::sqrt(e0 * e1), 0.05);  // the two microphones hear independent noise
}

}  // namespace
