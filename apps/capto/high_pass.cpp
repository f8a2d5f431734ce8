#include "apps/capto/high_pass.h"

#include <algorithm>

namespace capto {
namespace {

// The upper 16 bits of a 16.16 state (arithmetic shift: rounds down).
inline int32_t Upper(int64_t s) { return static_cast<int32_t>(s >> 16); }

}  // namespace

void CHighPass::SetCorner(int hz) {
  if (hz < 1 || hz > 1000) return;
  k_ = static_cast<int>(static_cast<double>(hz) * 65536.0 / sampleRate_ * 6.283);
}

// The differences are formed at full width and only the output is clipped
// to 16 bits: at the edges of a full-scale square wave x - h1 reaches 65535,
// which 16-bit arithmetic would wrap into a spike of the opposite sign.
void CHighPass::Filter(const int16_t* source, int16_t* destination, int count) {
  int64_t s1 = s1_, s2 = s2_, s3 = s3_;
  const int64_t k = k_;
  for (int i = 0; i < count; ++i) {
    const int32_t h1 = Upper(s1), h2 = Upper(s2), h3 = Upper(s3);
    const int32_t a = source[i] - h1;
    s1 += a * k;
    s3 += h2 * k;
    const int32_t y = a - (h3 + h2);
    s2 += y * k;
    destination[i] = static_cast<int16_t>(std::clamp(y, -32768, 32767));
  }
  s1_ = s1;
  s2_ = s2;
  s3_ = s3;
}

}  // namespace capto
