// The analyzer step allocates nothing once the analyzer is built.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apps/ohmra/analyzer.h"
#include "measure/testing/count_allocations.h"

namespace apps::ohmra {
namespace {

TEST(OhmraAllocation, AnalyzerStepAllocatesNothing) {
  ImpedanceAnalyzer analyzer;
  std::vector<float> a(kStepSamples), b(kStepSamples);
  for (int i = 0; i < kStepSamples; ++i) {
    a[i] = 0.3f * std::sin(0.37f * i);
    b[i] = 0.5f * a[i];
  }
  const long before = test_support::allocations.load();
  for (int s = 0; s < 300; ++s) analyzer.Step(a.data(), b.data(), 0.01f);  // 3 s: every band's frames run
  EXPECT_EQ(test_support::allocations.load(), before);
  EXPECT_GT(analyzer.Smoothed1()[kBands - 1], 0.0f);
}

}  // namespace
}  // namespace apps::ohmra
