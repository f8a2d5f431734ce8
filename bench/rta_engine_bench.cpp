// Real-time factor of the analyser's band engine (242 bands with the
// broadband meter) with the 12th-octave bands off and on, on noise and on
// digital silence: seconds of 64 kHz signal processed per second of one
// core. Each case runs the current engine and, as "Baseline", the engine in
// its frozen scalar form, so that their ratio is measured in one run
// on one machine.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "apps/rm61/band_engine.h"
#include "apps/rm61/reference/band_engine.h"

namespace {

// One second of white noise at -20 dB full scale, in 640-sample chunks.
std::vector<float> Noise() {
  std::vector<float> x(64000);
  std::mt19937 rng(61);
  std::normal_distribution<float> dist(0.0F, 0.1F);
  for (float& v : x) v = dist(rng);
  return x;
}

template <class Engine>
std::unique_ptr<Engine> MakeEngine(bool meter);
template <>
std::unique_ptr<apps::rm61::BandEngine> MakeEngine(bool meter) {
  return std::make_unique<apps::rm61::BandEngine>(meter ? apps::rm61::MakeBroadbandMeter() : nullptr);
}
template <>
std::unique_ptr<apps::rm61::reference::BandEngine> MakeEngine(bool meter) {
  return std::make_unique<apps::rm61::reference::BandEngine>(meter ? apps::rm61::reference::MakeBroadbandMeter() : nullptr);
}

// Arguments: twelfths on, meter on, silence (after a second of noise).
template <class Engine>
void BM_RtaEngine(benchmark::State& state) {
  const bool twelfths = state.range(0) != 0;
  const bool meter = state.range(1) != 0;
  const bool silent = state.range(2) != 0;
  auto engine = MakeEngine<Engine>(meter);
  engine->SetTwelfthOctave(twelfths);
  const std::vector<float> noise = Noise();
  const std::vector<float> silence(noise.size(), 0.0F);
  apps::rm61::ResultRecord record;
  auto second = [&](const std::vector<float>& signal) {
    for (size_t at = 0; at < signal.size(); at += Engine::kChunkSamples) {
      engine->ProcessChunk(signal.data() + at, Engine::kChunkSamples);
      if ((at / Engine::kChunkSamples) % 5 == 4) engine->Publish(record);
    }
  };
  if (silent) {
    // Past the decay of the filter histories into the subnormal range.
    second(noise);
    for (int i = 0; i < 3; ++i) second(silence);
  }
  for (auto _ : state) {
    second(silent ? silence : noise);
    benchmark::DoNotOptimize(record);
  }
  // One iteration is one second of signal: the rate is the real-time factor.
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"twelfths", "meter", "silence"});
  for (int silent : {0, 1}) {
    for (int twelfths : {0, 1}) {
      for (int meter : {1, 0}) b->Args({twelfths, meter, silent});
    }
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RtaEngine<apps::rm61::BandEngine>)->Name("BM_RtaEngine")->Apply(Cases);
BENCHMARK(BM_RtaEngine<apps::rm61::reference::BandEngine>)->Name("BM_RtaEngineBaseline")->Apply(Cases);

// The band filters alone (twelfths on, no meter, noise) held to each
// vector width: 4 lanes (SSE2, every x86-64), 8 (AVX), 16 (AVX-512), as far
// as the processor has them; the label says the width that ran.
void BM_RtaEngineLanes(benchmark::State& state) {
  apps::rm61::BandEngine::LimitLanes(static_cast<int>(state.range(0)));
  state.SetLabel(std::to_string(apps::rm61::BandEngine::Lanes()) + " lanes");
  apps::rm61::BandEngine engine(nullptr);
  engine.SetTwelfthOctave(true);
  const std::vector<float> noise = Noise();
  for (auto _ : state) {
    for (size_t at = 0; at < noise.size(); at += apps::rm61::BandEngine::kChunkSamples) {
      engine.ProcessChunk(noise.data() + at, apps::rm61::BandEngine::kChunkSamples);
    }
    benchmark::DoNotOptimize(engine.CurrentPower());
  }
  apps::rm61::BandEngine::LimitLanes(0);
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtaEngineLanes)->ArgName("lanes")->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
