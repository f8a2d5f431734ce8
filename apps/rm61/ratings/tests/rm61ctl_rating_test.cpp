// "rm61ctl analyze rta --rating": the NC and NR ratings of a recording's
// octave spectrum, from WAV files holding one sine per octave band at the
// levels of a known curve.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rm61/ratings/noise_ratings.h"
#include "measure/wavfile.h"

namespace apps::rm61 {
namespace {

constexpr double kOffsetDb = 100.0;  // a full-scale sine reads 97 dB

class RatingCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-rating-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One sine at each octave centre (Hz) with its band level (dB with the
  // offset), four seconds at 64000 Hz. The tones fade in over 0.2 s: an
  // abrupt start splashes into every band, and the mean over the file
  // would carry it.
  std::string Write(const std::vector<std::pair<double, double>>& tones) {
    const std::string path = (dir_ / "tones.wav").string();
    measure::WavWriter writer;
    EXPECT_TRUE(writer.Open(path, 64000, 1, measure::WavFormat::Float32)) << writer.Error();
    std::vector<float> data(256000);
    for (size_t n = 0; n < data.size(); ++n) {
      double v = 0.0;
      for (const auto& [hz, levelDb] : tones) {
        v += std::sqrt(2.0) * std::pow(10.0, (levelDb - kOffsetDb) / 20.0) *
             std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 64000.0);
      }
      const double fade = std::min(1.0, static_cast<double>(n) / 12800.0);
      data[n] = static_cast<float>(v * fade * fade);
    }
    EXPECT_TRUE(writer.WriteFrames(data.data(), static_cast<int64_t>(data.size())));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  std::pair<int, std::string> Run(const std::string& args) {
    const std::string out = (dir_ / "out.txt").string();
    const std::string command = std::string(RM61CTL_PATH) + " analyze rta " + args + " >" + out + " 2>&1";
    const int raw = std::system(command.c_str());
    std::stringstream s;
    s << std::ifstream(out).rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, s.str()};
  }

  std::filesystem::path dir_;
};

// The analyser's octave centres 62.5 Hz .. 8 kHz (exact halvings of 16 kHz).
constexpr double kCentres[kNcBands] = {62.5, 125, 250, 500, 1000, 2000, 4000, 8000};

TEST_F(RatingCommandTest, NcOfTonesJustBelowTheNc40CurveAndOneBandRaised) {
  std::vector<std::pair<double, double>> tones;
  for (int b = 0; b < kNcBands; ++b) tones.emplace_back(kCentres[b], NcCurves()[5][b] - 0.4);
  const std::string args = " --rating nc --offset " + std::to_string(kOffsetDb);
  auto [status, out] = Run(Write(tones) + args);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "NC-40\n");
  tones[4].second += 1.0;  // 1 kHz 0.6 dB above NC-40's 41 dB
  std::tie(status, out) = Run(Write(tones) + args);
  EXPECT_EQ(out, "NC-41\n");
  tones[0].second = 85.0;  // 63 Hz above NC-65
  std::tie(status, out) = Run(Write(tones) + args);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "NC++\n");
}

TEST_F(RatingCommandTest, NrAndBadOptions) {
  // NR-30 from 125 Hz up; the two lowest bands stay quiet (a strong 31 Hz
  // tone lifts the 63 Hz band by its skirt, and settles slowly).
  std::vector<std::pair<double, double>> tones;
  for (int b = 2; b < kNcBands; ++b) tones.emplace_back(kCentres[b], NrCurves()[3][b + 1] - 0.4);
  const std::string path = Write(tones);
  auto [status, out] = Run(path + " --rating nr --offset " + std::to_string(kOffsetDb));
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "NR-30\n");
  EXPECT_EQ(Run(path + " --rating nx").first, 2);
  EXPECT_EQ(Run(path + " --rating nc --resolution 1/3").first, 2);
  EXPECT_EQ(Run(path + " --rating nc --resolution 1/1 --offset 100").first, 0);
}

}  // namespace
}  // namespace apps::rm61
