#include "apps/capto/high_pass.h"

namespace capto {
namespace {

// The upper 16 bits of a 16.16 state as a signed value.
inline int16_t Upper(int32_t s) { return static_cast<int16_t>(static_cast<uint32_t>(s) >> 16); }
// s + v * k with 32-bit wrap-around (the states wrap as the 16-bit values do).
inline int32_t Accumulate(int32_t s, int v, int k) {
  return static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(v * k));
}

}  // namespace

void CHighPass::SetCorner(int hz) {
  if (hz < 1 || hz > 1000) return;
  k_ = static_cast<int>(static_cast<double>(hz) * 65536.0 / sampleRate_ * 6.283);
}

void CHighPass::Filter(const int16_t* source, int16_t* destination, int count) {
  int32_t s1 = s1_, s2 = s2_, s3 = s3_;
  const int k = k_;
  for (int i = 0; i < count; ++i) {
    const int h1 = Upper(s1), h2 = Upper(s2), h3 = Upper(s3);
    const int16_t a = static_cast<int16_t>(source[i] - h1);
    s1 = Accumulate(s1, a, k);
    s3 = Accumulate(s3, h2, k);
    const int16_t sum = static_cast<int16_t>(h3 + h2);
    const int16_t y = static_cast<int16_t>(a - sum);
    s2 = Accumulate(s2, y, k);
    destination[i] = y;
  }
  s1_ = s1;
  s2_ = s2;
  s3_ = s3;
}

}  // namespace capto
