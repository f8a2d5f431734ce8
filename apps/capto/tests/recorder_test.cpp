// The recording engine on a jacket that hands it a known signal: sizes and
// samples of mono and stereo recordings, erase, save as, input changes, the
// budget, stopping with the module away, a full disk and a killed process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "apps/capto/recorder.h"
#include "apps/capto/tests/capto_fixture.h"
#include "apps/capto/wav_header.h"
#include "measure/wavfile.h"

namespace capto {
namespace {

using testing::FakeJacket;
using testing::ReadBytes;
using testing::SignalA;
using testing::SignalB;
using testing::TempDir;
using testing::WaitFor;

struct Engine {
  explicit Engine(uint64_t freeBytes = uint64_t{1} << 33) {
    RecorderOptions o;
    o.freeSpace = [freeBytes](const std::string&) { return freeBytes; };
    o.stopGraceMs = 50;
    recorder = std::make_unique<CRecorder>(jacket, prompts, o);
    EXPECT_TRUE(recorder->Start());
  }
  // Feeds blocks and waits until the recorder has taken all of them.
  void Record(int blocks) {
    const int64_t target = jacket.FramesRead() + int64_t{blocks} * kBlockFrames;
    jacket.Feed(blocks);
    ASSERT_TRUE(WaitFor([&] { return jacket.FramesRead() == target; }));
    // The writer catches up before more comes, however slow the disk is
    // here: these tests are not about the pool running out.
    ASSERT_TRUE(WaitFor([&] { return recorder->QueuedBytes() == 0; }));
  }
  std::string LastMessage() {
    auto shown = prompts.Shown_();
    return shown.empty() ? "" : shown.back().text;
  }
  FakeJacket jacket;
  client::testing::RecordingPrompts prompts;
  std::unique_ptr<CRecorder> recorder;
};

// The samples a recording of frames [first, first + count) holds.
std::vector<uint8_t> Expected(int channels, int64_t first, int64_t count) {
  std::vector<uint8_t> out;
  for (int64_t n = first; n < first + count; ++n) {
    for (int c = 0; c < channels; ++c) {
      const uint16_t v = static_cast<uint16_t>(c == 0 ? SignalA(n) : SignalB(n));
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return out;
}

TEST(Recorder, ThirtyTwoBlocksMonoAndStereo) {
  for (int input : {0, 6}) {
    TempDir dir;
    const std::string path = dir.File("take.wav");
    Engine e;
    e.recorder->SelectInput(input);
    ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
    e.recorder->StartRecording(true);
    e.Record(32);
    ASSERT_TRUE(WaitFor([&] { return e.recorder->Frames() == 65536u; }));
    e.recorder->StopRecording(true);
    const int channels = input == 6 ? 2 : 1;
    const uint32_t data = 65536u * 2 * channels;
    EXPECT_EQ(e.recorder->WritePosition(), 1076u + data);
    const auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 1076u + data) << input;
    EXPECT_EQ(ReadU32(&bytes[1072]), data);
    EXPECT_EQ(ReadU32(&bytes[4]), 1076u + data - 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1076, bytes.end()), Expected(channels, 0, 65536));
    // A second take appends to the first.
    e.recorder->StartRecording(true);
    e.Record(2);
    e.recorder->StopRecording(true);
    EXPECT_EQ(ReadBytes(path).size(), 1076u + data + 2 * 4096u * channels);
    EXPECT_TRUE(e.prompts.Shown_().empty());
  }
}

TEST(Recorder, MeteringAndClipFlags) {
  TempDir dir;
  Engine e;
  e.jacket.a = [](int64_t) { return int16_t{32767}; };
  e.jacket.b = [](int64_t) { return int16_t{0}; };
  ASSERT_TRUE(e.recorder->OpenWorkingFile(dir.File("m.wav"), false));
  e.recorder->StartRecording(true);
  e.Record(1);
  ASSERT_TRUE(WaitFor([&] { return e.recorder->Frames() == 2048u; }));
  EXPECT_EQ(e.recorder->StickyClip(), 2u);  // mono: channel B's silence does not count
  EXPECT_NEAR(e.recorder->GetMeter().levelDbA, 0.0, 1e-9);
  int under = 0, over = 0;
  e.recorder->TakeIndicators(under, over);
  EXPECT_EQ(over, 1);
  EXPECT_EQ(under, 0);
  EXPECT_EQ(e.recorder->PeakA(), 32767);
  e.recorder->StopRecording(true);
  EXPECT_EQ(e.recorder->StickyClip(), 0u);
}

TEST(Recorder, EraseAsksAndEmptiesTheFile) {
  TempDir dir;
  const std::string path = dir.File("e.wav");
  Engine e;
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
  e.recorder->StartRecording(true);
  e.Record(3);
  e.recorder->StopRecording(true);
  const auto recorded = ReadBytes(path);
  ASSERT_EQ(recorded.size(), 1076u + 3 * 4096u);
  e.prompts.Answer(false);
  EXPECT_FALSE(e.recorder->EraseRecording());
  EXPECT_EQ(ReadBytes(path), recorded);
  EXPECT_EQ(e.LastMessage(), "Are you sure you want to erase the current recording?");
  EXPECT_TRUE(e.recorder->EraseRecording());
  const Header empty = BuildHeader(0);
  EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>(empty.begin(), empty.end()));
  EXPECT_EQ(e.recorder->WritePosition(), 1076u);
}

TEST(Recorder, SaveAsCopiesAndWorksOnTheCopy) {
  TempDir dir;
  const std::string path = dir.File("a.wav"), copy = dir.File("b.wav");
  Engine e;
  e.recorder->CloseWorkingFile();
  EXPECT_FALSE(e.recorder->SaveWorkingFileAs(copy));
  EXPECT_EQ(e.LastMessage(), "File not open.");
  e.recorder->SelectInput(6);
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
  e.recorder->StartRecording(true);
  e.Record(5);  // 20 kB: the copy takes two 16 kB pieces
  e.recorder->StopRecording(true);
  ASSERT_TRUE(e.recorder->SaveWorkingFileAs(copy));
  EXPECT_EQ(e.recorder->WorkingPath(), copy);
  EXPECT_EQ(ReadBytes(copy), ReadBytes(path));
  EXPECT_FALSE(std::ifstream(copy + ".part").good());
  // Recording goes on in the copy; the original stays as it was.
  const auto original = ReadBytes(path);
  e.recorder->StartRecording(true);
  e.Record(1);
  e.recorder->StopRecording(true);
  EXPECT_EQ(ReadBytes(copy).size(), original.size() + 8192u);
  EXPECT_EQ(ReadBytes(path), original);
  // A folder that does not exist: the message names the reason.
  EXPECT_FALSE(e.recorder->SaveWorkingFileAs(dir.File("no/such.wav")));
  EXPECT_EQ(e.LastMessage(),
            "Could not save the file due to the following reason:\r\n\r\nNo such file or directory");
  EXPECT_EQ(e.recorder->WorkingPath(), copy);
}

TEST(Recorder, InputChangesFollowTheChannelRules) {
  TempDir dir;
  const std::string path = dir.File("i.wav");
  Engine e;
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
  // An empty file takes two channels without a question.
  EXPECT_FALSE(e.recorder->NeedsChannelQuestion(6));
  EXPECT_EQ(e.recorder->ChangeInput(6), CRecorder::InputChange::Changed);
  const Header stereo = BuildHeader(6);
  EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>(stereo.begin(), stereo.end()));
  e.recorder->StartRecording(true);
  e.Record(1);
  e.recorder->StopRecording(true);
  // Same channel count: the header names the new input.
  EXPECT_FALSE(e.recorder->NeedsChannelQuestion(6));
  // Another channel count on a file with samples: Cancel keeps all, No
  // closes the file, Yes closes it and wants a new one.
  EXPECT_TRUE(e.recorder->NeedsChannelQuestion(7));
  EXPECT_EQ(e.recorder->ChangeInput(7, CRecorder::Answer::Cancel), CRecorder::InputChange::Abandoned);
  EXPECT_EQ(e.recorder->Input(), 6);
  EXPECT_TRUE(e.recorder->HasWorkingFile());
  EXPECT_EQ(e.recorder->ChangeInput(7, CRecorder::Answer::No), CRecorder::InputChange::Changed);
  EXPECT_FALSE(e.recorder->HasWorkingFile());
  EXPECT_EQ(e.recorder->Input(), 7);
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, true));  // back to input 6
  EXPECT_EQ(e.recorder->Input(), 6);
  EXPECT_EQ(e.recorder->ChangeInput(0, CRecorder::Answer::Yes), CRecorder::InputChange::NewFileWanted);
  EXPECT_FALSE(e.recorder->HasWorkingFile());
  EXPECT_EQ(ReadBytes(path).size(), 1076u + 8192u);
}

