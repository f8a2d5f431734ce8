// Real-time factor of the STI-PA detector and Spekta's level meter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "apps/spekta/soundlevelmeter.h"
#include "apps/spekta/stidetect.h"
#include "measure/stipa.h"

namespace {

// One second of the test signal as the module delivers it to the meter.
std::vector<int16_t> OneSecond() {
  measure::StipaGenerator generator;
  std::vector<float> signal(64000);
  generator.Generate(signal.data(), static_cast<int64_t>(signal.size()));
  std::vector<int16_t> samples(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) samples[i] = static_cast<int16_t>(std::lround(signal[i] * 32767));
  return samples;
}

// Process in blocks of 6400 samples (0.1 s); "x_realtime" is seconds of
// audio per second of processing on one core.
void BM_StiDetectProcess(benchmark::State& state) {
  const auto samples = OneSecond();
  apps::spekta::StiDetect detect;
  for (auto _ : state) {
    for (size_t done = 0; done < samples.size(); done += 6400) {
      detect.Process(samples.data() + done, 6400);
    }
    benchmark::DoNotOptimize(detect.ComputeSti(0));
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StiDetectProcess)->Unit(benchmark::kMillisecond);

// Digital silence after a second of the test signal.
void BM_StiDetectSilence(benchmark::State& state) {
  const auto samples = OneSecond();
  const std::vector<int16_t> silence(samples.size(), 0);
  apps::spekta::StiDetect detect;
  detect.Process(samples.data(), static_cast<int>(samples.size()));
  for (int i = 0; i < 5; ++i) detect.Process(silence.data(), static_cast<int>(silence.size()));
  for (auto _ : state) {
    for (size_t done = 0; done < silence.size(); done += 6400) detect.Process(silence.data() + done, 6400);
    benchmark::DoNotOptimize(detect.ComputeSti(0));
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StiDetectSilence)->Unit(benchmark::kMillisecond);

void BM_SoundLevelMeterSilence(benchmark::State& state) {
  const auto samples = OneSecond();
  const std::vector<int16_t> silence(samples.size(), 0);
  apps::spekta::SoundLevelMeter meter;
  meter.Process(samples.data(), static_cast<int>(samples.size()));
  for (int i = 0; i < 5; ++i) meter.Process(silence.data(), static_cast<int>(silence.size()));
  for (auto _ : state) {
    meter.Process(silence.data(), static_cast<int>(silence.size()));
    benchmark::DoNotOptimize(meter.GetLevel());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundLevelMeterSilence)->Unit(benchmark::kMillisecond);

void BM_SoundLevelMeterA(benchmark::State& state) {
  const auto samples = OneSecond();
  apps::spekta::SoundLevelMeter meter;
  for (auto _ : state) {
    meter.Process(samples.data(), static_cast<int>(samples.size()));
    benchmark::DoNotOptimize(meter.GetLevel());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundLevelMeterA)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
