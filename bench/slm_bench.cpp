// Real-time factor of the sound level meter: ProcessBlock with the octave
// chain, one channel at 64000 samples per second, on signal and on digital
// silence. Each case runs the current meter and, as "Baseline", the meter
// in its frozen scalar form, so their ratio is measured in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "measure/lnstats.h"
#include "measure/reference/slm.h"
#include "measure/slm.h"

namespace {

using measure::SLM;

// A second of noise-like signal (several sines), split into blocks.
std::vector<float> TestSignal() {
  std::vector<float> x(SLM::kSampleRateHz);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / SLM::kSampleRateHz;
    x[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 97.0 * t) + 0.2 * std::sin(2 * M_PI * 1031.0 * t) +
                              0.1 * std::sin(2 * M_PI * 7919.0 * t));
  }
  return x;
}

// One iteration = one 10 ms block; the "x_realtime" counter is the number
// of seconds of signal measured per second of one core. Argument 1: digital
// silence after a second of signal (the states decay into the subnormal
// range before timing starts).
template <class Meter>
void BM_SlmProcessBlock(benchmark::State& state) {
  const auto signal = TestSignal();
  const bool silent = state.range(0) != 0;
  Meter meter;
  const int blocks = static_cast<int>(signal.size()) / SLM::kBlockSamples;
  for (int i = 0; i < 200; ++i) meter.ProcessBlock(&signal[(i % blocks) * SLM::kBlockSamples]);
  const std::vector<float> silence(SLM::kBlockSamples, 0.0f);
  if (silent) {
    for (int i = 0; i < 3000; ++i) meter.ProcessBlock(silence.data());
  }
  int b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(meter.ProcessBlock(silent ? silence.data() : &signal[b * SLM::kBlockSamples]));
    if (++b == blocks) b = 0;
  }
  state.SetItemsProcessed(state.iterations() * SLM::kBlockSamples);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * SLM::kBlockSamples / SLM::kSampleRateHz,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlmProcessBlock<SLM>)->Name("BM_SlmProcessBlock")->ArgName("silence")->Arg(0)->Arg(1);
BENCHMARK(BM_SlmProcessBlock<measure::reference::SLM>)->Name("BM_SlmProcessBlockBaseline")->ArgName("silence")->Arg(0)->Arg(1);

// What a logger does per 100 ms: two meters, ten blocks each, one result
// each, one level into the statistics.
template <class Meter>
void BM_SlmLoggerStep(benchmark::State& state) {
  const auto signal = TestSignal();
  Meter run, live;
  measure::LNStats stats;
  stats.Reset(35.0f);
  typename Meter::Result result{};
  const int steps = static_cast<int>(signal.size()) / (10 * SLM::kBlockSamples);
  int s = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      const float* block = &signal[(s * 10 + i) * SLM::kBlockSamples];
      run.ProcessBlock(block);
      live.ProcessBlock(block);
    }
    run.TakeResult(result);
    live.TakeResult(result);
    stats.Add(result[SLM::kWordA + SLM::kFast]);
    if (++s == steps) s = 0;
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.1,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlmLoggerStep<SLM>)->Name("BM_SlmLoggerStep");
BENCHMARK(BM_SlmLoggerStep<measure::reference::SLM>)->Name("BM_SlmLoggerStepBaseline");

}  // namespace

BENCHMARK_MAIN();
