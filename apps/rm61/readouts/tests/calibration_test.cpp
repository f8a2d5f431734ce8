// Calibration arithmetic, the calibration pages and the WAV input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "apps/rm61/block_sources.h"
#include "apps/rm61/readouts/calibration.h"

namespace apps::rm61 {
namespace {

// Nine distinct per-type constants; the session tests read type t's constant at index t - 1, so
// type 3 starts at 63 and type 8 at 68.
const std::array<float, 9> kConstants{61.f, 62.f, 63.f, 64.f, 65.f, 66.f, 67.f, 68.f, 69.f};

TEST(InputTypes, CaptionsRoutingAndCalibratorLevels) {
  struct Case {
    int type;
    const char* caption;
    int32_t routing;
    int channel;
    double calibrator;
  };
  // The microphone types 1 to 6 expect a 94 dB calibrator and the RCA types 120 dB. Type 0 expects
  // stream channel 0 and a calibrator of 0. Among types 1 to 6 only type 5 has a routing word
  // other than 0x0880.
  const Case cases[] = {
      {1, "RM61M", 0x0880, 1, 94.0},           {2, "RM61M 2nd", 0x0880, 1, 94.0},
      {3, "RM 2P", 0x0880, 1, 94.0},           {4, "RM 2P / 3P (28V)", 0x0880, 1, 94.0},
      {5, "RM 3P (200V)", 0x0884, 1, 94.0},    {6, "Mic Dynamic", 0x0880, 1, 94.0},
      {7, "RCA(Channel 1)", 0x0990, 2, 120.0}, {8, "RCA (Channel 2)", 0x0990, 1, 120.0},
      {9, "RCA (Dual Channel)", 0x0990, 2, 120.0}, {0, "Wave File", 0x0990, 0, 0.0},
  };
  // Each type is checked against all four lookups, so a table shifted by one entry fails on the
  // caption as well as the numbers.
  for (const Case& c : cases) {
    EXPECT_STREQ(InputType(c.type).caption, c.caption);
    EXPECT_EQ(InputType(c.type).routing, c.routing);
    EXPECT_EQ(InputType(c.type).streamChannel, c.channel);
    EXPECT_EQ(DefaultCalibratorDb(c.type), c.calibrator);
  }
}

// Type 3 is chosen, so every call acts on index 2. Calibrate(94.0, 90.5) adds the 3.5 dB by which
// the reading falls short of the calibrator: 63 + 3.5 = 66.5.
TEST(CalibrationSession, CalibrateManualSetAndClearActOnTheChosenType) {
  CalibrationSession s(kConstants, 3);
  s.Calibrate(94.0, 90.5);
  EXPECT_FLOAT_EQ(s.ConstantDb(), 63.0F + 3.5F);
  EXPECT_TRUE(s.ChosenConstantChanged());
  s.ManualSet(70.2);
  EXPECT_FLOAT_EQ(s.Constants()[2], 70.2F);
  // Clear zeroes only the chosen constant; the loop below checks that the other eight keep their
  // starting values.
  s.Clear();
  EXPECT_FLOAT_EQ(s.ConstantDb(), 0.0F);
  for (int i = 0; i < 9; ++i) {
    if (i != 2) {
      EXPECT_FLOAT_EQ(s.Constants()[i], kConstants[i]);
    }
  }
  // No signal at all is nothing to calibrate against.
  s.ManualSet(63.0);
  // A reading of -99 dB counts as no signal, so the constant stays at 63.
  s.Calibrate(94.0, -99.0);
  EXPECT_FLOAT_EQ(s.ConstantDb(), 63.0F);
  // The test expects no change to be reported once the constant is back at 63, even after the
  // edits above.
  EXPECT_FALSE(s.ChosenConstantChanged());
}

// Three types are edited: type 1 by calibration to 62, type 8 by calibration to 68 + 10 = 78, and
// type 4 by hand to 1. Restore must undo all three and return to type 1, the type given at
// construction.
TEST(CalibrationSession, CancelRestoresEveryConstantAndTheType) {
  CalibrationSession s(kConstants, 1);
  s.Calibrate(94.0, 93.0);
  s.SetType(8);
  s.Calibrate(120.0, 110.0);
  s.SetType(4);
  s.ManualSet(1.0);
  s.Restore();
  EXPECT_EQ(s.Type(), 1);
  EXPECT_EQ(s.Constants(), kConstants);
}

// Only the type passed to the constructor counts, so editing type 2 and switching back reports no
// change.
TEST(CalibrationSession, TheWarningAsksOnlyWhenTheChosenTypeChanged) {
  CalibrationSession s(kConstants, 1);
  s.SetType(2);
  s.ManualSet(1.0);
  s.SetType(1);  // type 2 changed, the chosen type 1 did not
  EXPECT_FALSE(s.ChosenConstantChanged());
  // Type 0 has no entry among the nine constants, and the test expects its constant to read 0 dB.
  s.SetType(0);
  EXPECT_FALSE(s.ChosenConstantChanged());
  EXPECT_FLOAT_EQ(s.ConstantDb(), 0.0F);
}

// Assembles a little-endian float byte by byte, so the check does not depend on host byte order.
float FloatAt(const uint8_t* p) {
  float f = 0;
  // p[3] is widened to uint32_t before the 24-bit shift, because a byte of 128 or more promoted to
  // int and shifted that far would overflow int.
  const uint32_t bits = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Module memory of 32-byte pages held in a map; the two flags make every read or every write fail.
class FakePages : public PageAccess {
 public:
  // A page that was never written reads as 32 zero bytes, because map::operator[]
  // value-initialises the new array.
  std::map<int, std::array<uint8_t, 32>> pages;
  bool readable = true;
  bool writable = true;
  bool GetPage(int32_t page, uint8_t bytes[32]) override {
    if (!readable) return false;
    std::memcpy(bytes, pages[page].data(), 32);
    return true;
  }
  bool SetPage(int32_t page, const uint8_t bytes[32]) override {
    if (!writable) return false;
    std::memcpy(pages[page].data(), bytes, 32);
    return true;
  }
};

TEST(CalibrationPages, Page101HoldsEightConstantsPage102KeepsItsRest) {
  FakePages module;
  // Page 102 is filled with 0xA0 + i so that any byte the writer touches beyond the ninth constant
  // shows up.
  for (int i = 0; i < 32; ++i) module.pages[102][i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_TRUE(WriteCalibrationPages(module, kConstants));
  // Constants 0 to 7 sit in page 101 as consecutive 4-byte little-endian floats and fill all 32
  // bytes.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(FloatAt(module.pages[101].data() + 4 * i), kConstants[i]);
  // The ninth constant, 69, goes in the first four bytes of page 102. Bytes 4 to 31 must keep
  // their pattern, so page 102 is read and merged rather than overwritten.
  EXPECT_FLOAT_EQ(FloatAt(module.pages[102].data()), 69.0F);
  for (int i = 4; i < 32; ++i) EXPECT_EQ(module.pages[102][i], 0xA0 + i);

  // Page 102 unreadable: it is left as it was, not overwritten with zeros.
  FakePages half;
  // Here reads fail but writes work: the call reports failure and page 102 keeps its 0x55 fill.
  half.readable = false;
  half.pages[102].fill(0x55);
  EXPECT_FALSE(WriteCalibrationPages(half, kConstants));
  EXPECT_EQ(half.pages[102][0], 0x55);
  FakePages absent;
  absent.readable = absent.writable = false;
  EXPECT_FALSE(WriteCalibrationPages(absent, kConstants));
}

// ---- WAV input ------------------------------------------------------------

struct Chunk {
  std::string id;
  std::vector<uint8_t> body;
};

// Little-endian 16-bit writer; only the low 16 bits of x are kept.
void Put16(std::vector<uint8_t>& v, int x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Writes x least significant byte first, the order RIFF uses for all its integers.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Builds the 16-byte fmt body: format tag, channels, rate, byte rate, block align and bits per
// sample. Fmt(2, 64000, 16) gives a byte rate of 256000 and a block align of 4. The format
// argument lets a case pass 3 while every other field stays valid.
std::vector<uint8_t> Fmt(int channels, uint32_t rate, int bits, int format = 1) {
  std::vector<uint8_t> f;
  Put16(f, format);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * channels * bits / 8);
  Put16(f, channels * bits / 8);
  Put16(f, bits);
  return f;
}

// Sample k of channel c: a ramp that any misplaced byte would break.
int16_t SampleValue(int64_t k, int c) { return static_cast<int16_t>((k * 7 + c * 1000) % 30000); }

// Frames are interleaved with channel 0 first and two bytes per sample, so Data(2, 4096) is 16384
// bytes.
std::vector<uint8_t> Data(int channels, int frames) {
  std::vector<uint8_t> d;
  for (int k = 0; k < frames; ++k)
    for (int c = 0; c < channels; ++c) Put16(d, SampleValue(k, c));
  return d;
}

// Each chunk is its four-character id, a 32-bit body size and the body. An odd-sized body gets one
// zero pad byte that the size does not count. The outer RIFF size covers the type word and all
// chunks with their pads. For example, the 17-byte LIST body below takes 18 bytes.
std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks, const char* type = "WAVE") {
  std::vector<uint8_t> body(type, type + 4);
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    Put32(body, static_cast<uint32_t>(c.body.size()));
    body.insert(body.end(), c.body.begin(), c.body.end());
    if (c.body.size() & 1) body.push_back(0);
  }
  std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

class WavInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id so that test processes running at the same time do
    // not share files; TearDown deletes the directory with everything written into it.
    dir_ = std::filesystem::temp_directory_path() / ("rm61_wavin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(WavInput, ChecksAndTheirMessages) {
  // A LIST chunk of type INFO holding one 5-byte ISFT entry, 17 bytes in all. Riff pads it, so the
  // reader must skip an odd-sized chunk before reaching the data.
  const std::vector<uint8_t> list{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 'v', 'o', 'r', 'n', 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;  // "" accepted
    int channels;
    int64_t frames;
  };
  // Accepted files need 64000 Hz, 16-bit samples with format tag 1; 4096 frames pass and 3000 do
  // not. Chunks ahead of fmt, or between fmt and data, are skipped. A RIFF of another type, or one
  // without fmt, is not a WAV file, and a missing data chunk counts as too few samples. Bytes
  // without a RIFF header, an empty file and a missing path all give the open message.
  const Case cases[] = {
      {"mono.wav", Riff({{"fmt ", Fmt(1, 64000, 16)}, {"data", Data(1, 5000)}}), "", 1, 5000},
      {"stereo.wav", Riff({{"fmt ", Fmt(2, 64000, 16)}, {"data", Data(2, 4096)}}), "", 2, 4096},
      {"list.wav", Riff({{"fmt ", Fmt(2, 64000, 16)}, {"LIST", list}, {"data", Data(2, 4500)}}), "", 2, 4500},
      {"front.wav", Riff({{"JUNK", {1, 2, 3}}, {"fmt ", Fmt(1, 64000, 16)}, {"data", Data(1, 4096)}}), "", 1, 4096},
      {"short3000.wav", Riff({{"fmt ", Fmt(2, 64000, 16)}, {"data", Data(2, 3000)}}),
       "Insufficient samples in WAV file", 0, 0},
      {"rate.wav", Riff({{"fmt ", Fmt(1, 48000, 16)}, {"data", Data(1, 5000)}}), "WAV file sample rate is not 64,000",
       0, 0},
      {"bits.wav", Riff({{"fmt ", Fmt(1, 64000, 24)}, {"data", Data(1, 5000)}}), "WAV file samples are not 16 bit",
       0, 0},
      {"float.wav", Riff({{"fmt ", Fmt(1, 64000, 16, 3)}, {"data", Data(1, 5000)}}),
       "WAV file samples are not 16 bit", 0, 0},
      {"avi.wav", Riff({{"fmt ", Fmt(1, 64000, 16)}}, "AVI "), "Not a WAV file", 0, 0},
      {"nofmt.wav", Riff({{"data", Data(1, 5000)}}), "Not a WAV file", 0, 0},
      {"nodata.wav", Riff({{"fmt ", Fmt(1, 64000, 16)}, {"LIST", list}}), "Insufficient samples in WAV file", 0, 0},
      {"text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "Cannot open WAV file", 0, 0},
      {"empty.wav", {}, "Cannot open WAV file", 0, 0},
  };
  for (const Case& c : cases) {
    WavInputInfo info;
    std::string error;
    const bool ok = CheckWavInput(Write(c.name, c.bytes), info, error);
    // A case expects success exactly when its error text is empty; on a mismatch the file name and
    // message are printed.
    EXPECT_EQ(ok, *c.error == '\0') << c.name << ": " << error;
    if (ok) {
      EXPECT_EQ(info.channels, c.channels) << c.name;
      EXPECT_EQ(info.frames, c.frames) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  WavInputInfo info;
  std::string error;
  EXPECT_FALSE(CheckWavInput((dir_ / "missing.wav").string(), info, error));
  EXPECT_EQ(error, "Cannot open WAV file");
}

TEST_F(WavInput, DataChunkCutShortCountsWhatIsThere) {
  std::vector<uint8_t> bytes = Riff({{"fmt ", Fmt(1, 64000, 16)}, {"data", Data(1, 8000)}});
  // Drops 3000 mono frames of 2 bytes each, while the data chunk header still claims 8000 frames
  // (16000 bytes).
  bytes.resize(bytes.size() - 2 * 3000);  // 5000 frames left, header says 8000
  WavInputInfo info;
  std::string error;
  ASSERT_TRUE(CheckWavInput(Write("cut.wav", bytes), info, error)) << error;
  // The frame count comes from the bytes actually present, not from the header.
  EXPECT_EQ(info.frames, 5000);
  // 44 = 12 for RIFF, size and type, + 8 + 16 for the fmt chunk, + 8 for the data chunk header.
  EXPECT_EQ(info.dataStart, 44);
}

// Time moves only when SleepMs is called, so pacing the playback costs no real time.
class FakeClock : public Clock {
 public:
  int64_t NowMs() override { return now; }
  void SleepMs(int ms) override { now += ms; }
  int64_t now = 0;
};

TEST_F(WavInput, AFileWithAListChunkPlaysItsSamplesOnly) {
  // 300 is even, so no pad byte follows the LIST body.
  std::vector<uint8_t> list(300, 0x7F);  // would be loud rubbish if played
  const std::string path =
      Write("list.wav", Riff({{"fmt ", Fmt(2, 64000, 16)}, {"LIST", list}, {"data", Data(2, 4096)}}));
  FakeClock clock;
  WavFileSource source(clock);
  WavInputInfo info;
  std::string error;
  ASSERT_TRUE(OpenWavInput(path, source, info, error)) << error;
  // 12 for the RIFF header + 24 for fmt + 308 for LIST + 8 for the data header = 352 bytes before
  // the first sample.
  EXPECT_EQ(info.dataStart, 12 + 8 + 16 + 8 + 300 + 8);
  std::vector<float> ch1(kBlockFrames);
  std::vector<float> ch2(kBlockFrames);
  uint16_t status = 0;
  ASSERT_TRUE(source.ReadBlock(ch1.data(), ch2.data(), status));
  ASSERT_TRUE(source.ReadBlock(ch1.data(), ch2.data(), status));  // wraps past the end at 4096
  for (int i = 0; i < kBlockFrames; ++i) {
    // The second block's frame index wraps modulo the file's 4096 frames, so playback loops back
    // to frame 0.
    const int64_t k = (kBlockFrames + i) % 4096;
    // Samples are scaled by 1/32767, so a stored 7 reads as 7/32767.
    ASSERT_FLOAT_EQ(ch1[i], SampleValue(k, 0) / 32767.0F) << i;
    ASSERT_FLOAT_EQ(ch2[i], SampleValue(k, 1) / 32767.0F) << i;
  }
  // A refused file leaves the message and no source.
  WavFileSource other(clock);
  EXPECT_FALSE(OpenWavInput(Write("short.wav", Riff({{"fmt ", Fmt(2, 64000, 16)}, {"data", Data(2, 3000)}})), other,
                            info, error));
  EXPECT_EQ(error, "Insufficient samples in WAV file");
}

}  // namespace
}  // namespace apps::rm61