TEST(Recorder, BudgetStopsTheRecordingAndSaysSo) {
  TempDir dir;
  const std::string path = dir.File("b.wav");
  Engine e(100000);  // 90 % = 90000, less the header: room for 21 mono blocks
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
  EXPECT_EQ(e.recorder->Budget(), 90000u - 1076u);
  e.recorder->StartRecording(true);
  e.Record(25);
  ASSERT_TRUE(WaitFor([&] { return !e.recorder->IsRecording() && !e.recorder->IsWriting(); }));
  EXPECT_TRUE(e.recorder->StoppedByItself());
  // The writer says so after it has finished the file.
  ASSERT_TRUE(WaitFor([&] { return !e.LastMessage().empty(); }));
  EXPECT_EQ(e.LastMessage(),
            "The recording has stopped: the file has reached the space available to it on the disk.");
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 1076u + 21 * 4096u);
  EXPECT_EQ(ReadU32(&bytes[1072]), 21 * 4096u);
}

TEST(Recorder, WaitingStopWithTheModuleAwayFinalises) {
  TempDir dir;
  const std::string path = dir.File("away.wav");
  Engine e;
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
  e.recorder->StartRecording(true);
  e.Record(4);
  e.jacket.present = false;  // no further block arrives
  e.recorder->StopRecording(true);
  EXPECT_FALSE(e.recorder->IsRecording());
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 1076u + 4 * 4096u);
  EXPECT_EQ(ReadU32(&bytes[1072]), 4 * 4096u);
  e.recorder->CloseWorkingFile();  // returns at once

  // A stop that does not wait completes by itself once the grace time has
  // passed without a block: the file is finalised while the module is
  // still away, and nothing fed before the stop is lost.
  const std::string second = dir.File("away2.wav");
  ASSERT_TRUE(e.recorder->OpenWorkingFile(second, false));
  e.jacket.present = true;
  e.recorder->StartRecording(true);
  e.Record(3);
  e.jacket.present = false;
  e.recorder->StopRecording(false);
  ASSERT_TRUE(WaitFor([&] { return !e.recorder->IsRecording() && !e.recorder->IsWriting(); }));
  const auto written = ReadBytes(second);
  ASSERT_EQ(written.size(), 1076u + 3 * 4096u);
  EXPECT_EQ(ReadU32(&written[1072]), 3 * 4096u);
  EXPECT_EQ(ReadU32(&written[4]), 1068u + 3 * 4096u);
}

