// Spekta's measuring loop: one pass of the measurement thread on a block of
// 6400 samples (0.1 s), during a test and in the RTA view. The part of one
// core the thread needs at 64000 samples/s is 1 / x_realtime (goal: under
// 0.02, that is x_realtime above 50).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "apps/spekta/test_sequence.h"
#include "measure/stipa.h"

namespace {

std::vector<int16_t> Signal(int blocks) {
  measure::StipaGenerator generator;
  std::vector<float> signal(static_cast<size_t>(blocks) * apps::spekta::kBlockSamples);
  generator.Generate(signal.data(), static_cast<int64_t>(signal.size()));
  std::vector<int16_t> samples(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) samples[i] = static_cast<int16_t>(std::lround(signal[i] * 32767));
  return samples;
}

void Pass(benchmark::State& state, bool rta) {
  constexpr int kBlocks = 50;
  const auto samples = Signal(kBlocks);
  apps::spekta::TestSequence seq;
  seq.SetRunTimeSeconds(20);
  seq.SetRtaMode(rta);
  int block = 0;
  for (auto _ : state) {
    if (!rta && !seq.Running()) {
      state.PauseTiming();
      seq.StartTest();
      state.ResumeTiming();
    }
    seq.ProcessBlock(samples.data() + static_cast<size_t>(block) * apps::spekta::kBlockSamples,
                     apps::spekta::kBlockSamples);
    block = (block + 1) % kBlocks;
  }
  // Seconds of audio per second of processing; the share of one core the
  // thread needs is its inverse.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.1, benchmark::Counter::kIsRate);
}

void BM_MeasurementPassDuringTest(benchmark::State& state) { Pass(state, false); }
BENCHMARK(BM_MeasurementPassDuringTest)->Unit(benchmark::kMicrosecond);

void BM_MeasurementPassRta(benchmark::State& state) { Pass(state, true); }
BENCHMARK(BM_MeasurementPassRta)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
