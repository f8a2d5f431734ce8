// capto --headless as a program, against rm61qmgr on the virtual module:
// the line tone read back at the scene's level, SIGTERM ending an untimed
// recording, and the failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "apps/capto/tests/capto_fixture.h"
#include "apps/capto/wav_header.h"
#include "client/jacket/jacket.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"
#include "measure/wavfile.h"

namespace capto {
namespace {

using client::testing::FreePort;
using client::testing::RunProgram;
using testing::ReadBytes;
using testing::TempDir;

class Service : public client::testing::QmgrProcess {
 public:
  Service(const std::string& scene, int port) : QmgrProcess(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene, port) {}
};

// RMS level in dB full scale of each channel, after the first 0.1 s; the
// median of the levels of 2048-frame pieces in medians; runs of 1000 or more
// zero frames counted in gaps.
std::vector<double> LevelsDb(const std::string& path, int64_t& frames, std::vector<double>& medians, int& gaps) {
  measure::WavReader reader;
  EXPECT_TRUE(reader.Open(path)) << reader.Error();
  const int channels = reader.Info().channels;
  frames = reader.Info().frames;
  std::vector<float> data(static_cast<size_t>(frames * channels));
  reader.ReadFrames(data.data(), frames);
  std::vector<double> sums(channels, 0.0);
  const int64_t skip = 6400;
  for (int64_t n = skip; n < frames; ++n)
    for (int c = 0; c < channels; ++c) sums[c] += double(data[n * channels + c]) * data[n * channels + c];
  gaps = 0;
  for (int c = 0; c < channels; ++c) {
    std::vector<double> pieces;
    int64_t zeros = 0;
    for (int64_t n = 0; n < frames; ++n) {
      zeros = data[n * channels + c] == 0.0f ? zeros + 1 : 0;
      gaps += zeros == 1000;
    }
    for (int64_t at = skip; at + 2048 <= frames; at += 2048) {
      double sum = 0;
      for (int64_t n = at; n < at + 2048; ++n) sum += double(data[n * channels + c]) * data[n * channels + c];
      pieces.push_back(10 * std::log10(sum / 2048));
    }
    std::sort(pieces.begin(), pieces.end());
    medians.push_back(pieces.empty() ? -200 : pieces[pieces.size() / 2]);
  }
  std::vector<double> levels;
  for (double s : sums) levels.push_back(10 * std::log10(s / double(frames - skip)));
  return levels;
}

TEST(CaptoHeadless, LineToneReadsBackAtTheScenesLevel) {
  TempDir dir;
  const int port = FreePort();
  // 0.5 V rms on both line inputs: sample RMS 0.5 / 2.0 V full scale.
  std::ofstream(dir.File("tone.scene")) << "line both: sine 1000 Hz 0.5 V\n";
  Service service(dir.File("tone.scene"), port);
  ASSERT_TRUE(service.WaitForModule(30000));
  const std::string path = dir.File("tone.wav");
  const auto run = RunProgram(CAPTO_PATH, {"--headless", "--port", std::to_string(port), "--output", path,
                                           "--seconds", "1", "--input", "6"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  int64_t frames = 0;
  std::vector<double> medians;
  int gaps = 0;
  const auto levels = LevelsDb(path, frames, medians, gaps);
  EXPECT_GE(frames, 64000);
  EXPECT_LE(frames, 64000 + 2048);
  EXPECT_NE(run.out.find("frames " + std::to_string(frames)), std::string::npos) << run.out;
  ASSERT_EQ(levels.size(), 2u);
  // 16-bit samples are the module's value x 32767: full scale reads 32767/32768.
  const double truth = 20 * std::log10(0.5 / 2.0) + 20 * std::log10(32767.0 / 32768.0);
  // The tone's level is judged on the median piece, so that a gap in the
  // service's stream (counted and shown) does not hide the recorder's
  // accuracy; the level of the whole file is shown beside it.
  for (size_t c = 0; c < levels.size(); ++c) {
    std::printf("line tone ch %zu: median %.3f dBFS, whole file %.3f dBFS, true %.3f dBFS, error %+.3f dB\n", c + 1,
                medians[c], levels[c], truth, medians[c] - truth);
    EXPECT_NEAR(medians[c], truth, 0.1);
  }
  std::printf("runs of 1000 or more zero frames in the stream: %d\n", gaps);
  // The printed peak: a sine of RMS 0.25 peaks at 0.354 (-9.03 dBFS).
  EXPECT_NE(run.out.find("peak A -9.0"), std::string::npos) << run.out;
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "vorn");
  EXPECT_EQ(ReadU16(&bytes[22]), 6);
}

TEST(CaptoHeadless, SigtermEndsAnUntimedRecordingWithAFinalisedFile) {
  TempDir dir;
  const int port = FreePort();
  Service service("", port);
  ASSERT_TRUE(service.WaitForModule(30000));
  const std::string path = dir.File("untimed.wav");
  const std::string portText = std::to_string(port);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(CAPTO_PATH, CAPTO_PATH, "--headless", "--port", portText.c_str(), "--output", path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The file appears with its header; recording begins a second later (the
  // stream settles on the input first) and goes on in the staging buffer,
  // so give it two seconds.
  ASSERT_TRUE(testing::WaitFor([&] { return ReadBytes(path).size() >= 1076; }));
  ::usleep(2000000);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 1076u + 4096u);
  EXPECT_EQ(ReadU32(&bytes[1072]), bytes.size() - 1076);
  EXPECT_EQ(ReadU32(&bytes[4]), bytes.size() - 8);
}

TEST(CaptoHeadless, FailuresAndWrongCommandLines) {
  TempDir dir;
  const int port = FreePort();  // nothing listens there
  const auto noService = RunProgram(CAPTO_PATH, {"--headless", "--port", std::to_string(port), "--output",
                                                 dir.File("x.wav"), "--seconds", "1"});
  EXPECT_EQ(noService.exitStatus, 1);
  EXPECT_NE(noService.err.find(client::jacket::kInitFailedText), std::string::npos) << noService.err;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--headless"}, "--output FILE.wav is required"},
      {{"--headless", "--output", "a.wav", "--input", "8"}, "--input must be 0..7"},
      {{"--headless", "--output", "a.wav", "--gain", "10"}, "--gain must be -20, 0 or 20"},
      {{"--headless", "--output", "a.wav", "--highpass", "60"}, "--highpass must be 0, 40, 80 or 120"},
      {{"--headless", "--output", "a.wav", "--seconds", "0"}, "--seconds must be a positive number"},
  };
  for (const Case& c : cases) {
    const auto run = RunProgram(CAPTO_PATH, c.args);
    EXPECT_EQ(run.exitStatus, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace capto
