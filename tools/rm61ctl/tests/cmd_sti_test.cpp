// rm61ctl generate stipa and analyze sti, run as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "measure/wavfile.h"

namespace {

struct Result {
  int status = -1;
  std::string output;  // standard output and error
};

// 2>&1 merges standard error into the pipe, and reading goes on until EOF; pclose returns a wait
// status. If popen fails, status stays -1 and output empty.
Result RunCtl(const std::string& arguments) {
  Result result;
  const std::string command = std::string(RM61CTL_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class StiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of this writable array, giving each test its own directory under
    // /tmp.
    char pattern[] = "/tmp/rm61ctl_sti_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Parses the number that follows the first occurrence of label; atof skips leading spaces and
// gives 0 if no number follows. A missing label gives -1, which no test here accepts as a value.
double Field(const std::string& output, const std::string& label) {
  const size_t at = output.find(label);
  if (at == std::string::npos) return -1.0;
  return std::atof(output.c_str() + at + label.size());
}

TEST_F(StiCommands, GeneratedSignalWithNoiseAtZeroDbReadsHalf) {
  const std::string wav = Path("snr0.wav");
  const Result generated = RunCtl("generate stipa " + wav + " --seconds 15 --snr 0");
  ASSERT_EQ(generated.status, 0) << generated.output;
  // The generator must print the row for the 1000 Hz band with exactly this spacing.
  EXPECT_NE(generated.output.find("1000 Hz    2.00    0.500  10.00    0.500"), std::string::npos)
      << generated.output;

  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  ASSERT_TRUE(measure::ReadWholeWav(wav, info, frames, error)) << error;
  EXPECT_EQ(info.sampleRateHz, 64000);
  EXPECT_EQ(info.channels, 1);
  // 15 s at 64000 Hz are 960000 frames.
  EXPECT_EQ(info.frames, 15 * 64000);

  const Result analysed = RunCtl("analyze sti " + wav + " --calibration 68 --voice female");
  ASSERT_EQ(analysed.status, 0) << analysed.output;
  EXPECT_NEAR(Field(analysed.output, "STI-PA"), 0.5, 0.03) << analysed.output;
  // CIS is 1 + log10(STI): an STI of 0.5 gives about 0.699.
  EXPECT_NEAR(Field(analysed.output, "CIS"), 1.0 + std::log10(0.5), 0.03) << analysed.output;
  EXPECT_NE(analysed.output.find("female"), std::string::npos);
  EXPECT_NE(analysed.output.find("125 Hz"), std::string::npos);
  EXPECT_NE(analysed.output.find("ok"), std::string::npos);
}

TEST_F(StiCommands, WithoutCalibrationNoLevelCorrectionsAndItSaysSo) {
  const std::string wav = Path("clean.wav");
  ASSERT_EQ(RunCtl("generate stipa " + wav + " --seconds 15").status, 0);
  const Result plain = RunCtl("analyze sti " + wav);
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_GE(Field(plain.output, "STI-PA"), 0.97) << plain.output;  // an undisturbed signal
  // The notice is wrapped, with its second line indented by nine spaces.
  EXPECT_NE(plain.output.find("without\n         level-dependent corrections"), std::string::npos)
      << plain.output;
  // A stated level brings masking and the reception threshold in: loud
  // (masking) and quiet (threshold) both read lower.
  for (const char* level : {"--calibration 120", "--calibration 20"}) {
    const Result calibrated = RunCtl("analyze sti " + wav + " " + level);
    ASSERT_EQ(calibrated.status, 0) << calibrated.output;
    EXPECT_LT(Field(calibrated.output, "STI-PA"), Field(plain.output, "STI-PA") - 0.03) << level;
    // Once a level is given, the notice about missing calibration must not appear.
    EXPECT_EQ(calibrated.output.find("no calibration"), std::string::npos);
  }
}

TEST_F(StiCommands, ShortFileIsAnalysedAndSaysSo) {
  const std::string wav = Path("short.wav");
  ASSERT_EQ(RunCtl("generate stipa " + wav + " --seconds 3 --format 16").status, 0);
  const Result analysed = RunCtl("analyze sti " + wav);
  EXPECT_EQ(analysed.status, 0) << analysed.output;
  EXPECT_NE(analysed.output.find("holds only 3.00 s"), std::string::npos) << analysed.output;
  EXPECT_NE(analysed.output.find("no window"), std::string::npos) << analysed.output;
}

TEST_F(StiCommands, BadInputGivesAReasonAndTheRightStatus) {
  const std::string wav = Path("rate.wav");
  const std::string mono = Path("mono.wav");
  // Both files are mono with 480 silent frames; one at 48 kHz and one at 64 kHz.
  for (const auto& [path, rateHz] : {std::pair{wav, 48000}, std::pair{mono, 64000}}) {
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, rateHz, 1, measure::WavFormat::Pcm16));
    const float silence[480] = {};
    ASSERT_TRUE(writer.WriteFrames(silence, 480));
  }
  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  // A channel the file does not have is reported with status 1 after reading it, as is a missing
  // file or an output folder that does not exist; bad option values and missing arguments give 2.
  const Case cases[] = {
      {"analyze sti " + wav + " --channel 2", 1, "1 channel(s), not 2"},
      {"analyze sti " + Path("missing.wav"), 1, "missing.wav"},
      {"analyze sti " + wav + " --voice child", 2, "male or female"},
      {"analyze sti " + wav + " --calibration loud", 2, "calibration"},
      {"analyze sti " + mono + " --channel 3", 1, "1 channel(s), not 3"},
      {"analyze sti", 2, "one WAV file"},
      {"generate stipa " + Path("x.wav"), 2, "--seconds"},
      {"generate stipa " + Path("x.wav") + " --seconds 2 --rt -1", 2, "reverberation"},
      {"generate stipa " + Path("x.wav") + " --seconds 2 --format 8", 2, "format"},
      {"generate stipa /nonexistent/dir/x.wav --seconds 1", 1, "/nonexistent/dir/x.wav"},
  };
  for (const auto& c : cases) {
    const Result r = RunCtl(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << "\n" << r.output;
  }
  // None of the refused generate runs may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x.wav")));
}

}  // namespace
