// rm61ctl's service commands against the real queue manager, in-process on
// a free port with a feeder standing in for the module.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/testing/service_fixture.h"
#include "measure/wavfile.h"
#include "client/testing/run_program.h"

namespace tools {
namespace {

using client::testing::RunningService;
using client::testing::ProgramResult;

// Runs rm61ctl as a separate program against a RunningService, an in-process queue manager on a
// free port, and checks what it prints, its exit status and the state it leaves in the manager.
// Each test starts its own service. StartFeeding makes the ramp the sample tests read: channel 1
// rises by kStep each frame and channel 2 is its negation. Rm61ctl puts --port before each
// command, so every call reaches that service. Tests mark the module absent or stop the manager
// part-way to check the failure paths.
constexpr float kStep = 1.0f / 1048576.0f;  // one frame of the feeder's ramp

ProgramResult Rm61ctl(int port, std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", std::to_string(port)});
  return client::testing::RunProgram(RM61CTL_PATH, args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline and a final newline adds no empty line, so "present\n" gives one
  // line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rm61ctl-qmgr-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder; the caller removes it with
  // remove_all.
  return ::mkdtemp(pattern.data());
}

TEST(Rm61ctlQmgr, ControlCommands) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  const int port = service.Port();
  EXPECT_EQ(Rm61ctl(port, {"status"}).out, "present\n");
  EXPECT_EQ(Rm61ctl(port, {"version"}).out, "2.4:1:0:3:-1:7:A1B2\n");

  ProgramResult result = Rm61ctl(port, {"gain", "1", "0"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Read from the manager itself, so this checks the value rm61ctl sent, not only what it reads
  // back.
  EXPECT_EQ(service.Manager().Control().Gain(), 0x0260);
  EXPECT_EQ(Rm61ctl(port, {"gain"}).out, "0x0260 channel 1: +20 dB, channel 2: 0 dB\n");
  EXPECT_EQ(Rm61ctl(port, {"gain", "2", "2"}).exitStatus, 0);
  EXPECT_EQ(service.Manager().Control().Gain(), 0);

  EXPECT_EQ(Rm61ctl(port, {"input", "0x0890"}).exitStatus, 0);
  EXPECT_EQ(service.Manager().Control().Input(), 0x0890);
  EXPECT_EQ(Rm61ctl(port, {"input"}).out, "0x0890\n");
  EXPECT_EQ(Rm61ctl(port, {"channels", "1", "0"}).exitStatus, 0);

  const std::string hex = "4142434400000000000000000000000000000000000000000000803f0000803f";
  EXPECT_EQ(Rm61ctl(port, {"page", "set", "101", hex}).exitStatus, 0);
  // Page 101 must be in the service's page store, not just echoed back.
  EXPECT_TRUE(service.Pages().Has(101));
  EXPECT_EQ(Rm61ctl(port, {"page", "get", "101"}).out, hex + "\n");

  // With the module marked absent, status and version answer with text and exit normally, while
  // record fails with status 1 and must not leave a file behind.
  service.Manager().Queue().SetModuleConnected(false);
  EXPECT_EQ(Rm61ctl(port, {"status"}).out, "absent\n");
  EXPECT_EQ(Rm61ctl(port, {"version"}).out, "No input module connected\n");
  const std::string dir = ScratchDir();
  result = Rm61ctl(port, {"record", dir + "/absent.wav", "--seconds", "1"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "rm61ctl: No input module connected\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/absent.wav"));
  std::filesystem::remove_all(dir);

  // After Stop the port refuses connections, which rm61ctl reports with status 1.
  service.Manager().Stop();
  result = Rm61ctl(port, {"status"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("Unable to connect to the Queue Manager"), std::string::npos);
}

TEST(Rm61ctlQmgr, SamplesOfTheLiveStream) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  service.StartFeeding();
  for (const char* channels : {"both", "2"}) {
    ProgramResult result = Rm61ctl(service.Port(), {"samples", "250", "--channels", channels});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    auto lines = Lines(result.out);
    // 250 frame lines and one status line.
    ASSERT_EQ(lines.size(), 251u);
    EXPECT_EQ(lines.back().substr(0, 9), "status 0x");
    // substr(7) skips "status " and leaves "0x...", which stoul with base 16 accepts; bit 0x0010
    // must be set.
    EXPECT_NE(std::stoul(lines.back().substr(7), nullptr, 16) & 0x0010, 0u);
    float previous = 0.0f;
    for (int i = 0; i < 250; ++i) {
      std::istringstream line(lines[i]);
      float a = 0.0f, b = 0.0f;
      line >> a;
      if (std::string(channels) == "both") {
        line >> b;
        ASSERT_EQ(b, -a) << lines[i];
      } else {
        ASSERT_LE(a, 0.0f) << lines[i];  // channel 2 is the negative ramp
      }
      if (i > 0) {
        // abs lets one test serve both runs: with "2" each a is negative, yet its size still grows
        // by exactly one step per frame.
        ASSERT_FLOAT_EQ(std::abs(a) - std::abs(previous), kStep) << i;
      }
      previous = a;
    }
  }
}

TEST(Rm61ctlQmgr, RecordsAndStopsWhenTheServiceGoesAway) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  service.StartFeeding();
  const std::string dir = ScratchDir();
  const std::string path = dir + "/ramp.wav";
  // 0.3 s at 64000 Hz is 19200 frames.
  ProgramResult result = Rm61ctl(service.Port(), {"record", path, "--seconds", "0.3"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  ASSERT_TRUE(measure::ReadWholeWav(path, info, frames, error)) << error;
  EXPECT_EQ(info.sampleRateHz, 64000);
  EXPECT_EQ(info.format, measure::WavFormat::Float32);
  ASSERT_EQ(info.frames, 19200);
  ASSERT_EQ(info.channels, 2);
  // Full resolution and no gap: every frame one ramp step after the last.
  for (int i = 1; i < 19200; ++i) {
    ASSERT_EQ(frames[2 * i + 1], -frames[2 * i]) << i;
    // Exact float equality, so any dropped, repeated or rescaled frame breaks it.
    ASSERT_EQ(frames[2 * i] - frames[2 * i - 2], kStep) << i;
  }

  // The service stops part-way: the recording fails, its file stays readable.
  const std::string cut = dir + "/cut.wav";
  // Captures service by reference, so it is joined before any check reads service or result.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    service.StopFeeding();
    service.Manager().Stop();
  });
  result = Rm61ctl(service.Port(), {"record", cut, "--seconds", "20", "--channels", "1"});
  stopper.join();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("recording stopped"), std::string::npos) << result.err;
  ASSERT_TRUE(measure::ReadWholeWav(cut, info, frames, error)) << error;
  EXPECT_EQ(info.channels, 1);
  EXPECT_GT(info.frames, 0);
  // Fewer than the 1280000 frames of the full 20 s, so the run really ended early.
  EXPECT_LT(info.frames, 20 * 64000);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tools
