// Tests of "rm61ctl analyze detect": the RTA screen's frequency detection
// tick by tick over WAV files of known tones.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "measure/wavfile.h"

namespace {

// Fixture that gives each test its own fresh temporary directory, holding the WAV files it writes
// and the tool's captured output, and removes it with all its contents in TearDown.
class AnalyzeDetectTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-detect-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX of templ in place, so the directory name is read back
    // from the same string; a failed ASSERT here stops the test before it runs.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Channel c carries a sine of amplitudes[c] at frequencyHz (0: silence).
  std::string WriteTone(const std::string& name, int rateHz, double frequencyHz, const std::vector<double>& amplitudes,
                        int frames) {
    const std::string path = (dir_ / name).string();
    measure::WavWriter writer;
    const int channels = static_cast<int>(amplitudes.size());
    EXPECT_TRUE(writer.Open(path, rateHz, channels, measure::WavFormat::Pcm24)) << writer.Error();
    // Frames are interleaved: sample i of channel c sits at index i * channels + c.
    std::vector<float> data(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        // The phase is computed from i on each sample rather than accumulated, so there is no
        // drift; at 1000 Hz and 64000 Hz one period spans 64 samples.
        data[static_cast<size_t>(i) * channels + c] =
            static_cast<float>(amplitudes[c] * std::sin(2.0 * std::numbers::pi * frequencyHz * i / rateHz));
      }
    }
    EXPECT_TRUE(writer.WriteFrames(data.data(), frames));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  int Run(const std::string& args, std::string& out, std::string& err) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string command = std::string(RM61CTL_PATH) + " analyze detect " + args + " >" + outPath.string() +
                                " 2>" + errPath.string();
    // The shell sends standard output and standard error to files in dir_, which are read back
    // whatever the exit status.
    const int raw = std::system(command.c_str());
    out = Slurp(outPath);
    err = Slurp(errPath);
    // WEXITSTATUS is meaningful only after a normal exit; a run ended by a signal is reported as
    // -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  static std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

struct Row {
  double time = 0, frequency = 0;
  int found = 0;
};

// Expects the header line first, then three comma-separated fields on each later line; a line that
// does not parse is still appended, with its unread fields left at zero.
std::vector<Row> Rows(const std::string& csv) {
  std::vector<Row> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "time_s,frequency_hz,found");
  while (std::getline(lines, line)) {
    Row r;
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%d", &r.time, &r.frequency, &r.found), 3) << line;
    rows.push_back(r);
  }
  return rows;
}

TEST_F(AnalyzeDetectTest, TonesAreReadTickByTickAtTheirFrequency) {
  struct Case {
    const char* name;
    int rateHz;
    double frequencyHz;
    std::vector<double> amplitudes;
    const char* args;
    double expectHz;  // 0: nothing is ever detected
  } cases[] = {
      {"1k.wav", 64000, 1000.0, {0.5}, "", 1000.0},
      {"1k-48.wav", 48000, 1000.0, {0.5}, "", 1000.0},  // resampled first
      {"3150-ch2.wav", 64000, 3150.0, {0.0, 0.3}, "--channel 2", 3150.0},
      {"3150-ch1.wav", 64000, 3150.0, {0.0, 0.3}, "", 0.0},  // the other channel is silent
      {"50.wav", 64000, 50.0, {0.5}, "", 0.0},  // below the searched bins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing rateHz as the frame count makes each file exactly one second long, whatever its
    // rate.
    const std::string path = WriteTone(c.name, c.rateHz, c.frequencyHz, c.amplitudes, c.rateHz);  // 1 s
    std::string out, err;
    ASSERT_EQ(Run(path + " " + c.args, out, err), 0) << err;
    const std::vector<Row> rows = Rows(out);
    // One second holds 20 blocks of 50 ms. The first tick comes at the end of the second block, so
    // the ticks run from 0.10 s to 1.00 s in 0.05 s steps, giving 19 rows.
    ASSERT_EQ(rows.size(), 19u);  // 20 blocks of 50 ms; the first tick needs two
    EXPECT_DOUBLE_EQ(rows.front().time, 0.10);
    EXPECT_DOUBLE_EQ(rows.back().time, 1.00);
    for (const Row& r : rows) {
      if (c.expectHz == 0.0) {
        EXPECT_EQ(r.found, 0);
        EXPECT_EQ(r.frequency, 0.0);
      } else {
        EXPECT_EQ(r.found, 1) << r.time;
        // A detected tone must read within 2 Hz of the written frequency at every tick.
        EXPECT_NEAR(r.frequency, c.expectHz, 2.0) << r.time;
      }
    }
    // Standard error carries a summary of how many ticks found a tone.
    EXPECT_NE(err.find(c.expectHz == 0.0 ? "found in 0 of 19 ticks" : "found in 19 of 19 ticks"), std::string::npos)
        << err;
  }
}

// Problems with the file exit with status 1, and command-line errors with status 2; each case is
// matched by a fragment of its message.
TEST_F(AnalyzeDetectTest, BadFilesAndCommandLinesAreRefused) {
  const std::string mono = WriteTone("mono.wav", 64000, 1000.0, {0.5}, 64000);
  // 5000 frames at 64000 Hz last about 78 ms, which is less than the 6400 frames of two 50 ms
  // blocks.
  const std::string shortFile = WriteTone("short.wav", 64000, 1000.0, {0.5}, 5000);
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {mono + " --channel 2", 1, "has 1 channel; there is no channel 2"},
      {shortFile, 1, "shorter than two 50 ms blocks"},
      {(dir_ / "missing.wav").string(), 1, "missing.wav"},
      {mono + " --channel 3", 2, "--channel must be 1 or 2"},
      {"", 2, "a WAV file is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out, err;
    EXPECT_EQ(Run(c.args, out, err), c.status);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

}  // namespace
