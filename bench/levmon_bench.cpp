// CPU share of the logger's acquisition step: one 100 ms block (6400
// samples) through the run meter (while a run collects: meter, flags, Ln
// statistics, hand-over) or the live meter, alone and with its Get Samples
// from a queue manager on loopback.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "apps/levmon/levmon_app.h"
#include "client/mertle.h"
#include "service/queue_manager.h"

namespace {

using apps::levmon::CLevmonApp;

class SilentPrompts final : public client::Prompts {
 public:
  void Message(const std::string&, const std::string&) override {}
  bool Question(const std::string&, const std::string&) override { return true; }
};

// A second of signal: three sines at 97 Hz, 1031 Hz and 7919 Hz.
std::vector<float> TestSignal() {
  std::vector<float> x(64000);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / 64000.0;
    x[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 97.0 * t) + 0.2 * std::sin(2 * M_PI * 1031.0 * t) +
                              0.1 * std::sin(2 * M_PI * 7919.0 * t));
  }
  return x;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Counters: x_realtime, seconds of signal per second of one core, and
// cpu_share_pct, the part of one core the step takes at the stream's rate.
void SetCounters(benchmark::State& state, double cpuSeconds) {
  const double signal = static_cast<double>(state.iterations()) * 0.1;
  state.counters["x_realtime"] = signal / cpuSeconds;
  state.counters["cpu_share_pct"] = 100.0 * cpuSeconds / signal;
}

// One iteration = one 100 ms block; arg 1 with a run collecting (records
// taken off the hand-over list every 20 blocks, as display ticks would).
void BM_LevmonBlock(benchmark::State& state) {
  const auto signal = TestSignal();
  SilentPrompts prompts;
  apps::levmon::LevmonSettings settings;
  settings.workingFile = "/dev/null";
  CLevmonApp app(settings, prompts);
  if (state.range(0) != 0) app.StartTimer(0, 0, 0);  // an untimed run, without the service
  int b = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    app.ProcessBlock(&signal[b * CLevmonApp::kBlockFrames], 0);
    if (++b == 10) {
      b = 0;
      app.DisplayTick();
    }
  }
  SetCounters(state, ThreadCpuSeconds() - start);
}
BENCHMARK(BM_LevmonBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The acquisition loop's body with its request: Get Samples for 6400
// frames over loopback from the real queue manager (fed well ahead of the
// reader), then the run meter. CPU time of this thread only: the client
// side of the exchange and the measurement.
void BM_LevmonReadAndMeasure(benchmark::State& state) {
  service::ServerOptions options;
  options.port = 0;
  options.acceptPauseMs = 0;
  service::QueueManager manager(options);
  if (!manager.Start()) {
    state.SkipWithError("queue manager did not start");
    return;
  }
  manager.Queue().SetModuleConnected(true);
  const auto signal = TestSignal();
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    std::vector<service::Frame> frames(1024);
    size_t n = 0;
    while (feeding) {
      for (auto& f : frames) f = service::Frame{signal[n++ % signal.size()], 0.0f, 0};
      manager.Queue().StoreBlock(frames);
      std::this_thread::sleep_for(std::chrono::microseconds(1000));  // 16 times the module's rate
    }
  });
  SilentPrompts prompts;
  apps::levmon::LevmonSettings settings;
  settings.workingFile = "/dev/null";
  apps::levmon::EngineOptions engine;
  engine.port = manager.Port();
  CLevmonApp app(settings, prompts, engine);
  app.Connection().Connect();
  app.Connection().SetChannels(1, 0);
  app.StartTimer(0, 0, 0);
  std::vector<float> block(CLevmonApp::kBlockFrames);
  int b = 0;
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    uint16_t status = 0;
    if (!app.Connection().GetSamples(block.data(), nullptr, CLevmonApp::kBlockFrames, status)) {
      state.SkipWithError("Get Samples failed");
      break;
    }
    app.ProcessBlock(block.data(), status);
    if (++b == 10) {
      b = 0;
      app.DisplayTick();
    }
  }
  SetCounters(state, ThreadCpuSeconds() - start);
  feeding = false;
  feeder.join();
  manager.Stop();
}
BENCHMARK(BM_LevmonReadAndMeasure)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
