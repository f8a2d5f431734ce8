// RT60 evaluation of the longest capture (16 s, 1048576 samples): one band
// as on a band change, and all 31 third-octave bands as on saving.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60.h"

namespace {

using namespace apps::rm61;

std::unique_ptr<Rt60Process> LongCapture() {
  std::string message;
  auto process = Rt60Process::Create(256, message);
  std::mt19937 random(1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<float> x(process->Size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(0.3 * std::pow(10.0, -3.0 * i / 64000.0 / 1.5) * gauss(random) + 1e-4 * gauss(random));
  }
  process->Arm();
  process->StartAt(x.data(), x.size());
  return process;
}

// Arg: band frequency (Hz); 500 and below run decimated by 16.
void BM_Rt60OneBand(benchmark::State& state) {
  auto process = LongCapture();
  const double f = static_cast<double>(state.range(0));
  for (auto _ : state) {
    Rt60Result r = process->Evaluate(f, 1.0 / 3.0, 66.0, 0.0);
    benchmark::DoNotOptimize(r);
  }
  state.counters["samples"] = static_cast<double>(process->Size());
}
BENCHMARK(BM_Rt60OneBand)->Arg(125)->Arg(500)->Arg(630)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_Rt60AllThirds(benchmark::State& state) {
  auto process = LongCapture();
  const auto& bands = Rt60Bands(Rt60Resolution::Third);
  for (auto _ : state) {
    for (const auto& b : bands) {
      Rt60Result r = process->Evaluate(b.frequencyHz, 1.0 / 3.0, 66.0, 0.0);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["bands"] = static_cast<double>(bands.size());
}
BENCHMARK(BM_Rt60AllThirds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