// Runs body in a child process and returns its exit status (or -signal).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A file that may not grow beyond its limit stands for a full disk.
TEST(RecorderCrash, FullDiskStopsKeepsWhatWasWrittenAndReports) {
  TempDir dir;
  const std::string path = dir.File("full.wav");
  const uint64_t limit = 1076 + 3 * 1048576 + 1000;
  const int status = InChild([&] {
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::signal(SIGXFSZ, SIG_IGN);
    Engine e;
    if (!e.recorder->OpenWorkingFile(path, false)) return 10;
    e.recorder->StartRecording(true);
    for (int i = 0; i < 40 && e.recorder->IsRecording(); ++i) e.Record(32);  // 5 MB
    e.recorder->StopRecording(true);
    if (!e.recorder->WriteFailed()) return 11;
    if (e.LastMessage().rfind("The recording has stopped because it could not be written to the disk:", 0) != 0)
      return 12;
    return 0;
  });
  ASSERT_EQ(status, 0);
  const auto bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), 1076u + 3 * 1048576u);
  ASSERT_LE(bytes.size(), limit);
  EXPECT_EQ(bytes.size() % 2, 1076u % 2);
  EXPECT_EQ(ReadU32(&bytes[1072]), bytes.size() - 1076);
  EXPECT_EQ(ReadU32(&bytes[4]), bytes.size() - 8);
  const int64_t frames = static_cast<int64_t>(bytes.size() - 1076) / 2;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1076, bytes.end()), Expected(1, 0, frames));
}

