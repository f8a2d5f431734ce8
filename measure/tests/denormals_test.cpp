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
  // Only a processor without the control bits may skip; a guard that does
  // not flush where the bits exist fails.
  if (WithFlushToZero(0) == 0) GTEST_SKIP() << "no flush-to-zero control on this processor";
  const uint64_t before = ReadFloatControl();
  WriteFloatControl(before & ~(WithFlushToZero(0)));  // a caller without flushing
  const uint64_t plain = ReadFloatControl();
  {
    const ScopedFlushToZero guard;
    EXPECT_TRUE(FlushToZeroActive());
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
