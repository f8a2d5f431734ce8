// Real-time factor of the analyser's band engine (242 bands with the
// broadband meter) with the 12th-octave bands off and on: seconds of
// 64 kHz signal processed per second of one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "apps/rm61/band_engine.h"

namespace {

using apps::rm61::BandEngine;

// One second of white noise at -20 dB full scale, in 640-sample chunks.
std::vector<float> Noise() {
  std::vector<float> x(64000);
  std::mt19937 rng(61);
  std::normal_distribution<float> dist(0.0F, 0.1F);
  for (float& v : x) v = dist(rng);
  return x;
}

void BM_RtaEngine(benchmark::State& state) {
  const bool twelfths = state.range(0) != 0;
  const bool meter = state.range(1) != 0;
  BandEngine engine(meter ? apps::rm61::MakeBroadbandMeter() : nullptr);
  engine.SetTwelfthOctave(twelfths);
  const std::vector<float> signal = Noise();
  apps::rm61::ResultRecord record;
  for (auto _ : state) {
    for (size_t at = 0; at < signal.size(); at += BandEngine::kChunkSamples) {
      engine.ProcessChunk(signal.data() + at, BandEngine::kChunkSamples);
      if ((at / BandEngine::kChunkSamples) % 5 == 4) engine.Publish(record);
    }
    benchmark::DoNotOptimize(record);
  }
  // One iteration is one second of signal: the rate is the real-time factor.
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtaEngine)
    ->ArgNames({"twelfths", "meter"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

// Silence after a noise burst: the filter histories decay towards zero
// through the tiny (subnormal) floats, which some processors handle slowly.
void BM_RtaEngineSilence(benchmark::State& state) {
  BandEngine engine;
  engine.SetTwelfthOctave(true);
  const std::vector<float> noise = Noise();
  for (size_t at = 0; at < noise.size(); at += BandEngine::kChunkSamples) {
    engine.ProcessChunk(noise.data() + at, BandEngine::kChunkSamples);
  }
  const std::vector<float> silence(64000, 0.0F);
  apps::rm61::ResultRecord record;
  for (auto _ : state) {
    for (size_t at = 0; at < silence.size(); at += BandEngine::kChunkSamples) {
      engine.ProcessChunk(silence.data() + at, BandEngine::kChunkSamples);
    }
    engine.Publish(record);
    benchmark::DoNotOptimize(record);
  }
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtaEngineSilence)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
