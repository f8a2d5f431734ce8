// Files at other rates read at 64000 Hz: length, level and timing of a tone
// survive the conversion; 64000 Hz files pass untouched.
#include "measure/resample.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".wav")).string();
}

struct RateCase {
  int rateHz;
  measure::WavFormat format;
};

class ResampledRead : public ::testing::TestWithParam<RateCase> {};

// A stereo file: a 1 kHz sine at half scale on channel 1, a 3 kHz sine at a
// quarter on channel 2, both starting at phase 0 at the first frame.
TEST_P(ResampledRead, ToneKeepsLengthLevelAndPhase) {
  const auto param = GetParam();
  const std::string path = TempPath("resample");
  const int64_t frames = param.rateHz;  // one second
  {
    std::vector<float> in(2 * frames);
    for (int64_t i = 0; i < frames; ++i) {
      in[2 * i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / param.rateHz);
      in[2 * i + 1] = 0.25f * std::sin(2.0 * M_PI * 3000.0 * i / param.rateHz);
    }
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, param.rateHz, 2, param.format)) << writer.Error();
    ASSERT_TRUE(writer.WriteFrames(in.data(), frames));
    ASSERT_TRUE(writer.Close());
  }
  measure::ResampledWavReader reader(64000);
  ASSERT_TRUE(reader.Open(path)) << reader.Error();
  EXPECT_EQ(reader.Resampled(), param.rateHz != 64000);
  EXPECT_EQ(reader.Info().sampleRateHz, 64000);
  EXPECT_EQ(reader.SourceInfo().sampleRateHz, param.rateHz);
  EXPECT_EQ(reader.Info().frames, 64000);
  EXPECT_EQ(reader.Info().channels, 2);

  // Read in odd-sized pieces to cross the converter's block boundaries.
  std::vector<float> out(2 * 64000 + 2 * 1000);
  int64_t got = 0;
  for (;;) {
    const int64_t n = reader.ReadFrames(out.data() + 2 * got, std::min<int64_t>(777, 64000 + 1000 - got));
    ASSERT_GE(n, 0) << reader.Error();
    if (n == 0) break;
    got += n;
  }
  EXPECT_EQ(got, 64000);

  // Away from the ends (where the converter's filter sees the file's edges)
  // the signal is the same sine sampled at 64000 Hz.
  double err1 = 0.0, err2 = 0.0, ref1 = 0.0, ref2 = 0.0;
  for (int64_t i = 2000; i < 62000; ++i) {
    const double s1 = 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 64000.0);
    const double s2 = 0.25 * std::sin(2.0 * M_PI * 3000.0 * i / 64000.0);
    err1 += (out[2 * i] - s1) * (out[2 * i] - s1);
    err2 += (out[2 * i + 1] - s2) * (out[2 * i + 1] - s2);
    ref1 += s1 * s1;
    ref2 += s2 * s2;
  }
  // Error more than 60 dB below the signal: level and timing are kept
  // (an offset of one sample at 3 kHz would leave the error at -10 dB).
  EXPECT_LT(10.0 * std::log10(err1 / ref1), -60.0);
  EXPECT_LT(10.0 * std::log10(err2 / ref2), -60.0);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampledRead,
                         ::testing::Values(RateCase{44100, measure::WavFormat::Pcm16},
                                           RateCase{48000, measure::WavFormat::Pcm24},
                                           RateCase{96000, measure::WavFormat::Float32},
                                           RateCase{64000, measure::WavFormat::Pcm24}));

TEST(ResampledReadErrors, MissingAndBrokenFilesSayWhy) {
  measure::ResampledWavReader reader;
  EXPECT_FALSE(reader.Open("/nonexistent/file.wav"));
  EXPECT_FALSE(reader.Error().empty());

  const std::string path = TempPath("resample_broken");
  std::ofstream(path) << "RIFF not really a wave file";
  EXPECT_FALSE(reader.Open(path));
  EXPECT_FALSE(reader.Error().empty());
  std::filesystem::remove(path);

  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  EXPECT_FALSE(measure::ReadWholeWavAtRate("/nonexistent/file.wav", 64000, info, frames, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
