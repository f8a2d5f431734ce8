// CHighPass: the recorder's third-order integer high-pass filter for 16-bit
// samples, a one-pole section followed by a two-integrator section, with
// 16.16 fixed-point states. The corner is set by one coefficient k; the
// output is clipped to 16 bits.
#pragma once

#include <cstdint>

namespace capto {

class CHighPass {
 public:
  CHighPass() = default;
  virtual ~CHighPass() = default;

  // Corner in Hz (40, 80 or 120 from the menu; 1..1000 accepted): k =
  // trunc(hz * 65536 / 64000 * 6.283). The states are kept.
  void SetCorner(int hz);
  int K() const { return k_; }
  int SampleRate() const { return sampleRate_; }

  // Filters count 16-bit samples from source into destination (which may be
  // the same buffer).
  void Filter(const int16_t* source, int16_t* destination, int count);

 private:
  // 16.16 states, wider than 32 bits so that no input makes them wrap.
  int64_t s1_ = 0;
  int64_t s2_ = 0;
  int64_t s3_ = 0;
  int k_ = 514;  // about 80 Hz until a corner is chosen
  int sampleRate_ = 64000;
};

}  // namespace capto
