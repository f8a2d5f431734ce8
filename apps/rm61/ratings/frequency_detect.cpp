// Frequency detection through FFTW3.
#include "apps/rm61/ratings/frequency_detect.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace apps::rm61 {

namespace {

// FFTW's planner is not thread-safe; executing a plan is. Other parts of
// the program plan through their own locks, so the planner is also made
// safe process-wide (FFTW's own lock around planning), once.
std::mutex& PlannerLock() {
  static std::mutex lock;
  static std::once_flag once;
  std::call_once(once, [] { fftw_make_planner_thread_safe(); });
  return lock;
}

}  // namespace

FrequencyDetector::FrequencyDetector() {
  for (int n = 0; n < kSize; ++n) {
    window_[n] = 32767.0 * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kSize - 1)));
  }
  Plan();
}

FrequencyDetector::~FrequencyDetector() { Free(); }

FrequencyDetector::FrequencyDetector(const FrequencyDetector& other) : bin_(other.bin_) {
  for (int n = 0; n < kSize; ++n) window_[n] = other.window_[n];
  Plan();
}

FrequencyDetector& FrequencyDetector::operator=(const FrequencyDetector& other) {
  bin_ = other.bin_;
  return *this;
}

void FrequencyDetector::Plan() {
  in_ = fftw_alloc_real(kSize);
  fftw_complex* out = fftw_alloc_complex(kSize / 2 + 1);
  out_ = out;
  std::lock_guard<std::mutex> lock(PlannerLock());
  plan_ = fftw_plan_dft_r2c_1d(kSize, in_, out, FFTW_ESTIMATE);
}

void FrequencyDetector::Free() {
  {
    std::lock_guard<std::mutex> lock(PlannerLock());
    if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  }
  fftw_free(in_);
  fftw_free(out_);
  plan_ = nullptr;
  in_ = nullptr;
  out_ = nullptr;
}

bool FrequencyDetector::Process(const float* samples, size_t count) {
  if (samples == nullptr || count < static_cast<size_t>(kSize)) return false;
  for (int n = 0; n < kSize; ++n) in_[n] = samples[n] * window_[n];
  // A real input gives the same lower half as a complex FFT with zero
  // imaginary parts; the bins searched all lie in it.
  fftw_execute(static_cast<fftw_plan>(plan_));
  const fftw_complex* out = static_cast<const fftw_complex*>(out_);
  double sum = 0.0;
  for (int k = kFirstBin - 2; k <= kLastBin + 2; ++k) {
    power_[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    if (k >= kFirstBin && k <= kLastBin) sum += power_[k];
  }
  const double threshold = kThreshold * sum / (kLastBin - kFirstBin + 1);
  int found = 0;
  for (int k = kLastBin; k >= kFirstBin; --k) {
    if (power_[k] > threshold) {
      found = k;
      break;
    }
  }
  if (found == 0) return false;
  double weighted = 0.0;
  double total = 0.0;
  for (int i = found - 2; i <= found + 2; ++i) {
    weighted += i * power_[i];
    total += power_[i];
  }
  const double centroid = total > 0.0 ? weighted / total : 0.0;
  // A strong tone below bin 6 leaks into bin 6 far above the mean of the
  // bins searched (which it does not reach); its centroid then lies below
  // bin 6. That is no tone in range: nothing is detected.
  if (centroid < kFirstBin) return false;
  bin_ = centroid;
  return true;
}

std::string FrequencyDetector::MarkerText() const {
  if (bin_ <= 0.0) return {};
  // Rounded to the nearest hertz: the centroid of a tone on a bin lies a
  // hair below it (the mirror image's leakage), and 1 kHz should not read
  // "999Hz".
  return std::to_string(std::lround(FrequencyHz())) + "Hz";
}

}  // namespace apps::rm61
