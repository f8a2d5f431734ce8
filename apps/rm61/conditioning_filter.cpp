// The module input's conditioning filter.
#include "apps/rm61/conditioning_filter.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "measure/denormals.h"

namespace apps::rm61 {

void ConditioningFilter::Process(float* samples, int count) {
  const measure::ScopedFlushToZero flush;
  for (int pass = 0; pass < 2; ++pass) {
    float w1 = w1_[pass];
    float w2 = w2_[pass];
    for (int i = 0; i < count; ++i) {
      const float w = samples[i] - kA1 * w1 - kA2 * w2;
      samples[i] = kB0 * w + kB1 * w1 + kB2 * w2;
      w2 = w1;
      w1 = w;
    }
    w1_[pass] = w1;
    w2_[pass] = w2;
  }
}

double ConditioningFilter::ResponseMagnitude(double frequencyHz) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / 64000.0);
  const std::complex<double> h = (static_cast<double>(kB0) + static_cast<double>(kB1) * z +
                                  static_cast<double>(kB2) * z * z) /
                                 (1.0 + static_cast<double>(kA1) * z + static_cast<double>(kA2) * z * z);
  return std::abs(h * h);
}

}  // namespace apps::rm61
