// A real transform of one size on FFTW (double precision) for the impulse
// response engines: plans made once under one lock (FFTW's planner is not
// thread-safe), executed on the object's own aligned buffers.
#pragma once

#include <complex>
#include <cstddef>

namespace measure {

class RealFft {
 public:
  // size: 2 .. 2^26 points.
  explicit RealFft(size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t Size() const { return size_; }
  size_t Bins() const { return size_ / 2 + 1; }
  // The time buffer (Size() values) and the spectrum (Bins() values).
  double* Time() { return time_; }
  std::complex<double>* Spectrum() { return spectrum_; }
  // Time() to Spectrum(), unscaled.
  void Forward();
  // Spectrum() to Time(), scaled by 1 / Size() so that the pair is identity.
  // The spectrum is overwritten.
  void Inverse();

 private:
  size_t size_;
  double* time_ = nullptr;
  std::complex<double>* spectrum_ = nullptr;
  void* forward_ = nullptr;
  void* inverse_ = nullptr;
};

// The smallest size at or above n whose only prime factors are 2, 3 and 5
// (FFTW is fastest on those).
size_t FftFriendlySize(size_t n);

}  // namespace measure
