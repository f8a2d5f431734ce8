// The delay finder's work per block and per measurement: storing a block of
// both channels in the histories (every 100 ms while measuring), the onset
// search after a measurement, and the cross-correlation of one second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "apps/delay/delay_math.h"

namespace {

using namespace apps::delay;

std::vector<float> Noise(size_t n, float level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, level);
  std::vector<float> v(n);
  for (auto& x : v) x = noise(random);
  return v;
}

void BM_AppendBlockBothChannels(benchmark::State& state) {
  std::vector<int16_t> h1(kHistorySamples), h2(kHistorySamples);
  const auto block = Noise(kBlockFrames, 0.1f, 1);
  for (auto _ : state) {
    AppendRectified(h1.data(), block.data(), kBlockFrames);
    AppendRectified(h2.data(), block.data(), kBlockFrames);
    benchmark::DoNotOptimize(h1.data());
    benchmark::DoNotOptimize(h2.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kBlockFrames);
}
BENCHMARK(BM_AppendBlockBothChannels);

void BM_OnsetsBothChannels(benchmark::State& state) {
  std::vector<int16_t> h(kHistorySamples);
  const auto samples = Noise(kHistorySamples, 0.01f, 2);
  AppendRectified(h.data(), samples.data(), kHistorySamples);
  for (int i = 0; i < 93; ++i) h[30000 + i] = 20000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindOnset(h.data()));
    benchmark::DoNotOptimize(FindOnset(h.data()));
  }
}
BENCHMARK(BM_OnsetsBothChannels);

void BM_XcorrOneSecond(benchmark::State& state) {
  auto electrical = Noise(kInputRateHz, 0.001f, 3);
  auto acoustic = Noise(kInputRateHz, 0.001f, 4);
  for (int i = 0; i < 93; ++i) {
    electrical[20000 + i] += 0.5f;
    acoustic[20640 + i] += 0.05f;
  }
  for (auto _ : state) benchmark::DoNotOptimize(XcorrDelay(acoustic, electrical, kInputRateHz - 1));
}
BENCHMARK(BM_XcorrOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
