// Impulse responses from sweeps: deconvolving a 10 s sweep (with 4 s of
// tail) into its response, and the ISO 3382-1 analysis of a 4 s response in
// third octaves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "measure/roomir.h"
#include "measure/sweep.h"

namespace {

constexpr double kRate = 64000.0;

void BM_DeconvolveTenSecondSweep(benchmark::State& state) {
  measure::SweepOptions options;  // 20 Hz - 20 kHz, 10 s
  const measure::ExpSweep sweep(options);
  const size_t frames = static_cast<size_t>((sweep.LengthS() + 4.0) * kRate);
  std::vector<double> x(frames);
  sweep.Render(kRate, 0.01, 1.0, x.data(), frames);
  std::vector<float> recording(x.begin(), x.end());
  measure::SweepDeconvolver d(sweep, kRate, frames);
  std::vector<std::complex<double>> h;
  std::vector<double> ir;
  for (auto _ : state) {
    h.assign(d.Bins(), 0.0);
    d.Accumulate(recording.data(), 1, frames, h);
    d.ImpulseResponse(h, 0.0, ir);
    ir.resize(static_cast<size_t>(4.0 * kRate));
    benchmark::DoNotOptimize(ir.data());
  }
  state.counters["recording_s"] = static_cast<double>(frames) / kRate;
}
BENCHMARK(BM_DeconvolveTenSecondSweep)->Unit(benchmark::kMillisecond);

void BM_Iso3382ThirdOctaves(benchmark::State& state) {
  // A 4 s response: 1.2 s of decaying noise over a quiet background.
  std::mt19937_64 random(3);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> ir(static_cast<size_t>(4.0 * kRate));
  for (size_t i = 0; i < ir.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    ir[i] = gauss(random) * (std::pow(10.0, -3.0 * t / 1.2) + 1e-4);
  }
  for (auto _ : state) {
    const measure::RoomAnalysis a = measure::AnalyzeRoom(ir, kRate, measure::BandResolution::Third, 50.0, 10000.0);
    benchmark::DoNotOptimize(a.bands.data());
  }
}
BENCHMARK(BM_Iso3382ThirdOctaves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
