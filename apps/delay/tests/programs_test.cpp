// rm61ctl analyze delay on recordings, and delay --measure's command line,
// each run as a program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"
#include "measure/wavfile.h"

namespace {

using client::testing::RunProgram;

// Each test gets its own fresh directory from mkdtemp, so files such as pair.wav never collide
// between tests. The destructor deletes the directory and everything written into it.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/delay-test-XXXXXX";
    // mkdtemp rewrites the six X's inside the array itself, which is why the pattern is a writable
    // local array and not a string literal.
    path_ = ::mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The played pulse as the module hears it, roughly: a ramp of 29 samples and
// a hold of 64, at amplitude a.
void AddPulse(std::vector<float>& channel, int at, float a) {
  // The 93 samples are the 29-sample ramp plus the 64-sample hold. Sample i gets
  // a*min(1,(i+1)/29), so i=0 gives a/29 and i=28 onward gives the full a. The bound on the
  // channel size cuts off a pulse near the end instead of writing past the vector.
  for (int i = 0; i < 93 && at + i < static_cast<int>(channel.size()); ++i) {
    // The pulse is added, not assigned, so overlapping pulses sum; the reverberation test depends
    // on this.
    channel[at + i] += a * std::min(1.0f, (i + 1) / 29.0f);
  }
}

// Frames are interleaved with c1 first, so the first argument becomes the file's first channel.
// With one channel only c1 is written and c2 is ignored; with two, c2 must be at least as long as
// c1. The path is returned so a call can sit inside an initializer list.
std::string WriteWav(const std::string& path, const std::vector<float>& c1,
                     const std::vector<float>& c2, int rate = 64000, int channels = 2) {
  measure::WavWriter writer;
  EXPECT_TRUE(writer.Open(path, rate, channels, measure::WavFormat::Float32)) << writer.Error();
  std::vector<float> frames;
  for (size_t i = 0; i < c1.size(); ++i) {
    frames.push_back(c1[i]);
    if (channels == 2) frames.push_back(c2[i]);
  }
  writer.WriteFrames(frames.data(), static_cast<int64_t>(c1.size()));
  writer.Close();
  return path;
}

// The electrical pulse starts at 3000 and the acoustic one at 3640, 640 samples later. At 64000 Hz
// that is 10.0 ms, and 3.45 m over 10 ms is 345 m/s. The acoustic pulse is 16 times quieter than
// the electrical one.
TEST(DelayAnalyze, OnsetMethodOnRecordings) {
  Folder folder;
  const size_t n = 64000;
  std::vector<float> acoustic(n, 0.0f), electrical(n, 0.0f);
  AddPulse(electrical, 3000, 0.8f);
  AddPulse(acoustic, 3640, 0.05f);
  const std::string file = WriteWav(folder.File("pair.wav"), acoustic, electrical);
  auto run = RunProgram(RM61CTL_PATH, {"analyze", "delay", file});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "Milliseconds: 10.0\nFeet: 11.32\nMeters: 3.45\nDone\n");
  // The same recording with the channels the other way round.
  const std::string swapped = WriteWav(folder.File("swapped.wav"), electrical, acoustic);
  run = RunProgram(RM61CTL_PATH, {"analyze", "delay", swapped, "--channels"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "Milliseconds: 10.0\nFeet: 11.32\nMeters: 3.45\nDone\n");
  // Without --channels the microphone comes first: an error and zeros.
  run = RunProgram(RM61CTL_PATH, {"analyze", "delay", swapped});
  // An unmeasurable recording still prints all three lines, as zeros, followed by the error line
  // on stdout.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "Milliseconds: 0.0\nFeet: 0.00\nMeters: 0.00\nError - Increase Volume\n");
}

TEST(DelayAnalyze, CrossCorrelationHoldsInNoiseAndReverberation) {
  Folder folder;
  const size_t n = 64000;
  std::vector<float> acoustic(n, 0.0f), electrical(n, 0.0f);
  AddPulse(electrical, 3000, 0.8f);
  AddPulse(acoustic, 3640, 0.05f);
  // A room: a dense decaying tail of reflections of the pulse, stronger
  // together than the direct sound, and low-frequency background noise.
  std::mt19937 random(7);
  // Every reflection starts at 3700 or later, after the direct pulse at 3640, so the true first
  // arrival stays at 640 samples.
  std::uniform_int_distribution<int> lag(3700, 40000);
  std::uniform_real_distribution<float> amplitude(-0.06f, 0.06f);
  // The fixed seed 7 gives the same recording on every run, so the onset method misses the same
  // way each time.
  for (int r = 0; r < 600; ++r) {
    const int at = lag(random);
    // The gain is at most 0.06 and decays by exp(-(at-3700)/6400). At 3700 the factor is 1; at
    // 10100 it is about 0.37. Early reflections can therefore be louder than the 0.05 direct
    // pulse.
    AddPulse(acoustic, at, amplitude(random) * std::exp(-(at - 3700) / 6400.0f));
  }
  // low follows low = 0.9*low + w, whose steady variance is var(w)/(1-0.81). Choosing w's
  // deviation as 0.01*sqrt(1-0.81) makes the low-frequency noise itself have a deviation of 0.01.
  std::normal_distribution<float> noise(0.0f, 0.01f * std::sqrt(1.0f - 0.9f * 0.9f));
  float low = 0.0f;
  for (auto& v : acoustic) {
    low = 0.9f * low + noise(random);
    v += low;
  }
  const std::string file = WriteWav(folder.File("noisy.wav"), acoustic, electrical);
  // The half-peak onset lands on a reflection.
  auto onset = RunProgram(RM61CTL_PATH, {"analyze", "delay", file});
  EXPECT_NE(onset.out.substr(0, 18), "Milliseconds: 10.0") << onset.out;
  auto xcorr = RunProgram(RM61CTL_PATH, {"analyze", "delay", file, "--method", "xcorr"});
  EXPECT_EQ(xcorr.exitStatus, 0) << xcorr.err;
  // The 45 characters are "Method: cross-correlation\n" (26) plus "Milliseconds: 10.0\n" (19).
  EXPECT_EQ(xcorr.out.substr(0, 45), "Method: cross-correlation\nMilliseconds: 10.0\n");
  EXPECT_EQ(xcorr.out.substr(xcorr.out.size() - 5), "Done\n");
  const size_t at = xcorr.out.find("Samples: ");
  ASSERT_NE(at, std::string::npos);
  // Adding 9 skips "Samples: ", and stod reads the number up to the newline. The expected 640 is
  // 3640 minus 3000.
  EXPECT_NEAR(std::stod(xcorr.out.substr(at + 9)), 640.0, 0.5);
}

// Each case expects its message on stderr and nothing on stdout. Files that cannot be measured
// exit 1; bad command lines exit 2.
TEST(DelayAnalyze, RefusesWhatItCannotMeasure) {
  Folder folder;
  const std::vector<float> second(64000, 0.0f), shortOne(1000, 0.0f);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The cd.wav case shows resampling: 1000 frames times 64000/44100 is about 1451.
  const Case cases[] = {
      {{WriteWav(folder.File("mono.wav"), second, second, 64000, 1)}, 1,
       "has 1 channel(s); two are needed"},
      {{WriteWav(folder.File("short.wav"), shortOne, shortOne)}, 1,
       "is 1000 frames long; at least 44100 (0.69 s) are needed"},
      // A 44100 Hz file is measured at 64000 Hz: its 1000 frames become 1451.
      {{WriteWav(folder.File("cd.wav"), shortOne, shortOne, 44100)}, 1, "is 1451 frames long"},
      {{folder.File("missing.wav")}, 1, "missing.wav"},
      {{}, 2, "a WAV file is needed"},
      {{folder.File("x.wav"), "--method", "fft"}, 2, "--method is onset or xcorr"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"analyze", "delay"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunProgram(RM61CTL_PATH, args);
    EXPECT_EQ(run.exitStatus, c.status) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(DelayHeadless, CommandLineAndNoService) {
  auto run = RunProgram(DELAY_PATH, {"--measure", "--count", "0"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("--count"), std::string::npos);
  run = RunProgram(DELAY_PATH, {"--measure", "extra"});
  EXPECT_EQ(run.exitStatus, 2);
  // Nothing listens on the port: the notice once, then exit 1 after --wait.
  ::setenv("RM61_PORT", std::to_string(client::testing::FreePort()).c_str(), 1);
  run = RunProgram(DELAY_PATH, {"--measure", "--wait", "1"});
  ::unsetenv("RM61_PORT");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("The RM61 Queue Manager Service is not running"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
