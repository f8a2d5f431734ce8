// delay --measure end to end: rm61qmgr on the virtual module, the pulse
// played through the loopback sound output to a loudspeaker path on the
// microphone and an electrical path on the line input; the onsets' difference
// against the path's true delay that the service logs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"

namespace {

using client::testing::QmgrProcess;
using client::testing::RunProgram;

struct Measured {
  int status;
  std::string out;
  double truth;  // frames, from the service's log; NAN without a loudspeaker path
  int difference;
};

Measured MeasureScene(const std::string& sceneText, int count) {
  char pattern[] = "/tmp/delay-e2e-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::ofstream(dir + "/room.scene") << sceneText;
  const std::string socket = dir + "/sim.sock";
  ::setenv("RM61_SIM_SOCKET", socket.c_str(), 1);
  Measured run{-1, "", NAN, 0};
  {
    const int port = client::testing::FreePort();
    QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, dir + "/room.scene", port, {},
                        dir + "/service.log");
    EXPECT_TRUE(service.WaitForModule());
    ::setenv("RM61_PORT", std::to_string(port).c_str(), 1);
    ::setenv("RM61_SOUND", "loopback", 1);
    const auto result =
        RunProgram(DELAY_PATH, {"--measure", "--onsets", "--count", std::to_string(count)}, 60);
    ::unsetenv("RM61_SOUND");
    ::unsetenv("RM61_PORT");
    run.status = result.exitStatus;
    run.out = result.out;
    EXPECT_EQ(result.err, "");
  }
  ::unsetenv("RM61_SIM_SOCKET");
  std::stringstream log;
  log << std::ifstream(dir + "/service.log").rdbuf();
  const std::string text = log.str();
  const size_t at = text.find("loudspeaker path from the left channel: delay ");
  if (at != std::string::npos) run.truth = std::stod(text.substr(at + 46));
  const size_t d = run.out.rfind("difference ");
  if (d != std::string::npos) run.difference = std::stoi(run.out.substr(d + 11));
  std::filesystem::remove_all(dir);
  return run;
}

TEST(DelayEndToEnd, OnsetsWithinOneSampleOfThePathAtTwoDistances) {
  // Three measurements each: on a loaded machine a pulse can be pushed out
  // of the recorded second (an error, never a wrong result), so every
  // "Done" must hold and at least one must come.
  for (const char* metres : {"17", "3.45"}) {
    const Measured run = MeasureScene(std::string("mic 1: loopback speaker 94 dB at ") + metres +
                                          " m\nline 2: loopback electrical 0.1 V\n",
                                      3);
    ASSERT_FALSE(std::isnan(run.truth));
    std::istringstream lines(run.out);
    std::string line, status, first;
    int done = 0;
    while (std::getline(lines, line)) {
      if (line == "Done" || line == "Error - Increase Volume") status = line;
      if (line.rfind("Milliseconds", 0) == 0) first = line;
      if (line.rfind("Onsets: ", 0) != 0 || status != "Done") continue;
      ++done;
      const int difference = std::stoi(line.substr(line.rfind(' ') + 1));
      EXPECT_LE(std::fabs(difference - run.truth), 1.0) << metres << " m: " << run.out;
      if (std::string(metres) == "3.45") EXPECT_EQ(first, "Milliseconds: 10.0");
    }
    EXPECT_GE(done, 1) << run.out;
    EXPECT_EQ(run.status, done == 3 ? 0 : 1);
  }
}

TEST(DelayEndToEnd, NoPulseAtTheMicrophoneIsAnErrorAndExitsOne) {
  const Measured run = MeasureScene("mic 1: pink 40 dB\nline 2: loopback electrical 0.1 V\n", 2);
  EXPECT_EQ(run.status, 1) << run.out;
  const std::string lines =
      "Milliseconds: 0.0\nFeet: 0.00\nMeters: 0.00\nError - Increase Volume\nOnsets";
  EXPECT_EQ(run.out.substr(0, lines.size()), lines);
}

}  // namespace
