// Recordings at other rates: the same signal written at 44100 or 48000 Hz
// and at 64000 Hz gives the same figures from "analyze rta" and "analyze slm",
// and the resampled run says so in one line on standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measure/wavfile.h"

namespace {

struct Component {
  double frequencyHz, amplitude, phase;
};

// A 1 kHz tone, or pink noise made of sines on a 1 Hz grid from 20 Hz to
// 20 kHz with amplitudes falling as 1/sqrt(f) and random phases: a signal
// defined in continuous time, so that both rates sample the same thing.
std::vector<Component> Tone() { return {{1000.0, 0.5, 0.0}}; }

std::vector<Component> PinkNoise() {
  std::mt19937 random(61);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  std::vector<Component> parts;
  // Log-spaced lines, each carrying the power of the grid lines around it.
  const int lines = 300;
  for (int k = 0; k < lines; ++k) {
    const double f = std::round(20.0 * std::pow(1000.0, (k + 0.5) / lines));
    parts.push_back({f, 0.02, phase(random)});  // equal power per log step: pink
  }
  return parts;
}

struct RunResult {
  int status = -1;
  std::string out, err;
};

class AnalyzeResampledTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-resampled-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<Component>& parts, int rateHz,
                    measure::WavFormat format, double seconds) {
    const std::string path = (dir_ / name).string();
    const int frames = static_cast<int>(seconds * rateHz);
    std::vector<float> data(frames);
    for (int i = 0; i < frames; ++i) {
      double s = 0.0;
      for (const auto& c : parts) s += c.amplitude * std::sin(2.0 * std::numbers::pi * c.frequencyHz * i / rateHz + c.phase);
      data[i] = static_cast<float>(s);
    }
    measure::WavWriter writer;
    EXPECT_TRUE(writer.Open(path, rateHz, 1, format)) << writer.Error();
    EXPECT_TRUE(writer.WriteFrames(data.data(), frames));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  RunResult Run(const std::string& args) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string command = std::string(RM61CTL_PATH) + " " + args + " >" + outPath.string() + " 2>" +
                                errPath.string();
    RunResult r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
  }

  static std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

std::vector<std::vector<std::string>> Csv(const std::string& text) {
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

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct SignalCase {
  const char* name;
  std::vector<Component> (*make)();
  measure::WavFormat format;
  int rateHz;
};

TEST_F(AnalyzeResampledTest, FiguresOf44kAnd48kFilesMatchThoseOfTheSameSignalAt64k) {
  const SignalCase cases[] = {{"tone", &Tone, measure::WavFormat::Pcm16, 48000},
                              {"pink", &PinkNoise, measure::WavFormat::Float32, 48000},
                              {"pink", &PinkNoise, measure::WavFormat::Pcm24, 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.rateHz));
    const std::string rate = std::to_string(c.rateHz);
    const auto parts = c.make();
    const std::string at64 = Write(std::string(c.name) + "64.wav", parts, 64000, measure::WavFormat::Float32, 2.0);
    const std::string atRate = Write(std::string(c.name) + rate + ".wav", parts, c.rateHz, c.format, 2.0);

    // Band levels: every band with energy in it within 0.05 dB, and the
    // broadband rows too.
    const RunResult rta64 = Run("analyze rta " + at64 + " --resolution 1/3");
    const RunResult rtaRate = Run("analyze rta " + atRate + " --resolution 1/3");
    ASSERT_EQ(rta64.status, 0) << rta64.err;
    ASSERT_EQ(rtaRate.status, 0) << rtaRate.err;
    EXPECT_TRUE(rta64.err.empty()) << rta64.err;
    EXPECT_EQ(Lines(rtaRate.err), 1) << rtaRate.err;
    EXPECT_NE(rtaRate.err.find(rate + " Hz; resampled to 64000 Hz"), std::string::npos) << rtaRate.err;
    const auto a = Csv(rta64.out), b = Csv(rtaRate.out);
    ASSERT_EQ(a.size(), b.size());
    int compared = 0;
    for (size_t r = 1; r < a.size(); ++r) {
      ASSERT_EQ(a[r][0], b[r][0]);
      if (a[r][2] == "-inf" || std::stod(a[r][2]) < -60.0) continue;  // bands the signal leaves empty
      EXPECT_NEAR(std::stod(b[r][2]), std::stod(a[r][2]), 0.05) << "band " << a[r][0];
      ++compared;
    }
    EXPECT_GE(compared, c.make == &Tone ? 4 : 30);

    // Meter: the file's Leq in A, C and Z and in the octave bands.
    const RunResult slm64 = Run("analyze slm " + at64);
    const RunResult slmRate = Run("analyze slm " + atRate);
    ASSERT_EQ(slm64.status, 0) << slm64.err;
    ASSERT_EQ(slmRate.status, 0) << slmRate.err;
    EXPECT_EQ(Lines(slmRate.err), 1) << slmRate.err;
    const auto s = Csv(slm64.out), t = Csv(slmRate.out);
    ASSERT_EQ(s.size(), t.size());
    ASSERT_GE(s.size(), 2u);
    const auto& header = s[0];
    for (size_t i = 0; i < header.size(); ++i) {
      const std::string& h = header[i];
      if (h != "LAEQ" && h != "LCEQ" && h != "LZEQ" && h.find(" EQ") == std::string::npos) continue;
      const double x = std::stod(s.back().at(i)), y = std::stod(t.back().at(i));
      if (x < -60.0) continue;
      EXPECT_NEAR(y, x, 0.05) << h;
    }
  }
}

}  // namespace
