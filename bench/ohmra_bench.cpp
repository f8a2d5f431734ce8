// Ohmra's analyzer: one step is 10 ms of two channels at 64000 Hz, so the
// real-time factor is 0.01 s over the time per step (counter "x_real_time").
// The excitation generator: one 1000-frame sound buffer (22.7 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "apps/ohmra/analyzer.h"
#include "apps/ohmra/noise.h"

namespace {

void BM_AnalyzerStep(benchmark::State& state) {
  apps::ohmra::ImpedanceAnalyzer analyzer;
  constexpr int kSteps = 100;  // one second of different blocks, cycled
  std::vector<float> a(apps::ohmra::kStepSamples * kSteps), b(a.size());
  std::mt19937 rng(1);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = normal(rng);
    b[i] = 0.3f * a[i];
  }
  // Fill every ring first so that all bands run their frames.
  for (int s = 0; s < 300; ++s) {
    const size_t at = static_cast<size_t>(s % kSteps) * apps::ohmra::kStepSamples;
    analyzer.Step(a.data() + at, b.data() + at, 0.01f);
  }
  int s = 0;
  for (auto _ : state) {
    const size_t at = static_cast<size_t>(s++ % kSteps) * apps::ohmra::kStepSamples;
    analyzer.Step(a.data() + at, b.data() + at, 0.01f);
  }
  state.counters["x_real_time"] =
      benchmark::Counter(0.01 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzerStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_NoiseBuffer(benchmark::State& state) {
  apps::ohmra::Noise noise;
  std::vector<float> out(apps::ohmra::Noise::kBlockSamples);
  for (auto _ : state) {
    noise.Generate(out.data(), 4096.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_real_time"] =
      benchmark::Counter(1000.0 / 44100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoiseBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
