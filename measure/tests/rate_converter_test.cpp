// The streaming rate converter: its timing law under any split of the
// input, the signal it gives against the same signal sampled at the output
// rate, its passband and stopband, Reset, and bad arguments.
#include "measure/rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using measure::RateConverter;

struct Tone {
  double frequencyHz, amplitude;
};

// Channel c carries tones[c % size], a sine in continuous time sampled at
// rateHz; frame 0 is time 0.
std::vector<float> Sample(const std::vector<Tone>& tones, int channels, int rateHz, int64_t frames) {
  std::vector<float> x(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const Tone& t = tones[static_cast<size_t>(c) % tones.size()];
      x[static_cast<size_t>(i * channels + c)] =
          static_cast<float>(t.amplitude * std::sin(2.0 * std::numbers::pi * t.frequencyHz * i / rateHz));
    }
  }
  return x;
}

int64_t Due(int64_t inputFrames, int inRateHz, int outRateHz) {
  return inputFrames / inRateHz * outRateHz + inputFrames % inRateHz * outRateHz / inRateHz;
}

// Runs all of in through a converter in pieces of sizes drawn from a list
// (0, 1, odd sizes, sizes around the internal chunk, long runs), checking
// the timing law after every call; then drains.
std::vector<float> Convert(RateConverter& conv, const std::vector<float>& in, unsigned seed) {
  const int ch = conv.Channels();
  const int64_t frames = static_cast<int64_t>(in.size()) / ch;
  static const size_t kSizes[] = {0, 1, 7, 100, 511, 512, 513, 1500, 4000, 20000};
  std::mt19937 random(seed);
  std::vector<float> out;
  std::vector<float> buffer;
  int64_t fed = 0;
  while (fed < frames) {
    const size_t n = std::min<size_t>(kSizes[random() % std::size(kSizes)], static_cast<size_t>(frames - fed));
    buffer.resize(conv.MaxOutputFrames(n) * static_cast<size_t>(ch));
    const size_t got = conv.Process(in.data() + fed * ch, n, buffer.data());
    EXPECT_LE(got, conv.MaxOutputFrames(n));
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got * ch));
    fed += static_cast<int64_t>(n);
    const int64_t expected =
        std::max<int64_t>(0, Due(fed, conv.InputRateHz(), conv.OutputRateHz()) - conv.LatencyFrames());
    if (conv.OutputFrames() != expected || static_cast<int64_t>(out.size()) / ch != expected) {
      ADD_FAILURE() << "after " << fed << " input frames: " << conv.OutputFrames() << " output frames, expected "
                    << expected;
      return out;
    }
  }
  buffer.resize(static_cast<size_t>(conv.LatencyFrames() * ch));
  const size_t tail = conv.Drain(buffer.data());
  EXPECT_LE(static_cast<int64_t>(tail), conv.LatencyFrames());
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(tail * ch));
  return out;
}

// The largest difference, dB against the tone's amplitude, between out and
// the tones sampled at the output rate, away from the stream's ends.
double WorstErrorDb(const std::vector<float>& out, const std::vector<Tone>& tones, int ch, int rateHz) {
  const int64_t frames = static_cast<int64_t>(out.size()) / ch;
  const std::vector<float> ideal = Sample(tones, ch, rateHz, frames);
  double worst = -400.0;
  for (int64_t i = rateHz / 10; i < frames - rateHz / 10; ++i) {
    for (int c = 0; c < ch; ++c) {
      const size_t k = static_cast<size_t>(i * ch + c);
      const double e = std::abs(out[k] - ideal[k]) / tones[static_cast<size_t>(c) % tones.size()].amplitude;
      worst = std::max(worst, 20.0 * std::log10(e + 1e-30));
    }
  }
  return worst;
}

struct Case {
  int inRateHz;
  int channels;
  RateConverter::Quality quality;
  double worstErrorDb;  // bound on WorstErrorDb
};

class RateConverterTiming : public ::testing::TestWithParam<Case> {};

// Three seconds of tones, in pieces of every size: the output count follows
// the timing law after every call, the drained stream has the exact length,
// and the signal is the tones sampled at 64000 Hz (a one-frame slip at
// 3 kHz would leave an error of -10 dB).
TEST_P(RateConverterTiming, ExactLengthTimingAndSignalUnderAnySplit) {
  const Case c = GetParam();
  const std::vector<Tone> tones = {{997.0, 0.5}, {3001.0, 0.25}};
  RateConverter conv(c.inRateHz, c.channels, 64000, c.quality);
  ASSERT_TRUE(conv.Ok()) << conv.Error();
  const int64_t frames = 3 * static_cast<int64_t>(c.inRateHz) + 17;
  const std::vector<float> out = Convert(conv, Sample(tones, c.channels, c.inRateHz, frames), 7);
  EXPECT_EQ(static_cast<int64_t>(out.size()) / c.channels, Due(frames, c.inRateHz, 64000));
  const double worst = WorstErrorDb(out, tones, c.channels, 64000);
  RecordProperty("worst_error_db", std::to_string(worst));
  RecordProperty("latency_frames", std::to_string(conv.LatencyFrames()));
  EXPECT_LT(worst, c.worstErrorDb);
  if (c.inRateHz == 64000) {
    EXPECT_EQ(conv.LatencyFrames(), 0);
  }
  // A drained stream gives nothing more.
  std::vector<float> more(conv.MaxOutputFrames(100) * static_cast<size_t>(c.channels));
  EXPECT_EQ(conv.Process(out.data(), 100, more.data()), 0u);
}

