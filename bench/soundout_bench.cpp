// The virtual module's loopback: room convolution, resampling and the
// latency a player sees from handing a buffer over to its turn.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "measure/rate_converter.h"
#include "sim/clock.h"
#include "sim/loopback.h"
#include "sim/paths.h"
#include "ui/soundout/sound_device.h"

namespace {

// Two channels through a room of 2 s reverberation time (a tail of 2.4 s,
// 153600 taps), 1024 frames each per iteration. "signal_s" per second is
// the real-time factor; a core's share is its inverse.
void BM_RoomConvolutionTwoChannels(benchmark::State& state) {
  auto loopback = std::make_shared<sim::Loopback>();
  std::vector<float> played(1 << 17);
  for (size_t n = 0; n < played.size(); ++n) played[n] = static_cast<float>(std::sin(0.37 * n) * 0.3);
  loopback->Mix(0, played.data(), played.data(), played.size());
  std::vector<std::shared_ptr<sim::Source>> rooms;
  for (const char* side : {"left", "right"}) {
    std::string error;
    auto spec = sim::ParsePath("loopback", {"speaker", "94", "dB", "at", "5", "m", "room", "2", "s", side}, error);
    rooms.push_back(sim::BuildPath(*spec, sim::InputKind::kMicrophone, {}, 1, loopback, "bench", error));
  }
  std::vector<double> out(1024);
  int64_t frame = 0;
  for (auto& room : rooms) room->Render(frame, out.data(), 1024);
  frame += 1024;
  for (auto _ : state) {
    for (auto& room : rooms) room->Render(frame, out.data(), 1024);
    frame += 1024;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["signal_s"] = benchmark::Counter(1024.0 / 64000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RoomConvolutionTwoChannels)->Unit(benchmark::kMicrosecond);

// The loopback's rate converter: 44100 Hz stereo to 64000 Hz, 512 input
// frames per call, as for each player.
void BM_Resampler44100To64000Stereo(benchmark::State& state) {
  measure::RateConverter conv(44100, 2);
  std::vector<float> in(2 * 512), out(conv.MaxOutputFrames(512) * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.01 * i));
  for (auto _ : state) {
    benchmark::DoNotOptimize(conv.Process(in.data(), 512, out.data()));
    benchmark::ClobberMemory();
  }
  state.counters["signal_s"] = benchmark::Counter(512.0 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Resampler44100To64000Stereo)->Unit(benchmark::kMicrosecond);

// From a player's first frame leaving for the socket to the module frame
// where it sounds (the anchor the module reports), in milliseconds.
void BM_LoopbackLatency(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "rm61-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  auto clock = std::make_shared<sim::SteadyClock>();
  sim::Loopback loopback;
  std::string error;
  if (!loopback.Listen(dir + "/sim.sock", clock, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int64_t origin = clock->NowNs();
  loopback.SetOrigin(origin);
  std::vector<uint8_t> buffer(4 * 2000, 0);
  double total = 0;
  for (auto _ : state) {
    auto device = ui::soundout::MakeLoopbackDevice(dir + "/sim.sock");
    device->Open(ui::soundout::PcmFormat(44100, 2), 8000);
    const int64_t sentNs = clock->NowNs();
    device->Write(buffer.data(), buffer.size());
    device->Drain();
    int64_t stream = 0;
    double frame = 0;
    device->LastAnchor(stream, frame);
    total += frame / 64.0 - static_cast<double>(sentNs - origin) / 1e6;
    device->Close();
  }
  state.counters["latency_ms"] = total / static_cast<double>(state.iterations());
  loopback.Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoopbackLatency)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
