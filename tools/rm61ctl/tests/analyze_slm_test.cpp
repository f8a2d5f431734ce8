// Tests of "rm61ctl analyze slm": WAV files of known sines in, CSV levels out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "measure/wavfile.h"

namespace {

// Exit status of the run (-1 if it did not exit normally) and its captured standard output and
// error.
struct RunResult {
  int status = -1;
  std::string out, err;
};

class AnalyzeSlmTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-slm-XXXXXX").string();
    // mkdtemp replaces XXXXXX in templ's own buffer; the directory is per test and removed in
    // TearDown.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes a file of sines: channel c has amplitude amplitudes[c] at 1 kHz.
  std::string WriteSines(const std::string& name, int rateHz, measure::WavFormat format,
                         const std::vector<double>& amplitudes, int frames) {
    const std::string path = (dir_ / name).string();
    measure::WavWriter writer;
    const int channels = static_cast<int>(amplitudes.size());
    EXPECT_TRUE(writer.Open(path, rateHz, channels, format)) << writer.Error();
    std::vector<float> data(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        // Interleaved layout: channel c of frame i sits at i × channels + c, every channel at 1
        // kHz and in phase.
        data[static_cast<size_t>(i) * channels + c] =
            static_cast<float>(amplitudes[c] * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rateHz));
      }
    }
    EXPECT_TRUE(writer.WriteFrames(data.data(), frames));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  RunResult Run(const std::string& args) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string command = std::string(RM61CTL_PATH) + " analyze slm " + args + " >" + outPath.string() +
                                " 2>" + errPath.string();
    RunResult r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
  }

  // Whole file as a string; one that cannot be opened yields "".
  static std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

// Unlike the other splitters here, an empty last field is not restored, so a row ending in a comma
// comes out one cell short, which the per-line size check below would report.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream cellStream(line);
    std::string cell;
    while (std::getline(cellStream, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Finds the column by its header name and parses row's cell; an unknown name adds a non-fatal
// failure and returns NaN, so any comparison with it fails too. An empty cell makes stod throw,
// which is why Cell exists.
double Column(const std::vector<std::vector<std::string>>& rows, size_t row, const std::string& name) {
  const auto& header = rows.at(0);
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return std::stod(rows.at(row).at(i));
  }
  ADD_FAILURE() << "no column " << name;
  return NAN;
}

std::string Cell(const std::vector<std::vector<std::string>>& rows, size_t row, const std::string& name) {
  const auto& header = rows.at(0);
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return rows.at(row).at(i);
  }
  ADD_FAILURE() << "no column " << name;
  return "";
}

