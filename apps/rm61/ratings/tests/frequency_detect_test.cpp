// Frequency detection of tones in noise.
#include "apps/rm61/ratings/frequency_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace apps::rm61 {
namespace {

std::vector<float> Tones(const std::vector<std::pair<double, double>>& tones, double noise, int count = 6400) {
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, noise);
  std::vector<float> s(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    double v = noise > 0.0 ? gauss(rng) : 0.0;
    for (const auto& [hz, amplitude] : tones) v += amplitude * std::sin(2.0 * std::numbers::pi * hz * n / 64000.0);
    s[n] = static_cast<float>(v);
  }
  return s;
}

TEST(FrequencyDetect, OneKilohertzIsBinSixtyFour) {
  FrequencyDetector d;
  EXPECT_EQ(d.MarkerText(), "");
  const auto s = Tones({{1000.0, 0.3}}, 0.001);
  ASSERT_TRUE(d.Process(s.data(), s.size()));
  EXPECT_NEAR(d.Bin(), 64.0, 0.01);
  EXPECT_NEAR(d.FrequencyHz(), 1000.0, 0.2);
  EXPECT_EQ(d.MarkerText(), "1000Hz");
  // Between bins the centroid follows the tone.
  ASSERT_TRUE(d.Process(Tones({{3210.0, 0.3}}, 0.001).data(), 6400));
  EXPECT_NEAR(d.FrequencyHz(), 3210.0, 3.0);
}

TEST(FrequencyDetect, TheHighestBinAboveTheThresholdAndNothingBelowBinSix) {
  FrequencyDetector d;
  // A lone tone's bin holds about 1/1.5 of its power, and the threshold is
  // 750 / 1842 of the total: two steady tones are never both above it. The
  // stronger one is found, high or low.
  ASSERT_TRUE(d.Process(Tones({{1000.0, 0.3}, {5000.0, 0.2}}, 0.001).data(), 6400));
  EXPECT_NEAR(d.FrequencyHz(), 1000.0, 0.5);
  ASSERT_TRUE(d.Process(Tones({{1000.0, 0.2}, {5000.0, 0.3}}, 0.001).data(), 6400));
  EXPECT_NEAR(d.FrequencyHz(), 5000.0, 0.5);
  // 50 Hz lies at bin 3.2: not detected, the last result stays.
  EXPECT_FALSE(d.Process(Tones({{50.0, 0.5}}, 0.0001).data(), 6400));
  EXPECT_NEAR(d.FrequencyHz(), 5000.0, 0.5);
  // Noise alone, silence and a short block change nothing either.
  EXPECT_FALSE(d.Process(Tones({}, 0.1).data(), 6400));
  EXPECT_FALSE(d.Process(std::vector<float>(6400, 0.0F).data(), 6400));
  EXPECT_FALSE(d.Process(Tones({{1000.0, 0.3}}, 0.0, 4095).data(), 4095));
  EXPECT_NEAR(d.FrequencyHz(), 5000.0, 0.5);
  FrequencyDetector copy(d);
  EXPECT_EQ(copy.Bin(), d.Bin());
  d.Reset();
  EXPECT_EQ(d.Bin(), 0.0);
  EXPECT_EQ(d.MarkerText(), "");
  ASSERT_TRUE(copy.Process(Tones({{2000.0, 0.3}}, 0.001).data(), 6400));
  EXPECT_NEAR(copy.FrequencyHz(), 2000.0, 0.5);
}

}  // namespace
}  // namespace apps::rm61
