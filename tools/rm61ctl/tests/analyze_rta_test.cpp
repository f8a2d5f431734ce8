// Tests of "rm61ctl analyze rta": WAV files of known sines in, band levels
// out as CSV; bad command lines and files refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "measure/wavfile.h"

namespace {

// Exit status (-1 when the command did not exit normally) and the text captured from standard
// output and standard error.
struct RunResult {
  int status = -1;
  std::string out, err;
};

class AnalyzeRtaTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-rta-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of templ in place, giving each test its own directory, which
    // TearDown deletes.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Channel c carries a sine of amplitudes[c] at frequencyHz.
  std::string WriteSine(const std::string& name, int rateHz, double frequencyHz, const std::vector<double>& amplitudes,
                        int frames) {
    const std::string path = (dir_ / name).string();
    measure::WavWriter writer;
    const int channels = static_cast<int>(amplitudes.size());
    EXPECT_TRUE(writer.Open(path, rateHz, channels, measure::WavFormat::Pcm24)) << writer.Error();
    // Frames are interleaved: sample c of frame i sits at i × channels + c.
    std::vector<float> data(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        // The phase is computed afresh from i for every sample, so no rounding error builds up
        // over long files.
        data[static_cast<size_t>(i) * channels + c] =
            static_cast<float>(amplitudes[c] * std::sin(2.0 * std::numbers::pi * frequencyHz * i / rateHz));
      }
    }
    EXPECT_TRUE(writer.WriteFrames(data.data(), frames));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  RunResult Run(const std::string& args) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string command =
        std::string(RM61CTL_PATH) + " analyze rta " + args + " >" + outPath.string() + " 2>" + errPath.string();
    RunResult r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
  }

  // Reads the whole file into a string; a file that could not be opened gives an empty string.
  static std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

// Rows by their first field.
std::map<std::string, std::vector<std::string>> Rows(const std::string& csv, std::string& header, int& count) {
  // The first line goes into header and is not counted; count counts every data line, so two rows
  // with the same first field count twice but the map keeps only the later one.
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, header);
  count = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) fields.push_back(f);
    // getline drops an empty final field; adding it back keeps, for example, the empty centre cell
    // of the Flat row.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    // An empty line has no fields, and at(0) then throws, failing the test.
    rows[fields.at(0)] = fields;
    ++count;
  }
  return rows;
}

