// One display tick of the analyser's chart and voltmeter screens: taking the
// result record (Show) and drawing the screen into an 800 x 480 page, the
// chart with a full trace and a recording running.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdlib>

#include "apps/rm61/panels/screens.h"

namespace {

using namespace apps::rm61;

class StepClock : public ChartClock {
 public:
  int64_t TickMs() override { return tick; }
  int64_t UnixMs() override { return 1765584000000LL + tick; }
  int64_t tick = 0;
};

ResultRecord Record(long i) {
  ResultRecord r;
  const float level = 60.0F + 20.0F * static_cast<float>(std::sin(i * 0.01));
  for (NetworkLevels* n : {&r.a, &r.c, &r.flat}) n->fastDb = n->slowDb = n->impulseDb = n->peakMaxDb = level;
  return r;
}

double Worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The chart's content area in an 800 x 480 window beside its buttons.
constexpr int kWidth = 640;
constexpr int kHeight = 400;

void BM_ChartTick(benchmark::State& state) {
  StepClock clock;
  ChartScreen chart(&clock);
  chart.resize(kWidth, kHeight);
  chart.SetScale(30, 120);
  chart.Enter(1);
  chart.StartStop();
  ReadoutContext context;
  context.weighting = 11;
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  long i = 0;
  // Fill the trace first: a full minute of ticks.
  for (; i < 3000; ++i) {
    clock.tick += 20;
    chart.Show(Record(i), context);
  }
  for (auto _ : state) {
    clock.tick += 20;
    chart.Show(Record(++i), context);
    chart.render(&page);
    benchmark::DoNotOptimize(page.constBits());
  }
}
BENCHMARK(BM_ChartTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("max", Worst);

void BM_VoltmeterTick(benchmark::State& state) {
  VoltmeterScreen volt;
  volt.resize(kWidth, kHeight);
  ReadoutContext context;
  context.inputType = 8;
  context.calibrationDb = 80.0F;
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  long i = 0;
  for (auto _ : state) {
    volt.Show(Record(++i), context);
    volt.render(&page);
    benchmark::DoNotOptimize(page.constBits());
  }
}
BENCHMARK(BM_VoltmeterTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("max", Worst);

void BM_VoltmeterNixieTick(benchmark::State& state) {
  VoltmeterScreen volt;
  volt.resize(kWidth, kHeight);
  volt.SetNixie(true);
  ReadoutContext context;
  context.inputType = 8;
  context.calibrationDb = 80.0F;
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  long i = 0;
  for (auto _ : state) {
    volt.Show(Record(++i), context);
    volt.render(&page);
    benchmark::DoNotOptimize(page.constBits());
  }
}
BENCHMARK(BM_VoltmeterNixieTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("max", Worst);

// Show alone, the part that runs on every 20 ms tick even between paints.
void BM_ChartShowOnly(benchmark::State& state) {
  StepClock clock;
  ChartScreen chart(&clock);
  chart.resize(kWidth, kHeight);
  chart.Enter(0);
  chart.StartStop();
  ReadoutContext context;
  long i = 0;
  for (auto _ : state) {
    clock.tick += 20;
    chart.Show(Record(++i), context);
  }
}
BENCHMARK(BM_ChartShowOnly);

}  // namespace

int main(int argc, char** argv) {
  // The screens draw offscreen; no display is needed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
