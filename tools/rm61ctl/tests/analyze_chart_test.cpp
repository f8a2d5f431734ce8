// rm61ctl analyze chart: the strip chart of a WAV file through the
// analyser's engine, its CSV and chart file, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rm61/readouts/chart_file.h"

namespace {

class AnalyzeChartTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-chart-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Stereo 16-bit, a 1 kHz sine of rms on channel 1, with a LIST chunk
  // between "fmt " and "data".
  std::string WriteTone(const std::string& name, int frames, double rms, int rate = 64000) {
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&b](const char* t) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    put(0, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate) * 4, 4);
    put(4, 2);
    put(16, 2);
    tag("LIST");
    put(8, 4);
    tag("INFO");
    tag("abcd");
    tag("data");
    put(static_cast<uint32_t>(frames) * 4, 4);
    for (int i = 0; i < frames; ++i) {
      const double x = rms * std::sqrt(2.0) * std::sin(2 * M_PI * 1000.0 * i / 64000.0);
      put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767.0 * x))), 2);
      put(0, 2);
    }
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }

  int Run(const std::string& args, std::string& out, std::string& err) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string command = std::string(RM61CTL_PATH) + " analyze chart " + args + " >" + outPath.string() +
                                " 2>" + errPath.string();
    const int raw = std::system(command.c_str());
    out = Slurp(outPath);
    err = Slurp(errPath);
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

TEST_F(AnalyzeChartTest, ChartOfAToneWithAListChunk) {
  // 0.1 RMS: 40 dB with the engine's offset, 20 dB at 20 dB gain.
  const std::string wav = WriteTone("tone.wav", 64000 * 3, 0.1);
  const std::string cha = (dir_ / "tone.cha").string();
  std::string out;
  std::string err;
  ASSERT_EQ(Run(wav + " --minutes 1 --output " + cha, out, err), 0) << err;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "time_ms,level_db,leq_dB");
  int points = 0;
  double leq = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Leq,,", 0) == 0) leq = std::stod(line.substr(5));
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++points;
  }
  EXPECT_EQ(points, 15);  // 3 s at 200 ms
  EXPECT_NEAR(leq, 20.0, 0.5);  // the first blocks rise from silence
  apps::rm61::ChartData data;
  ASSERT_TRUE(apps::rm61::ReadChartFile(cha, data, err)) << err;
  ASSERT_EQ(data.points.size(), 15U);
  EXPECT_EQ(data.points.back().timeMs, 3000);
  EXPECT_EQ(data.weightingWord, "A");
  // The file keeps whole dB, truncated: a tone of 20.7 dB is stored as 20
  // (rounding would give 21), one of 21.3 dB as 21.
  for (const double levelDb : {20.7, 21.3}) {
    const std::string name = "tone" + std::to_string(static_cast<int>(levelDb * 10));
    const std::string chart = (dir_ / (name + ".cha")).string();
    ASSERT_EQ(Run(WriteTone(name + ".wav", 64000 * 3, 0.1 * std::pow(10.0, (levelDb - 20.0) / 20.0)) +
                      " --minutes 1 --output " + chart,
                  out, err),
              0)
        << err;
    ASSERT_TRUE(apps::rm61::ReadChartFile(chart, data, err)) << err;
    ASSERT_FALSE(data.points.empty());
    EXPECT_EQ(static_cast<int>(data.points.back().levelDb), static_cast<int>(std::floor(levelDb))) << levelDb;
  }

  // In volts at a constant of 100 dB: 120 dB is 1 V.
  ASSERT_EQ(Run(wav + " --unit V --calibration 100", out, err), 0) << err;
  EXPECT_NE(out.find("time_ms,level_db,leq_V ~"), std::string::npos);
  const auto max = out.find("Max,,");
  ASSERT_NE(max, std::string::npos);
  EXPECT_NEAR(std::stod(out.substr(max + 5)), 1.0, 0.01);
}

TEST_F(AnalyzeChartTest, RefusalsAndUsage) {
  std::string out;
  std::string err;
  EXPECT_EQ(Run(WriteTone("short.wav", 3000, 0.1), out, err), 1);
  EXPECT_NE(err.find("Insufficient samples in WAV file"), std::string::npos) << err;
  EXPECT_EQ(Run(WriteTone("rate.wav", 64000, 0.1, 48000), out, err), 1);
  EXPECT_NE(err.find("WAV file sample rate is not 64,000"), std::string::npos) << err;
  EXPECT_EQ(Run((dir_ / "none.wav").string(), out, err), 1);
  EXPECT_NE(err.find("Cannot open WAV file"), std::string::npos) << err;
  const std::string wav = WriteTone("ok.wav", 8000, 0.1);
  EXPECT_EQ(Run(wav + " --weighting Z", out, err), 2);
  EXPECT_EQ(Run(wav + " --gain 10", out, err), 2);
  EXPECT_EQ(Run("", out, err), 2);
  EXPECT_EQ(Run(wav + " --output " + (dir_ / "no" / "x.cha").string(), out, err), 1);
  EXPECT_NE(err.find("Cannot create Chart File :-("), std::string::npos) << err;
}

}  // namespace