TEST_F(AnalyzeRtaTest, SineReadsItsLevelInEveryResolutionAndBroadband) {
  // 3 s of a 1 kHz sine of amplitude 0.5 on the left, 0.05 on the right.
  const std::string file = WriteSine("sine.wav", 64000, 1000.0, {0.5, 0.05}, 3 * 64000);
  // A sine of amplitude a has an RMS of a/√2: 0.5 gives 20·log10(0.3536), about -9.03 dB.
  const double trueDb = 20.0 * std::log10(0.5 / std::sqrt(2.0));
  struct Case {
    const char* resolution;
    int bands;
    const char* first;
    const char* last;
  };
  // Band count and the names of the lowest and highest bands for each resolution.
  const Case cases[] = {{"1/1", 10, "31.5", "16000"},
                        {"1/3", 31, "20", "20000"},
                        {"1/6", 61, "20", "20000"},
                        {"1/12", 121, "19.69", "20160"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    const RunResult r = Run(file + " --resolution " + c.resolution);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header;
    int count = 0;
    auto rows = Rows(r.out, header, count);
    EXPECT_EQ(header, "Band,Centre (Hz),Leq (dB),Max (dB)");
    // Besides the bands there are three rows, Flat, A and C, all read below.
    EXPECT_EQ(count, c.bands + 3);
    ASSERT_TRUE(rows.count(c.first) && rows.count(c.last));
    ASSERT_TRUE(rows.count("1000"));
    // Centres are printed with two decimals.
    EXPECT_EQ(rows["1000"][1], "1000.00");
    // The first second holds the bands' and meters' settling; 0.1 dB
    // covers it over 3 s.
    EXPECT_NEAR(std::stod(rows["1000"][2]), trueDb, 0.15);
    EXPECT_NEAR(std::stod(rows["1000"][3]), trueDb, 0.1);
    // The lowest band lies many octaves below the sine, so it must reject it by more than 60 dB.
    EXPECT_LT(std::stod(rows[c.first][2]), trueDb - 60.0);
    EXPECT_NEAR(std::stod(rows["Flat"][2]), trueDb, 0.1);
    EXPECT_NEAR(std::stod(rows["A"][2]), trueDb, 0.2);
    EXPECT_NEAR(std::stod(rows["C"][2]), trueDb, 0.2);
    EXPECT_EQ(rows["Flat"][1], "");
  }
  // Without --resolution the bands are third octaves.
  EXPECT_EQ(Run(file).out, Run(file + " -r 1/3").out);
  const RunResult right = Run(file + " -r 1/3 --channel 2 --offset 94");
  ASSERT_EQ(right.status, 0) << right.err;
  std::string header;
  int count = 0;
  auto rows = Rows(right.out, header, count);
  // The right channel's 0.05 gives about -23.01 dB, and the offset of 94 makes it about 70.99 dB.
  EXPECT_NEAR(std::stod(rows["1000"][3]), 20.0 * std::log10(0.05 / std::sqrt(2.0)) + 94.0, 0.1);
  EXPECT_NEAR(std::stod(rows["Flat"][2]), 20.0 * std::log10(0.05 / std::sqrt(2.0)) + 94.0, 0.1);
}

// The file is read in blocks of 64 chunks: lengths at and around the block
// size are analysed in whole chunks and the rest is named.
TEST_F(AnalyzeRtaTest, AnalysesWholeChunksAcrossReadsAndNamesTheRest) {
  struct Case {
    int frames;
    int leftOut;
  };
  // A chunk is 640 frames (10 ms at 64 kHz), so a block is 40960; the cases are one whole block,
  // one block and 639 frames over, two blocks, three chunks and 100 frames, and three whole
  // blocks.
  const Case cases[] = {{64 * 640, 0}, {64 * 640 + 639, 639}, {2 * 64 * 640 + 3 * 640 + 100, 100}, {3 * 64 * 640, 0}};
  for (const Case& c : cases) {
    // The left channel is silent, so the 1 kHz level can only come from selecting channel 2.
    const std::string file = WriteSine("block.wav", 64000, 1000.0, {0.0, 0.5}, c.frames);
    const RunResult r = Run(file + " -r 1/1 --channel 2");
    ASSERT_EQ(r.status, 0) << c.frames << ": " << r.err;
    const std::string rest = "the last " + std::to_string(c.leftOut) + " samples";
    // The leftover is reported exactly when there is one, and with its exact count.
    EXPECT_EQ(r.err.find(rest) != std::string::npos, c.leftOut > 0) << c.frames << ": " << r.err;
    std::string header;
    int count = 0;
    auto rows = Rows(r.out, header, count);
    ASSERT_TRUE(rows.count("1000")) << c.frames;
    EXPECT_NEAR(std::stod(rows["1000"][3]), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.2) << c.frames;
  }
}

TEST_F(AnalyzeRtaTest, RefusesBadCommandLinesAndFiles) {
  // 6400 frames are 0.1 s, ten whole chunks.
  const std::string good = WriteSine("good.wav", 64000, 1000.0, {0.1}, 6400);
  // 60 frames at 48 kHz are 80 at 64 kHz: still less than one chunk.
  const std::string slow = WriteSine("slow.wav", 48000, 1000.0, {0.1}, 60);
  // 100 frames are short of one 640-frame chunk.
  const std::string tiny = WriteSine("tiny.wav", 64000, 1000.0, {0.1}, 100);
  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  // Errors in the arguments end with status 2; a channel that the mono file does not have, a file
  // too short, and a missing file end with status 1.
  const Case cases[] = {
      {good + " -r 1/2", 2, "--resolution must be"},
      {good + " -r 1/3 --offset loud", 2, "--offset must be"},
      {good + " -r 1/3 --channel 3", 2, "--channel must be"},
      {"-r 1/3", 2, "a WAV file is needed"},
      {good + " " + good + " -r 1/3", 2, "only one file"},
      {good + " -r 1/3 --channel 2", 1, "there is no channel 2"},
      {slow + " -r 1/3", 1, "less than one 10 ms chunk"},
      {tiny + " -r 1/3", 1, "less than one 10 ms chunk"},
      {(dir_ / "missing.wav").string() + " -r 1/3", 1, "cannot read"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    // A refused run must print no header, and so no partial table.
    EXPECT_EQ(r.out.find("Band,"), std::string::npos) << c.args;
  }
  // Help exits with 0 and prints the options to standard output.
  const RunResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--resolution"), std::string::npos);
}

}  // namespace
