// rm61ctl's service commands run as a program: output, files and exit
// statuses against a service on a free port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/testing/fake_server.h"
#include "measure/wavfile.h"
#include "client/testing/run_program.h"

namespace tools {
namespace {

using client::testing::FakePeer;
using client::testing::FakeServer;
using client::testing::FakeService;
using client::testing::ProgramResult;

// Runs rm61ctl as a separate program against fakes on a free port and checks its output, the files
// it writes and its exit statuses: 0 on success, 1 when the connection, the exchange, the module
// or the file fails, and 2 for usage errors. ClosedPort gives a port with no listener, the rude
// FakeServer stops after reading a request, and FakeService answers like the service, with a
// settable status word and module presence. Its frames are a ramp, channel 1 at (i + 1) / 1000 and
// channel 2 negated, which the samples and record tests check at chosen indexes. ScratchDir holds
// the WAV files and removes them when the test ends.
ProgramResult Rm61ctl(int port, std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", std::to_string(port)});
  return client::testing::RunProgram(RM61CTL_PATH, args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A scratch folder removed after the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rm61ctl-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer and creates the folder.
    path_ = ::mkdtemp(pattern.data());
  }
  // Runs however the test leaves, so a failed ASSERT still removes the folder and its WAV files.
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A port where nothing listens.
int ClosedPort() {
  FakeServer server([](FakePeer&) {});
  // The port is read while the server listens; the server closes when the function returns.
  return server.Port();
}

TEST(Rm61ctlUsage, EveryCommandHasHelpAndRejectsBadArguments) {
  const std::vector<std::vector<std::string>> helps = {
      {"status", "--help"},  {"version", "--help"},     {"gain", "--help"},
      {"input", "-h"},       {"channels", "--help"},    {"page", "get", "--help"},
      {"page", "set", "-h"}, {"samples", "--help"},     {"record", "--help"},
  };
  for (auto& args : helps) {
    // Run without --port; each help request must still exit 0 and print the usage.
    ProgramResult result = client::testing::RunProgram(RM61CTL_PATH, args);
    EXPECT_EQ(result.exitStatus, 0) << args[0];
    EXPECT_NE(result.out.find("Usage: rm61ctl"), std::string::npos) << args[0];
  }
  // Usage errors are found before any connection is tried: the port is closed.
  const int port = ClosedPort();
  // The cases bracket the values used elsewhere: gain 3 is refused while 0 to 2 pass, pages 100
  // and 120 are refused while 101 and 119 pass, and page set needs exactly 64 hex digits, so "00"
  // and 63 zeros with a "g" both fail.
  const std::vector<std::vector<std::string>> bad = {
      {"status", "extra"},
      {"gain", "1"},
      {"gain", "3", "0"},
      {"gain", "x", "0"},
      {"input", "0x1980"},
      {"input", "nine"},
      {"channels", "1"},
      {"channels", "2", "0"},
      {"page", "get", "100"},
      {"page", "get", "120"},
      {"page", "set", "101", "00"},
      {"page", "set", "101", std::string(63, '0') + "g"},
      {"page"},
      {"samples"},
      {"samples", "0"},
      {"samples", "10", "--channels", "3"},
      {"record", "x.wav"},
      {"record", "x.wav", "--seconds", "0"},
      {"record", "x.wav", "--seconds", "abc"},
      {"record", "--seconds", "1"},
      {"record", "x.wav", "--seconds", "1", "--channels", "left"},
      {"nosuchcommand"},
  };
  for (auto& args : bad) {
    ProgramResult result = Rm61ctl(port, args);
    // Prints the first two arguments, which tell most of the cases apart.
    EXPECT_EQ(result.exitStatus, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(result.err.find("Unable to connect"), std::string::npos) << args[0];
  }
}

TEST(Rm61ctlFailures, RefusedConnectionAndBrokenExchangesExitOne) {
  const int port = ClosedPort();
  for (auto args : std::vector<std::vector<std::string>>{
           {"status"}, {"version"}, {"gain", "0", "0"}, {"page", "get", "101"},
           {"samples", "10"}, {"record", "/nonexistent/x.wav", "--seconds", "1"}}) {
    ProgramResult result = Rm61ctl(port, args);
    EXPECT_EQ(result.exitStatus, 1) << args[0];
    EXPECT_NE(result.err.find("Unable to connect to the Queue Manager"), std::string::npos)
        << result.err;
    // One line on standard error and nothing on standard output, even for record, whose path could
    // not be created either: the connection failure is what it reports.
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // A service that accepts and then closes every connection as soon as a
  // request arrives.
  FakeServer rude([](FakePeer& peer) {
    // Reads the request code and returns without replying.
    int32_t code;
    peer.ReadInt32(code);
  });
  for (auto args : std::vector<std::vector<std::string>>{
           {"status"}, {"version"}, {"gain"}, {"page", "get", "101"}, {"samples", "10"}}) {
    ProgramResult result = Rm61ctl(rude.Port(), args);
    EXPECT_EQ(result.exitStatus, 1) << args[0];
    EXPECT_NE(result.err.find("no complete reply from the Queue Manager"), std::string::npos)
        << result.err;
  }
}

TEST(Rm61ctlFake, ControlCommandsAgainstAFakeService) {
  FakeService service;
  const int port = service.Port();
  ProgramResult result = Rm61ctl(port, {"status"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "present\n");
  result = Rm61ctl(port, {"version"});
  EXPECT_EQ(result.out, "2.4:1:0:3:-1:7:A1B2\n");
  // Without --port the service's own variable chooses the port.
  setenv("RM61_PORT", std::to_string(port).c_str(), 1);
  result = client::testing::RunProgram(RM61CTL_PATH, {"status"});
  unsetenv("RM61_PORT");
  EXPECT_EQ(result.out, "present\n") << result.err;
  EXPECT_EQ(Rm61ctl(port, {"gain", "1", "2"}).exitStatus, 0);
  // The fake keeps the value set one line above and reports it back.
  EXPECT_EQ(Rm61ctl(port, {"gain"}).out, "0x0060 channel 1: +20 dB, channel 2: -20 dB\n");
  EXPECT_EQ(Rm61ctl(port, {"input", "0x0984"}).exitStatus, 0);
  EXPECT_EQ(Rm61ctl(port, {"input"}).out, "0x0984\n");
  EXPECT_EQ(Rm61ctl(port, {"channels", "0", "1"}).exitStatus, 0);
  const std::string hex = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  EXPECT_EQ(Rm61ctl(port, {"page", "set", "119", hex}).exitStatus, 0);
  EXPECT_EQ(Rm61ctl(port, {"page", "get", "119"}).out, hex + "\n");
  // 0x65 is 101: the page number is also taken in hex, and a page this test never set reads back
  // as 64 zeros.
  EXPECT_EQ(Rm61ctl(port, {"page", "get", "0x65"}).out, std::string(64, '0') + "\n");

  service.SetModulePresent(false);
  EXPECT_EQ(Rm61ctl(port, {"status"}).out, "absent\n");
  EXPECT_EQ(Rm61ctl(port, {"version"}).out, "No input module connected\n");
  result = Rm61ctl(port, {"samples", "5"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("No input module connected"), std::string::npos);
}

TEST(Rm61ctlFake, SamplesPrintsFramesAndTheStatusWord) {
  FakeService service;
  // The fake's 0x2000 comes back as 0x2010, so bit 0x0010 is added on the way.
  service.SetStatusWord(0x2000);
  struct Row {
    const char* channels;
    int columns;
    float sign;  // the fake's channel 2 is the negated channel 1
  } rows[] = {{"both", 2, 1.0f}, {"1", 1, 1.0f}, {"2", 1, -1.0f}};
  for (const Row& row : rows) {
    ProgramResult result = Rm61ctl(service.Port(), {"samples", "7000", "--channels", row.channels});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    auto lines = Lines(result.out);
    // 7000 frame lines and the status line.
    ASSERT_EQ(lines.size(), 7001u);
    EXPECT_EQ(lines.back(), "status 0x2010");
    for (int i : {0, 6399, 6400, 6999}) {  // across the split into requests
      std::istringstream line(lines[i]);
      float a = 0, b = 0;
      line >> a;
      // Frame i carries (i + 1) / 1000, so row 6400 reads 6.401, or -6.401 for channel 2 alone.
      EXPECT_FLOAT_EQ(a, row.sign * (i + 1) / 1000.0f) << row.channels << " " << i;
      if (row.columns == 2) {
        line >> b;
        EXPECT_FLOAT_EQ(b, -(i + 1) / 1000.0f);
      }
      // After the expected columns only whitespace may remain, so a one-channel run prints no
      // second number.
      EXPECT_TRUE(line.eof() || (line >> std::ws).eof()) << lines[i];
    }
  }
}

TEST(Rm61ctlFake, RecordWritesA64kHzFloatWav) {
  FakeService service;
  ScratchDir dir;
  const std::string both = dir.File("both.wav"), two = dir.File("two.wav");
  ProgramResult result = Rm61ctl(service.Port(), {"record", both, "--seconds", "0.25"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // 0.25 s at 64000 Hz is 16000 frames.
  EXPECT_NE(result.out.find("16000 frames"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");  // no progress line when standard error is a pipe
  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  ASSERT_TRUE(measure::ReadWholeWav(both, info, frames, error)) << error;
  EXPECT_EQ(info.sampleRateHz, 64000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 16000);
  EXPECT_EQ(info.format, measure::WavFormat::Float32);
  for (int i : {0, 1, 6400, 15999}) {
    EXPECT_FLOAT_EQ(frames[2 * i], (i + 1) / 1000.0f) << i;
    EXPECT_FLOAT_EQ(frames[2 * i + 1], -(i + 1) / 1000.0f) << i;
  }

  // On a terminal a progress line counts the seconds up to the total.
  result = client::testing::RunProgram(RM61CTL_PATH, {"--port", std::to_string(service.Port()), "record",
                                              "--channels", "2", two, "-s", "0.1"},
                               60, true);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  ASSERT_TRUE(measure::ReadWholeWav(two, info, frames, error)) << error;
  EXPECT_EQ(info.channels, 1);
  // 0.1 s at 64000 Hz is 6400 frames.
  EXPECT_EQ(info.frames, 6400);
  // Frame 99 of channel 2 alone is -(99 + 1) / 1000 = -0.1.
  EXPECT_FLOAT_EQ(frames[99], -0.1f);
  EXPECT_NE(result.err.find("\rRecording " + two + ": 0.1 of 0.1 s"), std::string::npos)
      << result.err;

  // Lost frames make the recording fail, but the file stays complete.
  service.SetStatusWord(0x0100);
  // With status 0x0100 the run fails, yet all 0.05 x 64000 = 3200 frames reach the file.
  result = Rm61ctl(service.Port(), {"record", dir.File("gap.wav"), "--seconds", "0.05"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("frames were lost"), std::string::npos);
  ASSERT_TRUE(measure::ReadWholeWav(dir.File("gap.wav"), info, frames, error)) << error;
  EXPECT_EQ(info.frames, 3200);

  result = Rm61ctl(service.Port(), {"record", dir.File("no/such/dir.wav"), "--seconds", "0.05"});
  EXPECT_EQ(result.exitStatus, 1);
  // A path in a missing folder gives status 1 and a single error line.
  EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;

  // A write that falls short (here a file size limit of 100 KiB, as a full
  // disk would) stops the recording with exit status 1, and what was
  // written stays a readable file that says how long it is.
  service.SetStatusWord(0);
  const std::string cut = dir.File("cut.wav");
  // ulimit -f counts 512-byte blocks, so 200 is 100 KiB; ignoring SIGXFSZ turns the oversized
  // write into a failed write instead of killing the process, and exec runs rm61ctl as $0 with the
  // remaining arguments.
  result = client::testing::RunProgram("/bin/sh", {"-c", "ulimit -f 200; trap '' XFSZ; exec \"$0\" \"$@\"", RM61CTL_PATH,
                                           "--port", std::to_string(service.Port()), "record", cut, "--seconds", "2"});
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_NE(result.err.find("cannot write the file"), std::string::npos) << result.err;
  ASSERT_TRUE(measure::ReadWholeWav(cut, info, frames, error)) << error;
  EXPECT_GT(info.frames, 0);
  // Below the 2 x 64000 = 128000 frames of the full run.
  EXPECT_LT(info.frames, 128000);
  // Two samples per frame: the header's length matches the data actually present.
  EXPECT_EQ(frames.size(), static_cast<size_t>(info.frames) * 2);
}

}  // namespace
}  // namespace tools
