// The spectrograph's display tick at 1/12 octave over the whole graph: a
// new row of 121 cells into the scrolling image, and the same with the
// widget painting it (offscreen). The goal is a tick well under 2 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "apps/rm61/ratings/frequency_detect.h"
#include "apps/rm61/ratings/spectrograph.h"
#include "apps/rm61/ratings/view/spectrograph_view.h"

namespace {

// The RTA graph of the 800 x 480 window.
constexpr int kWidth = 760;
constexpr int kHeight = 400;

std::vector<float> Levels(int tick) {
  std::vector<float> levels(121);
  for (int n = 0; n < 121; ++n) levels[n] = static_cast<float>(50 + 30 * std::sin(0.1 * n + 0.05 * tick));
  return levels;
}

void BM_SpectrographTick(benchmark::State& state) {
  apps::rm61::SpectrographImage image(kWidth, kHeight);
  for (int i = 0; i < state.range(0) && image.RowCount() < state.range(0); ++i) image.MoreRows();
  std::vector<apps::rm61::SpectrographCell> cells(121);
  int tick = 0;
  const std::vector<float> levels = Levels(0);
  for (auto _ : state) {
    apps::rm61::EvenCells(levels.data(), 121, 0.0, 90.0, kWidth, kHeight, cells.data());
    image.AddRow(cells.data(), 121);
    benchmark::DoNotOptimize(image.Pixels());
    ++tick;
  }
  state.counters["row_px"] = image.RowHeight();
}
BENCHMARK(BM_SpectrographTick)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

// Tick and paint: what the window does on each display tick.
void BM_SpectrographViewTick(benchmark::State& state) {
  apps::rm61::SpectrographView view;
  view.resize(kWidth, kHeight);
  QImage target(kWidth, kHeight, QImage::Format_RGB32);
  int tick = 0;
  const std::vector<float> levels = Levels(0);
  for (auto _ : state) {
    view.ShowLevels(levels.data(), 121, 0.0, 90.0);
    view.render(&target);
    ++tick;
  }
}
BENCHMARK(BM_SpectrographViewTick)->Unit(benchmark::kMicrosecond);

// Frequency detection on each processed tick while it is on.
void BM_FrequencyDetect(benchmark::State& state) {
  apps::rm61::FrequencyDetector detector;
  std::vector<float> samples(6400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.3 * std::sin(0.1 * i));
  for (auto _ : state) benchmark::DoNotOptimize(detector.Process(samples.data(), samples.size()));
}
BENCHMARK(BM_FrequencyDetect)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