using Q = RateConverter::Quality;
INSTANTIATE_TEST_SUITE_P(Rates, RateConverterTiming,
                         ::testing::Values(Case{8000, 1, Q::kVeryHigh, -135.0}, Case{22050, 2, Q::kVeryHigh, -135.0},
                                           Case{44100, 2, Q::kVeryHigh, -135.0}, Case{48000, 2, Q::kVeryHigh, -135.0},
                                           Case{48000, 2, Q::kHigh, -110.0}, Case{96000, 3, Q::kVeryHigh, -135.0},
                                           Case{192000, 1, Q::kVeryHigh, -135.0},
                                           Case{44056, 1, Q::kVeryHigh, -110.0},  // no small ratio
                                           Case{64000, 2, Q::kVeryHigh, -300.0}));

// Gain of a tone through the converter, dB, from a least-squares fit of a
// sine and a cosine at outFrequencyHz over the middle of the output (the
// tone itself, or an image or alias it leaves).
double ToneGainDb(int inRateHz, double frequencyHz, double outFrequencyHz) {
  RateConverter conv(inRateHz, 1);
  const std::vector<float> out = Convert(conv, Sample({{frequencyHz, 0.5}}, 1, inRateHz, inRateHz), 1);
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = 8000; i + 8000 < out.size(); ++i) {
    const double w = 2.0 * std::numbers::pi * outFrequencyHz * static_cast<double>(i) / 64000.0;
    const double s = std::sin(w), co = std::cos(w);
    ss += s * s;
    sc += s * co;
    cc += co * co;
    xs += out[i] * s;
    xc += out[i] * co;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  return 20.0 * std::log10(std::hypot(a, b) / 0.5 + 1e-30);
}

// The figures docs/slm-accuracy.md states: passband flat within 0.01 dB to
// 20 kHz, images (upward) and aliases (downward) at least 140 dB down.
TEST(RateConverterQuality, PassbandToTwentyKilohertzAndStopband) {
  for (int rate : {44100, 48000}) {
    double lo = 0, hi = 0;
    for (double f : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
      const double g = ToneGainDb(rate, f, f);
      lo = std::min(lo, g);
      hi = std::max(hi, g);
    }
    RecordProperty("passband_" + std::to_string(rate), std::to_string(lo) + " .. " + std::to_string(hi));
    EXPECT_GT(lo, -0.01) << rate;
    EXPECT_LT(hi, 0.01) << rate;
    // A tone at 20 kHz leaves an image at rate - 20 kHz.
    const double image = ToneGainDb(rate, 20000.0, rate - 20000.0);
    RecordProperty("image_" + std::to_string(rate), std::to_string(image));
    EXPECT_LT(image, -140.0) << rate;
  }
  // From 96000 Hz: tones above the output's 32 kHz would fold back.
  for (double f : {36000.0, 40000.0}) {
    const double alias = ToneGainDb(96000, f, 64000.0 - f);
    EXPECT_LT(alias, -140.0) << f;
  }
}

// Reset forgets the signal: the next stream comes out as from a new converter.
TEST(RateConverterReset, NextStreamAsFromANewConverter) {
  const std::vector<Tone> tones = {{440.0, 0.7}, {5000.0, 0.2}};
  const std::vector<float> first = Sample({{1234.0, 0.9}}, 2, 44100, 30000);
  const std::vector<float> second = Sample(tones, 2, 44100, 50000);
  RateConverter fresh(44100, 2);
  const std::vector<float> expected = Convert(fresh, second, 3);
  RateConverter used(44100, 2);
  std::vector<float> sink(used.MaxOutputFrames(30000) * 2);
  used.Process(first.data(), 30000, sink.data());  // stopped mid-stream
  used.Reset();
  EXPECT_EQ(used.InputFrames(), 0);
  EXPECT_EQ(used.OutputFrames(), 0);
  const std::vector<float> again = Convert(used, second, 3);
  ASSERT_EQ(again.size(), expected.size());
  double worst = 0;
  for (size_t i = 0; i < again.size(); ++i) worst = std::max(worst, std::abs(static_cast<double>(again[i] - expected[i])));
  EXPECT_LT(worst, 1e-6);
}

TEST(RateConverterErrors, BadArgumentsSayWhyAndConvertNothing) {
  const struct {
    int in, channels, out;
  } bad[] = {{0, 2, 64000}, {44100, 0, 64000}, {44100, 65, 64000}, {44100, 2, 999}, {800000, 1, 64000}};
  for (const auto& b : bad) {
    RateConverter conv(b.in, b.channels, b.out);
    EXPECT_FALSE(conv.Ok());
    EXPECT_FALSE(conv.Error().empty());
    float in[4] = {}, out[4] = {};
    EXPECT_EQ(conv.Process(in, 1, out), 0u);
    EXPECT_EQ(conv.Drain(out), 0u);
  }
}

}  // namespace
