// Real transforms on FFTW for the impulse response engines.
#include "measure/fft.h"

#include <fftw3.h>

#include <mutex>

namespace measure {

namespace {
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

RealFft::RealFft(size_t size) : size_(size) {
  time_ = static_cast<double*>(fftw_malloc(sizeof(double) * size_));
  spectrum_ = reinterpret_cast<std::complex<double>*>(fftw_malloc(sizeof(fftw_complex) * Bins()));
  std::lock_guard<std::mutex> lock(PlannerMutex());
  forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(size_), time_, reinterpret_cast<fftw_complex*>(spectrum_),
                                  FFTW_ESTIMATE);
  inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(size_), reinterpret_cast<fftw_complex*>(spectrum_), time_,
                                  FFTW_ESTIMATE);
}

RealFft::~RealFft() {
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftw_destroy_plan(static_cast<fftw_plan>(forward_));
    fftw_destroy_plan(static_cast<fftw_plan>(inverse_));
  }
  fftw_free(time_);
  fftw_free(spectrum_);
}

void RealFft::Forward() { fftw_execute(static_cast<fftw_plan>(forward_)); }

void RealFft::Inverse() {
  fftw_execute(static_cast<fftw_plan>(inverse_));
  const double scale = 1.0 / static_cast<double>(size_);
  for (size_t i = 0; i < size_; ++i) time_[i] *= scale;
}

size_t FftFriendlySize(size_t n) {
  if (n < 2) return 2;
  for (size_t m = n;; ++m) {
    size_t r = m;
    for (size_t p : {2u, 3u, 5u}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return m;
  }
}

}  // namespace measure
