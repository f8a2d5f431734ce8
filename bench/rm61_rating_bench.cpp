// The RTA screen's whole display tick with the evaluations on top: taking
// the result, a new spectrograph row and the screen drawn with the picture,
// at 1/12 octave (121 bands) over the 1024 x 600 window's graph; and the
// same with frequency detection (a 4096-point FFT per tick) as well. The
// goal is a tick under 2 ms. Reports the median and the worst tick.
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

#include "apps/rm61/files/memories.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/rating_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "client/prompts.h"

namespace {

using namespace apps::rm61;
using namespace apps::rm61::window;

// A tone sweeping slowly over noise, so the picture changes every row.
class SweepSource : public BlockSource {
 public:
  bool ReadBlock(float* ch1, float* ch2, uint16_t& status) override {
    for (int i = 0; i < kBlockFrames; ++i, ++n_) {
      const double hz = 200.0 + static_cast<double>(n_ % 640000) / 64.0;
      phase_ += 2 * std::numbers::pi * hz / 64000.0;
      const double v = 0.05 * std::sin(phase_) + 0.005 * noise_(rng_);
      ch1[i] = ch2[i] = static_cast<float>(v);
    }
    status = 0;
    return true;
  }

 private:
  int64_t n_ = 0;
  double phase_ = 0.0;
  std::mt19937 rng_{11};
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
  SweepSource source;
  CRm61Frame frame{app, WindowSize{1024, 600}, 0};
  DataFolder folder{"/nonexistent"};
  SpectrumMemories memories{"/nonexistent", folder};
  RatingWiring ratings{frame, memories};
  QImage image;

  explicit Rig(bool detect) {
    app.Acq().SetSource(&source);
    app.Acq().SetTwelfthOctave(true);
    frame.MutableSettings().twelfthOctave = true;
    frame.OnCommand(cmd::kTwelfth);
    frame.OnCommand(cmd::kSpectrograph);
    if (detect) frame.OnCommand(cmd::kFreqDetect);
    frame.OnCommand(cmd::kStartStop);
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

void Run(benchmark::State& state, bool detect) {
  Rig rig(detect);
  if (!rig.ratings.SpectrographOn()) {
    state.SkipWithError("the spectrograph did not switch on");
    return;
  }
  std::vector<double> ms;
  ms.reserve(100000);
  for (auto _ : state) {
    // A new block in the acquisition (its own thread's work, not timed).
    state.PauseTiming();
    rig.app.Acq().RunOnce();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    rig.Tick();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
  state.counters["bands"] = rig.frame.Display().BandCount();
  state.counters["width"] = rig.ratings.Spectrograph()->Width();
}

void BM_RtaTwelfthSpectrographTick(benchmark::State& state) { Run(state, false); }
void BM_RtaTwelfthSpectrographDetectTick(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_RtaTwelfthSpectrographTick)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_RtaTwelfthSpectrographDetectTick)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