// A recorder killed mid-way loses at most the staging buffer; the file then
// opens with every sample that reached the disk.
TEST(RecorderCrash, KilledRecordingIsRecoveredOnOpen) {
  TempDir dir;
  const std::string path = dir.File("killed.wav");
  const std::string mark = dir.File("written");
  const pid_t pid = ::fork();
  if (pid == 0) {
    Engine e;
    e.recorder->SelectInput(6);
    if (!e.recorder->OpenWorkingFile(path, false)) ::_exit(10);
    e.recorder->StartRecording(true);
    while (e.recorder->IsRecording()) {
      e.Record(16);
      if (e.recorder->WritePosition() > 3 * 1048576u) std::ofstream(mark) << e.recorder->Frames();
    }
    ::_exit(11);
  }
  const bool marked = WaitFor([&] { return std::ifstream(mark).good(); });
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(marked);
  int64_t framesTaken = 0;
  std::ifstream(mark) >> framesTaken;
  const auto before = ReadBytes(path);
  EXPECT_EQ(ReadU32(&before[1072]), 0u);  // never finalised
  FakeJacket jacket;
  client::testing::RecordingPrompts prompts;
  CRecorder recorder(jacket, prompts);
  recorder.SelectInput(6);
  ASSERT_TRUE(recorder.OpenWorkingFile(path, true));
  const int64_t frames = static_cast<int64_t>(recorder.Frames());
  EXPECT_GE(frames, framesTaken - 1048576 / 4 - 16 * 2048);  // at most the staging buffer lost
  recorder.CloseWorkingFile();
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 1076u + static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1076, bytes.end()), Expected(2, 0, frames));
  measure::WavReader reader;
  ASSERT_TRUE(reader.Open(path)) << reader.Error();
  EXPECT_EQ(reader.Info().frames, frames);
}

}  // namespace
}  // namespace capto

namespace capto {
namespace {

TEST(Recorder, FrameLimitStopsWithTheBlockThatReachesIt) {
  TempDir dir;
  const std::string path = dir.File("limit.wav");
  Engine e;
  ASSERT_TRUE(e.recorder->OpenWorkingFile(path, false));
  e.recorder->SetFrameLimit(5000);
  e.recorder->StartRecording(true);
  e.Record(5);
  ASSERT_TRUE(WaitFor([&] { return !e.recorder->IsRecording() && !e.recorder->IsWriting(); }));
  EXPECT_FALSE(e.recorder->StoppedByItself());
  EXPECT_EQ(ReadBytes(path).size(), 1076u + 3 * 4096u);
  EXPECT_TRUE(e.prompts.Shown_().empty());
}

}  // namespace
}  // namespace capto

namespace capto {
namespace {

// How long a writer that does not run at all can stall before the capture
// must give up: the capture queues every block it can while no buffer
// comes back, the first block that finds the pool empty stops the
// recording, and once the writer runs again every queued block reaches the
// file. The stall absorbed is the number of blocks queued x 32 ms.
TEST(Recorder, PoolAbsorbsAStalledWriterWithoutDroppingABlock) {
  struct Case {
    int input, channels, blocksAbsorbed;
  } cases[] = {{0, 1, 256}, {6, 2, 128}};  // 8.19 s of mono, 4.10 s of stereo
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("stall.wav");
    FakeJacket jacket;
    client::testing::RecordingPrompts prompts;
    CRecorder recorder(jacket, prompts);  // threads not started: the writer is stalled
    recorder.SelectInput(c.input);
    ASSERT_TRUE(recorder.OpenWorkingFile(path, false));
    recorder.StartRecording(true);
    std::array<int16_t, kBlockFrames> a{}, b{};
    int fed = 0;
    while (recorder.IsRecording() && fed < 1000) {
      for (int i = 0; i < kBlockFrames; ++i) {
        a[i] = SignalA(int64_t{fed} * kBlockFrames + i);
        b[i] = SignalB(int64_t{fed} * kBlockFrames + i);
      }
      recorder.ProcessBlock(a.data(), b.data());
      ++fed;
    }
    EXPECT_EQ(fed, c.blocksAbsorbed + 1) << c.input;
    EXPECT_EQ(recorder.QueuedBytes(), uint64_t(c.blocksAbsorbed) * kBlockFrames * 2 * c.channels);
    EXPECT_TRUE(recorder.StoppedByItself());
    ASSERT_TRUE(recorder.Start());  // the writer catches up and finalises
    ASSERT_TRUE(WaitFor([&] { return !recorder.IsWriting(); }));
    const int64_t frames = int64_t{c.blocksAbsorbed} * kBlockFrames;
    const auto bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 1076u + static_cast<size_t>(frames) * 2 * c.channels);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1076, bytes.end()), Expected(c.channels, 0, frames));
    recorder.Shutdown();
  }
}

}  // namespace
}  // namespace capto
