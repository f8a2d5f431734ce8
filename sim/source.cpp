// Signal sources of the virtual module.
#include "sim/source.h"

#include <cmath>
#include <numbers>

namespace sim {

namespace {
constexpr double kFrameRateHz = 64000.0;
}

void SilenceSource::Render(int64_t, double* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = 0.0;
}

SineSource::SineSource(double frequencyHz, double amplitude, double phaseRad)
    : frequencyHz_(frequencyHz), amplitude_(amplitude), phaseRad_(phaseRad) {}

void SineSource::Render(int64_t firstFrame, double* out, size_t count) {
  // The phase is taken modulo one period from the frame number, so that hours
  // of signal keep full precision.
  const double cyclesPerFrame = frequencyHz_ / kFrameRateHz;
  for (size_t i = 0; i < count; ++i) {
    const int64_t frame = firstFrame + static_cast<int64_t>(i);
    double cycles = std::fmod(static_cast<double>(frame) * cyclesPerFrame, 1.0);
    out[i] = amplitude_ * std::sin(2.0 * std::numbers::pi * cycles + phaseRad_);
  }
}

}  // namespace sim
