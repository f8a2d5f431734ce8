// Strip chart redraw cost: a display tick of a long run (new values only,
// shifted trace) against drawing the whole trace again.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ui/skin/strip_chart.h"

namespace {

// Levmon's chart on the Main page: 586 x 220, 50 s at 0.1 s per value.
struct Run {
  ui::skin::CStripChart chart;
  std::vector<float> values;
  int offset = 0;
  long produced = 0;
  QImage page{800, 480, QImage::Format_RGB32};

  Run() {
    chart.resize(586, 220);
    chart.SetYRange(20, 110);
    chart.SetXRange(0, 50);
    chart.SetGrid(6, 15);
    Add(900);
    Tick(0);
  }
  void Add(int n) {
    for (int i = 0; i < n; ++i, ++produced) {
      values.push_back(static_cast<float>(65 + 20 * std::sin(produced * 0.05)));
    }
    if (values.size() > 950) {
      values.erase(values.begin(), values.begin() + 300);
      offset += 300;
      chart.ShiftMarkers(300);
    }
  }
  // One display tick: hand over the buffer, draw into the page picture.
  void Tick(int newValues) {
    Add(newValues);
    chart.SetData(values.data(), static_cast<int>(values.size()), 0.1, offset);
    QPainter painter(&page);
    chart.Draw(painter, QPoint(19, 51));
  }
};

void BM_StripTickShifted(benchmark::State& state) {
  Run run;
  int i = 0;
  for (auto _ : state) {
    run.Tick(1 + (i++ & 1));  // 150 ms ticks take 1 or 2 records of 100 ms
  }
}
BENCHMARK(BM_StripTickShifted)->Unit(benchmark::kMicrosecond);

void BM_StripTickWhole(benchmark::State& state) {
  Run run;
  int i = 0;
  for (auto _ : state) {
    run.chart.SetYRange(20, 110);  // drops both layers: everything is drawn again
    run.Tick(1 + (i++ & 1));
  }
}
BENCHMARK(BM_StripTickWhole)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
