// The high-pass filter: its coefficients, its measured corners, and its
// states kept across "None".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "apps/capto/high_pass.h"
#include "apps/capto/recorder.h"
#include "apps/capto/tests/capto_fixture.h"

namespace capto {
namespace {

// Gain in dB of a fresh filter with corner hz for a sine of f Hz.
double GainDb(int hz, double f) {
  CHighPass filter;
  filter.SetCorner(hz);
  const int n = 64000;
  std::vector<int16_t> in(n), out(n);
  for (int i = 0; i < n; ++i) in[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * M_PI * f * i / 64000.0)));
  filter.Filter(in.data(), out.data(), n);
  double si = 0, so = 0;
  for (int i = n / 2; i < n; ++i) {
    si += double(in[i]) * in[i];
    so += double(out[i]) * out[i];
  }
  return 10 * std::log10(so / si);
}

// The frequency where the gain crosses -3 dB.
double CornerHz(int hz) {
  double lo = 5, hi = 2000;
  for (int i = 0; i < 30; ++i) {
    const double mid = std::sqrt(lo * hi);
    (GainDb(hz, mid) < -3.0 ? lo : hi) = mid;
  }
  return std::sqrt(lo * hi);
}

TEST(HighPass, CoefficientsAndMeasuredCorners) {
  struct Row {
    int hz, k;
  };
  for (const Row& r : {Row{40, 257}, Row{80, 514}, Row{120, 772}}) {
    CHighPass filter;
    filter.SetCorner(r.hz);
    EXPECT_EQ(filter.K(), r.k);
    const double corner = CornerHz(r.hz);
    std::printf("corner %d Hz: k %d, -3 dB at %.1f Hz, gain at 1 kHz %.3f dB, at %d/2 Hz %.1f dB\n", r.hz,
                filter.K(), corner, GainDb(r.hz, 1000), r.hz, GainDb(r.hz, r.hz / 2.0));
    EXPECT_NEAR(corner, r.hz, r.hz * 0.03);
    EXPECT_NEAR(GainDb(r.hz, 1000), 0.0, 0.15);
    EXPECT_NEAR(GainDb(r.hz, r.hz / 2.0), -18.0, 1.0);  // third order: 18 dB an octave down
  }
}

TEST(HighPass, NoneKeepsTheStatesAndFilteringContinuesFromThem) {
  testing::FakeJacket jacket;
  client::testing::RecordingPrompts prompts;
  CRecorder recorder(jacket, prompts);
  std::vector<int16_t> a(kBlockFrames), b(kBlockFrames), blocks[3], ref[3];
  for (int blk = 0; blk < 3; ++blk) {
    blocks[blk].resize(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
      blocks[blk][i] = static_cast<int16_t>(8000 + 5000 * std::sin(0.003 * (blk * kBlockFrames + i)));
  }
  CHighPass reference;
  reference.SetCorner(80);
  for (int blk : {0, 2}) {
    ref[blk] = blocks[blk];
    reference.Filter(ref[blk].data(), ref[blk].data(), kBlockFrames);
  }
  const int corners[3] = {80, 0, 80};
  for (int blk = 0; blk < 3; ++blk) {
    recorder.SetHighPassCorner(corners[blk]);
    a = blocks[blk];
    b = blocks[blk];
    recorder.ProcessBlock(a.data(), b.data());
    if (blk == 1) {
      EXPECT_EQ(a, blocks[1]);  // "None" passes the block unchanged
    } else {
      EXPECT_EQ(a, ref[blk]) << blk;
      EXPECT_EQ(b, ref[blk]) << blk;
    }
  }
  EXPECT_EQ(recorder.HighPassCorner(), 80);
}

// A full-scale square wave steps by 65535 at every edge: the filter's
// output follows a model of the same filter in double precision, whose
// differences never wrap, clipped to 16 bits only at its output. Two
// models: one whose feedback reads the states' upper 16 bits rounded down
// as the filter does (within 1 LSB), and the ideal filter with exact
// states (within the 2.5 LSB that three truncated feedbacks add).
TEST(HighPass, FullScaleSquareWaveFollowsTheFilterInDoublePrecision) {
  for (int hz : {40, 80, 120}) {
    for (int half : {32, 320}) {  // 1 kHz and 100 Hz
      CHighPass filter;
      filter.SetCorner(hz);
      std::vector<int16_t> x(64000);
      for (size_t i = 0; i < x.size(); ++i) x[i] = (i / half) % 2 ? 32767 : -32768;
      std::vector<int16_t> y(x.size());
      filter.Filter(x.data(), y.data(), static_cast<int>(x.size()));
      const double c = filter.K() / 65536.0;
      double t[3] = {0, 0, 0}, e[3] = {0, 0, 0};  // truncated and exact models
      double worstTruncated = 0, worstExact = 0;
      int clipped = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        auto step = [&](double* s, bool truncate) {
          const double h1 = truncate ? std::floor(s[0]) : s[0];
          const double h2 = truncate ? std::floor(s[1]) : s[1];
          const double h3 = truncate ? std::floor(s[2]) : s[2];
          const double a = x[i] - h1;
          s[0] += a * c;
          s[2] += h2 * c;
          const double out = a - (h3 + h2);
          s[1] += out * c;
          return std::clamp(out, -32768.0, 32767.0);
        };
        const double truncated = step(t, true), exact = step(e, false);
        clipped += std::fabs(exact) >= 32767.0;
        worstTruncated = std::max(worstTruncated, std::fabs(y[i] - truncated));
        worstExact = std::max(worstExact, std::fabs(y[i] - exact));
      }
      std::printf("%d Hz corner, square of %d Hz: %d samples clipped, worst %.2f LSB from the truncated "
                  "model, %.2f from the exact one\n",
                  hz, 32000 / half, clipped, worstTruncated, worstExact);
      EXPECT_GT(clipped, 0) << "the edges overdrive the output";
      EXPECT_LE(worstTruncated, 1.0) << hz << " Hz, half period " << half;
      EXPECT_LE(worstExact, 2.5) << hz << " Hz, half period " << half;
    }
  }
}

}  // namespace
}  // namespace capto
