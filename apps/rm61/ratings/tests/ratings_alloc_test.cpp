// A display tick of the spectrograph and a frequency detection allocate
// nothing: their buffers are sized when they are built.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apps/rm61/ratings/frequency_detect.h"
#include "apps/rm61/ratings/noise_ratings.h"
#include "apps/rm61/ratings/spectrograph.h"
#include "measure/testing/count_allocations.h"

using test_support::allocations;

namespace apps::rm61 {
namespace {

// Every buffer and object is built before the allocation count is read, so the fifty ticks of
// spectrograph rows, frequency detection and both ratings must leave that count unchanged.
TEST(RatingsAllocations, NoneInATick) {
  SpectrographImage image(760, 400);
  FrequencyDetector detector;
  std::vector<float> levels(121);
  std::vector<SpectrographCell> cells(121);
  std::vector<float> samples(6400);
  // A sine advancing 0.2 radians per sample is 0.2 / (2π) × 64000 ≈ 2037 Hz at 64000 Hz, the
  // frequency the detector is expected to report within 3 Hz.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.3 * std::sin(0.2 * i));
  double octaves[10] = {60, 55, 50, 45, 40, 38, 36, 34, 32, 30};
  float differences[16] = {};
  const long before = allocations.load();
  for (int tick = 0; tick < 50; ++tick) {
    // (n * tick) % 50 keeps every level within 40 to 89 dB, inside the 0 to 90 dB scale, while
    // giving each tick a different row.
    for (int n = 0; n < 121; ++n) levels[n] = static_cast<float>(40 + (n * tick) % 50);
    EvenCells(levels.data(), 121, 0.0, 90.0, image.Width(), image.Height(), cells.data());
    image.AddRow(cells.data(), 121);
    detector.Process(samples.data(), samples.size());
    RateDisplayedOctaves(NoiseRating::NC, octaves);
    RateNic(differences);
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_NEAR(detector.FrequencyHz(), 0.2 / (2 * 3.141592653589793) * 64000.0, 3.0);
}

}  // namespace
}  // namespace apps::rm61
