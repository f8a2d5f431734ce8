// The analyser window's display tick: taking the published result into the
// spectrum (levels, maximum hold, average, cursor texts, captions) and
// drawing the screen, for RTA at 1/12 octave (121 bands) with the cursor,
// the average and the maximum-hold curve shown, and for the LED screen at
// 1/6 (61 columns of 24 segments). Reports the median and the worst tick.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/rm61_window.h"
#include "client/prompts.h"

namespace {

using namespace apps::rm61;
using namespace apps::rm61::window;

// Three tones in noise, so every band has a level.
class TestSource : public BlockSource {
 public:
  bool ReadBlock(float* ch1, float* ch2, uint16_t& status) override {
    for (int i = 0; i < kBlockFrames; ++i, ++n_) {
      const double t = static_cast<double>(n_) / 64000.0;
      const double v = 0.05 * std::sin(2 * std::numbers::pi * 1000 * t) +
                       0.02 * std::sin(2 * std::numbers::pi * 125 * t) + 0.01 * noise_(rng_);
      ch1[i] = ch2[i] = static_cast<float>(v);
    }
    status = 0;
    return true;
  }

 private:
  int64_t n_ = 0;
  std::mt19937 rng_{7};
  std::normal_distribution<double> noise_{0.0, 1.0};
};

class SilentPrompts : public client::Prompts {
 public:
  void Message(const std::string&, const std::string&) override {}
  bool Question(const std::string&, const std::string&) override { return true; }
};

struct Rig {
  SilentPrompts prompts;
  AnalyzerApp app{prompts, AppOptions{.port = 1}};
  TestSource source;
  CRm61Frame frame{app, WindowSize{800, 480}, 0};
  QImage image;

  Rig(Mode mode, int resolutionCommand) {
    app.Acq().SetSource(&source);
    app.Acq().SetTwelfthOctave(true);
    frame.MutableSettings().twelfthOctave = true;
    frame.OnCommand(mode == Mode::RtaLeds ? cmd::kModeLeds : cmd::kModeRta);
    frame.OnCommand(resolutionCommand);
    frame.OnCommand(cmd::kPeakHold);
    frame.OnCommand(cmd::kAverage);
    frame.OnCommand(cmd::kStartStop);
    frame.MutableSettings().cursorBand = 60;
    for (int i = 0; i < 20; ++i) app.Acq().RunOnce();
    image = QImage(frame.Spectrum()->size(), QImage::Format_RGB32);
  }
  ~Rig() { app.Acq().SetSource(nullptr); }

  void Tick() {
    frame.TakeResult();
    QPainter painter(&image);
    frame.Spectrum()->Render(painter);
  }
};

void Run(benchmark::State& state, Mode mode, int resolutionCommand) {
  Rig rig(mode, resolutionCommand);
  std::vector<double> ms;
  ms.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rig.Tick();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  state.counters["bands"] = rig.frame.Display().BandCount();
}

void BM_RtaTwelfthTick(benchmark::State& state) { Run(state, Mode::Rta, cmd::kTwelfth); }
void BM_LedSixthTick(benchmark::State& state) { Run(state, Mode::RtaLeds, cmd::kSixth); }

BENCHMARK(BM_RtaTwelfthTick)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_LedSixthTick)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
