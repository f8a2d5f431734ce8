// The working file: the header byte for byte, the open rules, recovery of
// files that were never finalised, foreign and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "apps/capto/recorder.h"
#include "apps/capto/tests/capto_fixture.h"
#include "apps/capto/wav_header.h"
#include "measure/wavfile.h"

namespace capto {
namespace {

using testing::FakeJacket;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Little-endian: the lowest byte goes first, as WAV fields are stored.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
// Copies exactly four bytes, so "fmt " keeps its trailing space.
void PutText(std::vector<uint8_t>& v, size_t at, const char* t) { std::memcpy(&v[at], t, 4); }

// The header as the file layout describes it, written field by field.
std::vector<uint8_t> ExpectedHeader(int input, int channels, uint32_t dataBytes, uint32_t riffBytes) {
  // 1076 zero bytes. RIFF size at 4 and "WAVE" at 8. The "vorn" chunk sits at 12, with its size
  // 1024 at 16 and its payload from 20 to 1043. Payload bytes that are not set stay zero. "fmt "
  // sits at 1044, with its size 16 at 1048 and its fields from 1052 to 1067. "data" sits at 1068,
  // with its size at 1072. Samples start at 1076.
  std::vector<uint8_t> h(1076, 0);
  PutText(h, 0, "RIFF");
  Put32(h, 4, riffBytes);
  PutText(h, 8, "WAVE");
  PutText(h, 12, "vorn");
  Put32(h, 16, 1024);
  // Version word in the vorn payload. The foreign-file cases show that 0x0200 is refused.
  Put16(h, 20, 0x0100);
  // The input the file was recorded with. The cases show that 9 is refused.
  Put16(h, 22, static_cast<uint16_t>(input));
  PutText(h, 1044, "fmt ");
  Put32(h, 1048, 16);
  Put16(h, 1052, 1);
  Put16(h, 1054, static_cast<uint16_t>(channels));
  Put32(h, 1056, 64000);
  // Bytes per second. For stereo, 2 × 2 × 64000 = 256000, with a block align of 4.
  Put32(h, 1060, static_cast<uint32_t>(channels * 2 * 64000));
  Put16(h, 1064, static_cast<uint16_t>(channels * 2));
  Put16(h, 1066, 16);
  PutText(h, 1068, "data");
  Put32(h, 1072, dataBytes);
  return h;
}

// Reports 8 GiB free, so the budget never stops these tests. The recorder's threads run only where
// a test calls Start.
struct Engine {
  FakeJacket jacket;
  client::testing::RecordingPrompts prompts;
  CRecorder recorder{jacket, prompts, Options()};
  static RecorderOptions Options() {
    RecorderOptions o;
    o.freeSpace = [](const std::string&) { return uint64_t{1} << 33; };
    return o;
  }
  std::string LastMessage() {
    auto shown = prompts.Shown_();
    return shown.empty() ? "" : shown.back().text;
  }
};

TEST(WavHeader, NewFileIsTheHeaderAloneForEachInput) {
  TempDir dir;
  // Every input from 0 to 7 gets a header with both sizes zero. Only input 6 is stereo.
  // BuildHeader must match the bytes that were written.
  for (int input = 0; input < 8; ++input) {
    Engine e;
    e.recorder.SelectInput(input);
    const std::string path = dir.File("new.wav");
    ASSERT_TRUE(e.recorder.OpenWorkingFile(path, false));
    EXPECT_EQ(e.recorder.WritePosition(), 1076u);
    e.recorder.CloseWorkingFile();
    const int channels = input == 6 ? 2 : 1;
    EXPECT_EQ(ReadBytes(path), ExpectedHeader(input, channels, 0, 0)) << "input " << input;
    const Header built = BuildHeader(input);
    EXPECT_EQ(std::vector<uint8_t>(built.begin(), built.end()), ExpectedHeader(input, channels, 0, 0));
  }
}

TEST(WavHeader, CreatingReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.File("old.wav");
  // 5000 bytes of 0x55 are replaced by the bare header, not written over in place.
  WriteBytes(path, std::vector<uint8_t>(5000, 0x55));
  Engine e;
  ASSERT_TRUE(e.recorder.OpenWorkingFile(path, false));
  e.recorder.CloseWorkingFile();
  EXPECT_EQ(ReadBytes(path), ExpectedHeader(0, 1, 0, 0));
}

TEST(WavOpen, StereoFileSelectsTheStereoInputAndMonoStereoInputIsRefused) {
  TempDir dir;
  // Two channels recorded "with input 0": taken as input 6.
  auto stereo = ExpectedHeader(0, 2, 8, 1076 + 8 - 8);
  stereo.resize(1084, 7);
  const std::string path = dir.File("stereo.wav");
  WriteBytes(path, stereo);
  {
    Engine e;
    ASSERT_TRUE(e.recorder.OpenWorkingFile(path, true));
    EXPECT_EQ(e.recorder.Input(), 6);
    EXPECT_EQ(e.recorder.Channels(), 2);
    // Opening the stereo file also switches the jacket's input type.
    EXPECT_EQ(e.jacket.lastInputType, 2);
    EXPECT_EQ(e.LastMessage(),
              "The input used to record this file is not the currently selected input.  The current input has "
              "been changed to:\n\nRCA (Stereo)");
    // Recording would continue after the two existing stereo frames.
    EXPECT_EQ(e.recorder.WritePosition(), 1084u);
  }
  // One channel that claims input 6: refused, and the file is untouched.
  auto mono6 = ExpectedHeader(6, 1, 0, 0);
  const std::string bad = dir.File("mono6.wav");
  WriteBytes(bad, mono6);
  Engine e;
  EXPECT_FALSE(e.recorder.OpenWorkingFile(bad, true));
  EXPECT_FALSE(e.recorder.HasWorkingFile());
  EXPECT_EQ(e.LastMessage(), "Could not open the file because it is not a compatible WAV file.");
  EXPECT_EQ(ReadBytes(bad), mono6);
}

TEST(WavOpen, ForeignOrDamagedFilesAreRefusedAndLeftUntouched) {
  TempDir dir;
  const std::string path = dir.File("foreign.wav");
  // A plain 44-byte WAV header of another program.
  {
    // A plain WAV of 2000 frames with no vorn chunk. The case with a null spoil uses it as
    // written.
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 64000, 1, measure::WavFormat::Pcm16));
    std::vector<float> samples(2000, 0.25f);
    writer.WriteFrames(samples.data(), 2000);
    writer.Close();
  }
  const auto good = ExpectedHeader(0, 1, 0, 0);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // Each case spoils one field of a valid header. Every case must be refused with the same message
  // and the file left byte for byte.
  const Case cases[] = {
      {"no vorn chunk", nullptr},
      {"RIFF", [](auto& h) { h[0] = 'X'; }},
      {"WAVE", [](auto& h) { h[8] = 'X'; }},
      {"vorn", [](auto& h) { h[12] = 'X'; }},
      {"version", [](auto& h) { Put16(h, 20, 0x0200); }},
      {"fmt", [](auto& h) { h[1044] = 'X'; }},
      {"format", [](auto& h) { Put16(h, 1052, 3); }},
      {"three channels", [](auto& h) { Put16(h, 1054, 3); }},
      {"rate", [](auto& h) { Put32(h, 1056, 48000); }},
      {"bits", [](auto& h) { Put16(h, 1066, 24); }},
      {"data", [](auto& h) { h[1068] = 'X'; }},
      {"input 9", [](auto& h) { Put16(h, 22, 9); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    if (c.spoil) {
      bytes = good;
      c.spoil(bytes);
      WriteBytes(path, bytes);
    } else {
      bytes = ReadBytes(path);
    }
    Engine e;
    EXPECT_FALSE(e.recorder.OpenWorkingFile(path, true)) << c.name;
    EXPECT_EQ(e.LastMessage(), "Could not open the file because it is not a compatible WAV file.") << c.name;
    EXPECT_EQ(ReadBytes(path), bytes) << c.name;
  }
  Engine e;
  EXPECT_FALSE(e.recorder.OpenWorkingFile(dir.File("missing.wav"), true));
  // The reason comes from the system's error text, after two CR-LF pairs.
  EXPECT_EQ(e.LastMessage(), "Could not open the file for the following reason:\r\n\r\nNo such file or directory");
}

// A finalised mono file with 10 frames, cut at every byte: short headers are
// refused untouched; from 1076 bytes on, the file opens with every whole
// frame that remains and its header says so.
TEST(WavOpen, CutAtEveryByte) {
  TempDir dir;
  // 20 sample bytes, which are 10 mono frames, with a finalised header.
  std::vector<uint8_t> full = ExpectedHeader(0, 1, 20, 1076 + 20 - 8);
  for (int i = 0; i < 20; ++i) full.push_back(static_cast<uint8_t>(i + 1));
  const std::string path = dir.File("cut.wav");
  Engine e;
  for (size_t length = 0; length <= full.size(); ++length) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    WriteBytes(path, cut);
    // One recorder opens each length in turn. Every successful open is closed before the next.
    const bool opened = e.recorder.OpenWorkingFile(path, true);
    if (length < 1076) {
      EXPECT_FALSE(opened) << length;
      EXPECT_EQ(ReadBytes(path), cut) << length;
      continue;
    }
    ASSERT_TRUE(opened) << length;
    // An odd byte is dropped. For example, length 1081 leaves 5 sample bytes, kept as 4 (2
    // frames), and the file is cut to 1080.
    const uint32_t data = static_cast<uint32_t>((length - 1076) / 2 * 2);
    EXPECT_EQ(e.recorder.WritePosition(), 1076u + data) << length;
    e.recorder.CloseWorkingFile();
    // On close, both size fields are rewritten to match the bytes kept.
    auto expected = ExpectedHeader(0, 1, data, 1076 + data - 8);
    expected.insert(expected.end(), full.begin() + 1076, full.begin() + 1076 + data);
    EXPECT_EQ(ReadBytes(path), expected) << length;
  }
}

TEST(WavOpen, UnfinalisedRecordingIsRecoveredToItsLastWholeFrame) {
  TempDir dir;
  // Stereo, sizes 0 (the recording never stopped), 4001 bytes of samples.
  std::vector<uint8_t> bytes = ExpectedHeader(6, 2, 0, 0);
  // 4001 bytes at 4 per stereo frame are 1000 whole frames and one stray byte. Recovery keeps 4000
  // bytes, and the RIFF size becomes 1076 + 4000 − 8.
  for (int i = 0; i < 4001; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  const std::string path = dir.File("lost.wav");
  WriteBytes(path, bytes);
  Engine e;
  e.recorder.SelectInput(6);
  ASSERT_TRUE(e.recorder.OpenWorkingFile(path, true));
  EXPECT_EQ(e.recorder.Frames(), 1000u);
  e.recorder.CloseWorkingFile();
  const auto after = ReadBytes(path);
  ASSERT_EQ(after.size(), 1076u + 4000u);
  EXPECT_EQ(ReadU32(&after[1072]), 4000u);
  EXPECT_EQ(ReadU32(&after[4]), 1076u + 4000u - 8u);
  // Recovery fills in the sizes and leaves the sample bytes as they were.
  EXPECT_TRUE(std::equal(after.begin() + 1076, after.end(), bytes.begin() + 1076));
  measure::WavReader reader;
  ASSERT_TRUE(reader.Open(path)) << reader.Error();
  EXPECT_EQ(reader.Info().frames, 1000);
  EXPECT_EQ(reader.Info().channels, 2);
}

TEST(WavOpen, ChunksAfterTheDataAreKeptAndNotRecordedOver) {
  TempDir dir;
  std::vector<uint8_t> bytes = ExpectedHeader(0, 1, 8, 0);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(i));
  // A 12-byte LIST chunk: its id, a size of 4, then "INFO". The RIFF size is then updated to 1076
  // + 8 + 12 − 8 so that it covers the chunk.
  const uint8_t chunk[] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  bytes.insert(bytes.end(), std::begin(chunk), std::end(chunk));
  Put32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
  const std::string path = dir.File("list.wav");
  WriteBytes(path, bytes);
  Engine e;
  ASSERT_TRUE(e.recorder.Start());
  ASSERT_TRUE(e.recorder.OpenWorkingFile(path, true));
  // The data size of 8 counts 4 mono frames. The LIST bytes are not counted as samples.
  EXPECT_EQ(e.recorder.Frames(), 4u);
  e.recorder.StartRecording(true);
  // Appending would write over the LIST chunk, so recording is refused with a message.
  EXPECT_FALSE(e.recorder.IsRecording());
  EXPECT_EQ(e.LastMessage(),
            "This file holds other data after its recording and cannot be recorded into.  Create a new file "
            "to record.");
  e.recorder.Shutdown();
  // Even after opening, a refused recording and Shutdown, the file is unchanged.
  EXPECT_EQ(ReadBytes(path), bytes);
}

}  // namespace
}  // namespace capto
