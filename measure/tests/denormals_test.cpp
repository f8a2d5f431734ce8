// Flush-to-zero guard: subnormal results become zero inside it, and the
// caller's mode is back after it.
#include "measure/denormals.h"

#include <gtest/gtest.h>

#include <limits>

namespace measure {
namespace {

float HalfOfSmallestNormal() {
  volatile float tiny = std::numeric_limits<float>::min();
  volatile float half = 0.5F;
  return tiny * half;
}

TEST(Denormals, GuardFlushesAndRestoresTheCallersMode) {
  const uint64_t before = ReadFloatControl();
  WriteFloatControl(before & ~(WithFlushToZero(0)));  // a caller without flushing
  const uint64_t plain = ReadFloatControl();
  {
    const ScopedFlushToZero guard;
    if (!FlushToZeroActive()) GTEST_SKIP() << "no flush-to-zero control on this processor";
    EXPECT_EQ(HalfOfSmallestNormal(), 0.0F);
    {
      const ScopedFlushToZero nested;
      EXPECT_TRUE(FlushToZeroActive());
    }
    EXPECT_TRUE(FlushToZeroActive());  // the inner guard restored the outer one's mode
  }
  EXPECT_EQ(ReadFloatControl(), plain);
  EXPECT_GT(HalfOfSmallestNormal(), 0.0F);
  EnableFlushToZero();
  EXPECT_TRUE(FlushToZeroActive());
  EXPECT_EQ(HalfOfSmallestNormal(), 0.0F);
  WriteFloatControl(before);
}

}  // namespace
}  // namespace measure
