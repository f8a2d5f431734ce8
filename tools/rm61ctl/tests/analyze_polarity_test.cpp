// Tests of "rm61ctl analyze polarity": the analyser's test ramp recorded
// through a chain that keeps or turns its sign, its edge softened as a
// loudspeaker would; a bad file refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "measure/wavfile.h"

namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Fixture that gives each test a fresh temporary directory for the ramp file and the captured
// output, and deletes it in TearDown.
class AnalyzePolarityTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-polarity-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One second at 44100 Hz of the generator's ramp (rising over 4096
  // samples, then falling back over edgeSamples), times sign.
  std::string WriteRamp(const std::string& name, double sign, int edgeSamples) {
    const std::string path = (dir_ / name).string();
    measure::WavWriter writer;
    EXPECT_TRUE(writer.Open(path, 44100, 1, measure::WavFormat::Float32)) << writer.Error();
    std::vector<float> data(44100);
    for (size_t i = 0; i < data.size(); ++i) {
      // k = i % 4096 repeats the ramp every 4096 samples, so one second at 44100 Hz holds ten full
      // periods and part of an eleventh.
      const double k = static_cast<double>(i % 4096);
      // With edgeSamples 4, k = 0 gives -0.5, rising to 0.5 at k = 4092; k = 4095 gives 0.5 - 3/4
      // = -0.25, and the next period starts again at -0.5. After scaling by sign and 0.5, the peak
      // is plus or minus 0.25.
      const double ramp = k < 4096 - edgeSamples ? -0.5 + k / (4096 - edgeSamples)
                                                 : 0.5 - (k - (4096 - edgeSamples)) / edgeSamples;
      data[i] = static_cast<float>(sign * 0.5 * ramp);
    }
    EXPECT_TRUE(writer.WriteFrames(data.data(), static_cast<int64_t>(data.size())));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  RunResult Run(const std::string& args) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string command = std::string(RM61CTL_PATH) + " analyze polarity " + args + " >" +
                                outPath.string() + " 2>" + errPath.string();
    RunResult r;
    const int raw = std::system(command.c_str());
    // A run that did not exit normally, for example one killed by a signal, reads as status -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(outPath), err(errPath);
    std::stringstream o, e;
    o << out.rdbuf();
    e << err.rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
  }

  std::filesystem::path dir_;
};

// Blank lines are skipped, so a trailing newline still yields the last CSV row.
std::string LastLine(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

TEST_F(AnalyzePolarityTest, SoftEdgesVoteByTheirSignSharpOnesDoNot) {
  struct Case {
    double sign;
    int edge;
    const char* verdict;
  };
  // Edges of four samples must give a verdict matching the sign, while a one-sample drop must give
  // No Lock.
  for (const Case& c : {Case{1, 4, "POSITIVE Polarity"}, Case{-1, 4, "NEGATIVE Polarity"},
                        Case{1, 1, "No Lock"}}) {
    const RunResult r = Run(WriteRamp("ramp.wav", c.sign, c.edge));
    ASSERT_EQ(r.status, 0) << r.err;
    // The file is written at 44100 Hz, so the tool must report that it resampled it.
    EXPECT_NE(r.err.find("resampled to 64000 Hz"), std::string::npos);
    EXPECT_EQ(r.out.rfind("time_s,vote,verdict\n", 0), 0u);
    // One row per block after the first: 1 s at 64000 Hz holds 20 blocks.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 19);
    const std::string last = LastLine(r.out);
    // The verdict is the field after the last comma of the final row.
    EXPECT_EQ(last.substr(last.rfind(',') + 1), c.verdict) << c.sign << " " << c.edge;
  }
}

TEST_F(AnalyzePolarityTest, RefusesMissingFilesAndBadOptions) {
  // A missing file exits with status 1; a missing argument and asking for channel 2 of a mono file
  // both exit with status 2.
  EXPECT_EQ(Run((dir_ / "none.wav").string()).status, 1);
  EXPECT_EQ(Run("").status, 2);
  EXPECT_EQ(Run(WriteRamp("ramp.wav", 1, 4) + " --channel 2").status, 2);
}

}  // namespace
