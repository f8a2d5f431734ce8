// Tests of "rm61ctl analyze rt60": a recorded decay of known reverberation
// time in, one CSV row per band out; bad command lines and files refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measure/wavfile.h"

namespace {

// Exit status of the command, or -1 when the shell did not exit normally; out and err hold what it
// wrote to standard output and standard error.
struct RunResult {
  int status = -1;
  std::string out, err;
};

class AnalyzeRt60Test : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of templ,
    // which then names a new directory for this test alone; TearDown removes it with all the files
    // written into it.
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-rt60-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // 0.2 s of quiet, then white noise decaying by 60 dB in rtS, over a
  // background 70 dB down; seconds long in all.
  std::string WriteDecay(const std::string& name, int rateHz, double rtS, double seconds) {
    const std::string path = (dir_ / name).string();
    measure::WavWriter writer;
    EXPECT_TRUE(writer.Open(path, rateHz, 1, measure::WavFormat::Float32)) << writer.Error();
    // A fixed seed makes every run write the same noise, so the tolerances below hold run after
    // run.
    std::mt19937 random(9);
    std::normal_distribution<double> gauss(0, 1);
    // For example, 3.0 s at 64000 Hz gives n = 192000 frames, of which lead = 12800 are quiet.
    const size_t n = static_cast<size_t>(seconds * rateHz), lead = static_cast<size_t>(0.2 * rateHz);
    std::vector<float> data(n);
    for (size_t i = 0; i < n; ++i) {
      // i is made a double before lead is subtracted, so t is negative during the lead rather than
      // wrapping round; those frames are zeroed on the next line anyway.
      const double t = (static_cast<double>(i) - lead) / rateHz;
      // The envelope 10^(-3t/rt) falls by a factor of 1000, which is 60 dB, at t = rt: with rt
      // 0.5, t = 0.5 gives 0.1 × 0.001.
      const double decay = i < lead ? 0.0 : 0.1 * std::pow(10.0, -3.0 * t / rtS) * gauss(random);
      // The background of 3e-5 against the 0.1 start is 20·log10(3e-4), about -70.5 dB.
      data[i] = static_cast<float>(decay + 3e-5 * gauss(random));
    }
    EXPECT_TRUE(writer.WriteFrames(data.data(), static_cast<int64_t>(n)));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  RunResult Run(const std::string& args) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    // args are pasted in unquoted, so the shell splits them into separate arguments, and an empty
    // args leaves only the file redirections.
    const std::string command = std::string(RM61CTL_PATH) + " analyze rt60 " + args + " >" +
                                outPath.string() + " 2>" + errPath.string();
    RunResult r;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status; WEXITSTATUS gives the tool's exit code, and a run ended
    // by a signal counts as -1.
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

// getline drops an empty last field, so a line ending in a comma gets one empty cell added back:
// "a,b," gives a, b and "", the same count as the header.
std::vector<std::vector<std::string>> Csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream cellIn(line);
    std::string cell;
    while (std::getline(cellIn, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

TEST_F(AnalyzeRt60Test, RowPerBandWithProgramAndLeastSquaresTimes) {
  const std::string path = WriteDecay("decay.wav", 64000, 0.5, 3.0);
  const RunResult all = Run(path);
  ASSERT_EQ(all.status, 0) << all.err;
  const auto rows = Csv(all.out);
  // One header and ten octave bands; 1kHz at row 6 puts the first band at 31.5 Hz.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0][0], "band");
  EXPECT_EQ(rows[0][5], "iso3382_t20_s");
  ASSERT_EQ(rows[6][0], "1kHz");
  ASSERT_EQ(rows[6].size(), rows[0].size());
  // Each of these columns must read the 0.5 s decay within 40 ms; a failure prints that column's
  // header name.
  for (int column : {2, 3, 5, 6}) {
    EXPECT_NEAR(std::stod(rows[6][static_cast<size_t>(column)]), 0.5, 0.04) << rows[0][static_cast<size_t>(column)];
  }
  EXPECT_LT(std::stod(rows[6][8]), -0.99);  // the fit's correlation
  // The quiet lead followed by a sudden decay must be classed as an impulse decay, and that class
  // is reported on standard error.
  EXPECT_NE(all.err.find("impulse decay"), std::string::npos) << all.err;

  // Third-octave resolution with one band asked for gives the header and a single row.
  const RunResult one = Run(path + " --resolution 1/3 --band 630");
  ASSERT_EQ(one.status, 0) << one.err;
  const auto third = Csv(one.out);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[1][0], "630Hz");
  EXPECT_NEAR(std::stod(third[1][2]), 0.5, 0.06);
}

TEST_F(AnalyzeRt60Test, RefusesWhatItCannotEvaluate) {
  // Used only at the end, where a rate other than 64 kHz must be resampled rather than refused.
  const std::string wrongRate = WriteDecay("48k.wav", 48000, 0.5, 1.0);
  const std::string good = WriteDecay("good.wav", 64000, 0.5, 1.0);
  // Expected exit status (1 for a file that cannot be used, 2 for a bad command line) and a phrase
  // standard error must contain.
  struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {(dir_ / "missing.wav").string(), 1, "missing.wav"},
      {good + " --resolution 1/6", 2, "1/1 or 1/3"},
      {good + " --band 1001", 2, "no octave band at 1001 Hz"},
      {good + " --band fast", 2, "--band takes a frequency"},
      {good + " --start later", 2, "auto, impulse or noise"},
      {good + " --channel 2", 2, "not 2"},
      {"", 2, "a WAV file is needed"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  // Another rate is not refused: the decay is resampled, said once, and
  // reads the same time.
  const RunResult resampled = Run(wrongRate + " --band 1000");
  ASSERT_EQ(resampled.status, 0) << resampled.err;
  EXPECT_NE(resampled.err.find("resampled to 64000 Hz"), std::string::npos) << resampled.err;
  const auto rows = Csv(resampled.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(std::stod(rows[1][2]), 0.5, 0.06);
}

}  // namespace
