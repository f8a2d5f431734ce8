// The suite's rate converter against the sinc converter it replaced, in
// the same run: recordings and sound-card streams at 44.1, 48 and 96 kHz
// brought to 64000 Hz, 512 input frames per call.
// "x_realtime_per_channel" is seconds of one channel converted per second
// of one core; a core's share for a stream is channels over it.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

#include "measure/rate_converter.h"

namespace {

constexpr size_t kFrames = 512;

std::vector<float> Noise(int channels) {
  std::vector<float> in(kFrames * static_cast<size_t>(channels));
  uint32_t seed = 1;
  for (float& v : in) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return in;
}

void Counters(benchmark::State& state, int rateHz, int channels) {
  state.counters["x_realtime_per_channel"] = benchmark::Counter(
      static_cast<double>(kFrames) * channels / rateHz, benchmark::Counter::kIsIterationInvariantRate);
}

// args: input rate, channels, quality (0 high, 1 very high)
void BM_RateConverter(benchmark::State& state) {
  const int rateHz = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const auto quality = state.range(2) ? measure::RateConverter::Quality::kVeryHigh
                                      : measure::RateConverter::Quality::kHigh;
  measure::RateConverter conv(rateHz, channels, 64000, quality);
  const std::vector<float> in = Noise(channels);
  std::vector<float> out(conv.MaxOutputFrames(kFrames) * static_cast<size_t>(channels));
  for (auto _ : state) {
    benchmark::DoNotOptimize(conv.Process(in.data(), kFrames, out.data()));
    benchmark::ClobberMemory();
  }
  state.counters["latency_ms"] = static_cast<double>(conv.LatencyFrames()) / 64.0;
  Counters(state, rateHz, channels);
}
BENCHMARK(BM_RateConverter)
    ->ArgNames({"rate", "ch", "vhq"})
    ->Args({44100, 1, 1})
    ->Args({48000, 1, 1})
    ->Args({96000, 1, 1})
    ->Args({44100, 2, 1})
    ->Args({48000, 2, 1})
    ->Args({44100, 1, 0})
    ->Args({48000, 1, 0})
    ->Unit(benchmark::kMicrosecond);

// The converter before: libsamplerate's best sinc.
void BM_SincBestBefore(benchmark::State& state) {
  const int rateHz = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  int err = 0;
  SRC_STATE* src = src_new(SRC_SINC_BEST_QUALITY, channels, &err);
  const std::vector<float> in = Noise(channels);
  std::vector<float> out(2 * kFrames * static_cast<size_t>(channels));
  for (auto _ : state) {
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(kFrames);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(2 * kFrames);
    d.src_ratio = 64000.0 / rateHz;
    src_process(src, &d);
    benchmark::ClobberMemory();
  }
  src_delete(src);
  Counters(state, rateHz, channels);
}
BENCHMARK(BM_SincBestBefore)->ArgNames({"rate", "ch"})->Args({44100, 1})->Args({48000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
