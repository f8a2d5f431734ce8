// A sound card's capture path in the service: the card's 32-bit samples of
// two channels taken apart, converted from 48000 to 64000 Hz, put through
// each channel's microphone correction filter and scaled, one 10 ms period
// a call as the capture thread reads them. real_time_x is how many times
// faster than the card delivers; 100 / real_time_x is the share of a core
// in percent.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sim/capture_chain.h"
#include "sim/mic_calibration.h"

namespace {

void BM_CapturePath48k(benchmark::State& state) {
  const bool corrected = state.range(0) != 0;
  constexpr size_t kPeriod = 480;
  sim::CaptureChainOptions options;
  options.inputRateHz = 48000;
  options.maxInputFrames = 4096;
  if (corrected) {
    std::string text = "94 dB SPL = -20 dBFS\n";
    for (double f = 20.0; f <= 20000.0; f *= 1.06) text += std::to_string(f) + " " + std::to_string(3.0 * std::sin(f / 700.0)) + "\n";
    sim::MicCalibration calibration;
    std::string error;
    sim::ParseMicCalibration(text, "bench", calibration, error);
    options.scale = {calibration.Scale(), calibration.Scale()};
    options.correction = {sim::DesignCorrection(calibration), sim::DesignCorrection(calibration)};
  }
  sim::CaptureChain chain(options);
  std::vector<int32_t> raw(kPeriod * 2);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<int32_t>(std::sin(i * 0.01) * 1e9);
  std::vector<float> in1(kPeriod), in2(kPeriod);
  std::vector<float> out1(chain.MaxOutputFrames()), out2(chain.MaxOutputFrames());
  std::vector<uint8_t> f1(chain.MaxOutputFrames()), f2(chain.MaxOutputFrames());
  for (auto _ : state) {
    std::array<bool, 2> clipped{false, false};
    sim::TakeChannels(reinterpret_cast<const uint8_t*>(raw.data()), sim::SampleFormat::kS32, 2, kPeriod, {0, 1},
                      in1.data(), in2.data(), clipped);
    benchmark::DoNotOptimize(
        chain.Process(in1.data(), in2.data(), kPeriod, clipped, out1.data(), out2.data(), f1.data(), f2.data()));
  }
  state.counters["real_time_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPeriod / 48000.0, benchmark::Counter::kIsRate);
  state.counters["latency_ms"] = chain.LatencyFrames() / 64.0;
}
BENCHMARK(BM_CapturePath48k)->Arg(0)->Arg(1)->ArgName("corrected");

}  // namespace

BENCHMARK_MAIN();
