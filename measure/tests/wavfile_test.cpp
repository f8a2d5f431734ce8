// Round trips of the WAV reader and writer in each format, and bad files.
#include "measure/wavfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (name + "_" + std::to_string(::getpid()) + ".wav")).string();
}

struct FormatCase {
  measure::WavFormat format;
  int bits;
  double tolerance;
};

class WavRoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavRoundTrip, StereoSineComesBackWithinTheFormatsResolution) {
  const auto param = GetParam();
  const std::string path = TempPath("roundtrip");
  std::vector<float> in(2 * 6400);
  for (size_t i = 0; i < 6400; ++i) {
    in[2 * i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / 64000.0);
    in[2 * i + 1] = -0.25f;
  }
  {
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 64000, 2, param.format)) << writer.Error();
    ASSERT_TRUE(writer.WriteFrames(in.data(), 6400));
    ASSERT_TRUE(writer.Close());
  }
  measure::WavInfo info;
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(measure::ReadWholeWav(path, info, out, error)) << error;
  EXPECT_EQ(info.sampleRateHz, 64000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 6400);
  EXPECT_EQ(info.bitsPerSample, param.bits);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], param.tolerance) << i;
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, WavRoundTrip,
                         ::testing::Values(FormatCase{measure::WavFormat::Pcm16, 16, 1.0 / 16384},
                                           FormatCase{measure::WavFormat::Pcm24, 24, 1.0 / 4e6},
                                           FormatCase{measure::WavFormat::Float32, 32, 0.0}),
                         [](const auto& info) { return "Bits" + std::to_string(info.param.bits); });

TEST(WavReader, MissingAndGarbageFilesGiveAReason) {
  measure::WavReader reader;
  EXPECT_FALSE(reader.Open("/nonexistent/file.wav"));
  EXPECT_NE(reader.Error().find("/nonexistent/file.wav"), std::string::npos);

  const std::string path = TempPath("garbage");
  std::ofstream(path) << "RIFF not really a wave file at all";
  EXPECT_FALSE(reader.Open(path));
  EXPECT_FALSE(reader.Error().empty());
  std::remove(path.c_str());
}

TEST(WavWriter, IntegerFormatsClipInsteadOfWrapping) {
  const std::string path = TempPath("clip");
  const float in[2] = {1.7f, -1.7f};
  {
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 64000, 1, measure::WavFormat::Pcm16));
    ASSERT_TRUE(writer.WriteFrames(in, 2));
  }
  measure::WavInfo info;
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(measure::ReadWholeWav(path, info, out, error));
  EXPECT_GT(out[0], 0.99f);
  EXPECT_LT(out[1], -0.99f);
  std::remove(path.c_str());
}

}  // namespace