TEST_F(AnalyzeSlmTest, LevelsOfEachFormatAndChannel) {
  struct Row {
    const char* name;
    measure::WavFormat format;
    std::vector<double> amplitudes;
    const char* args;
    double expectedZDb;
    int clip;
  };
  // Expected Z level is 20·log10(a/√2) plus any offset: 0.5 gives -9.03, 0.999 gives -3.02, and
  // 0.5 with offset 100 gives 90.97; only the 0.999 sine is expected to count as clipped.
  const Row rows[] = {
      {"pcm16-mono.wav", measure::WavFormat::Pcm16, {0.5}, "", -9.03, 0},
      {"pcm24-stereo.wav", measure::WavFormat::Pcm24, {0.5, 0.999}, "--channel 2", -3.02, 1},
      {"float-stereo.wav", measure::WavFormat::Float32, {0.5, 0.1}, "-c 1", -9.03, 0},
      {"float-offset.wav", measure::WavFormat::Float32, {0.5}, "--offset 100", 90.97, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 1.55 s: fifteen whole results, one of five blocks, 320 samples left over.
    const std::string path = WriteSines(row.name, 64000, row.format, row.amplitudes, 99520);
    const RunResult r = Run(path + " " + row.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("last 320 samples"), std::string::npos) << r.err;
    const auto csv = ParseCsv(r.out);
    ASSERT_EQ(csv.size(), 1u + 16u);
    // The headers LAI, LCI and LZI sit fifteen columns apart, so the 45 form three groups of
    // fifteen; every row must have exactly as many cells as the header.
    EXPECT_EQ(csv[0].size(), 2u + 45u + 4u + 36u);
    for (const auto& line : csv) EXPECT_EQ(line.size(), csv[0].size());
    EXPECT_EQ(csv[0][2], "LAI");
    EXPECT_EQ(csv[0][17], "LCI");
    EXPECT_EQ(csv[0][32], "LZI");
    // The first row comes after ten chunks, that is 0.1 s.
    EXPECT_DOUBLE_EQ(Column(csv, 1, "Time (s)"), 0.1);
    EXPECT_DOUBLE_EQ(Column(csv, 16, "Time (s)"), 1.55);
    EXPECT_NEAR(Column(csv, 16, "LZEQ"), row.expectedZDb, 0.03);
    EXPECT_NEAR(Column(csv, 16, "LZF"), row.expectedZDb, 0.03);
    EXPECT_NEAR(Column(csv, 16, "LAEQ"), row.expectedZDb, 0.1);
    EXPECT_NEAR(Column(csv, 16, "Oct 1000 F"), row.expectedZDb, 0.2);
    EXPECT_EQ(Column(csv, 16, "Clip"), row.clip);
    // A minimum is empty until its weighting has settled (1 s for Fast, 7 s
    // for Slow), then the settled level: never a placeholder.
    EXPECT_EQ(Cell(csv, 9, "LZF Min"), "");
    EXPECT_NEAR(Column(csv, 16, "LZF Min"), row.expectedZDb, 0.03);
    EXPECT_EQ(Cell(csv, 16, "LZS Min"), "");
    EXPECT_EQ(Cell(csv, 16, "LAS Min"), "");
  }
}

TEST_F(AnalyzeSlmTest, ClippingShowsInTheClipColumn) {
  // Amplitude 1.0 reaches full scale; 6400 frames are exactly one 0.1 s row with no samples left
  // over, so nothing should reach standard error.
  const std::string path = WriteSines("loud.wav", 64000, measure::WavFormat::Float32, {1.0}, 6400);
  const RunResult r = Run(path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto csv = ParseCsv(r.out);
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(Column(csv, 1, "Clip"), 1);
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(AnalyzeSlmTest, NonFiniteSamplesAreMeasuredAsSilence) {
  const std::string path = (dir_ / "nan.wav").string();
  {
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 64000, 1, measure::WavFormat::Float32));
    // One second at 64 kHz: 100 chunks, ten result rows.
    std::vector<float> data(64000);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 64000.0));
    }
    // Only two of 64000 samples are replaced, so treating them as silence leaves the level within
    // 0.05 dB of -9.03.
    data[5000] = NAN;
    data[6000] = INFINITY;
    ASSERT_TRUE(writer.WriteFrames(data.data(), 64000));
  }
  const RunResult r = Run(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 samples were not finite"), std::string::npos) << r.err;
  const auto csv = ParseCsv(r.out);
  ASSERT_EQ(csv.size(), 11u);
  EXPECT_NEAR(Column(csv, 10, "LZF"), -9.03, 0.05);
  EXPECT_NEAR(Column(csv, 10, "LZEQ"), -9.03, 0.05);
}

TEST_F(AnalyzeSlmTest, RefusesWhatItCannotMeasure) {
  struct Row {
    const char* name;
    int rateHz;
    int channels;
    int frames;
    const char* args;
    int status;
    const char* message;
  };
  // 400 frames at 44.1 kHz are about 580 at 64 kHz, and 639 frames are one short of a 640-frame
  // block; a missing channel ends with 1, bad arguments with 2.
  const Row rows[] = {
      {"rate48k.wav", 48000, 1, 4800, "--channel 2", 1, "no channel 2"},
      {"rate44k.wav", 44100, 2, 400, "", 1, "less than one 10 ms block"},
      {"mono.wav", 64000, 1, 6400, "--channel 2", 1, "no channel 2"},
      {"short.wav", 64000, 1, 639, "", 1, "less than one 10 ms block"},
      {"ok.wav", 64000, 1, 6400, "--channel 3", 2, "--channel must be 1 or 2"},
      {"ok2.wav", 64000, 1, 6400, "--offset loud", 2, "--offset must be a level"},
      {"ok3.wav", 64000, 1, 6400, "extra.wav", 2, "only one file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = WriteSines(row.name, row.rateHz, measure::WavFormat::Pcm16,
                                        std::vector<double>(row.channels, 0.5), row.frames);
    const RunResult r = Run(path + " " + row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("0.10,"), std::string::npos);  // no result rows
  }
  // Missing and unreadable files.
  RunResult r = Run((dir_ / "missing.wav").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
  // The file starts with RIFF but is not a valid WAV, so it must be refused like a missing one.
  std::ofstream((dir_ / "junk.wav").string()) << "RIFF not really a wave file";
  r = Run((dir_ / "junk.wav").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
  // No file at all is a command-line error.
  r = Run("");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
