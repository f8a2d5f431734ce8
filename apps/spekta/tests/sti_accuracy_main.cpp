// Prints, as Markdown, how the detector's STI and modulation indices of
// degraded test signals compare with their true values; the source of
// docs/sti-accuracy.md. Usage: spekta_sti_accuracy [SECONDS [SEEDS]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "apps/spekta/stidetect.h"
#include "apps/spekta/tests/sti_reference.h"

namespace {

using apps::spekta::testing::MeasureCase;
using apps::spekta::testing::MeasureCaseTests;
using apps::spekta::testing::StiCases;
using apps::spekta::testing::StiMeasurement;

void PrintSet(const char* title, double seconds, bool lineCarriers) {
  std::printf("## %s\n\n", title);
  std::printf("| signal | true STI male | measured | error | true STI female | measured | error |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  double worst = 0.0;
  double worstM = 0.0;
  std::vector<StiMeasurement> results;
  for (const auto& c : StiCases()) {
    const auto r = MeasureCase(c, seconds, lineCarriers);
    results.push_back(r);
    const double e0 = r.sti[0] - r.reference[0].sti;
    const double e1 = r.sti[1] - r.reference[1].sti;
    worst = std::max({worst, std::fabs(e0), std::fabs(e1)});
    std::printf("| %s | %.3f | %.3f | %+.3f | %.3f | %.3f | %+.3f |\n", c.name.c_str(),
                r.reference[0].sti, r.sti[0], e0, r.reference[1].sti, r.sti[1], e1);
  }
  std::printf("\nLargest STI error: %.3f.\n\n", worst);

  std::printf(
      "Modulation indices per band and modulation frequency: the true m, the measured\n"
      "raw index (before the level corrections, normalised by the test signal's depth\n"
      "0.55) and its error. Band levels are the detector's, dB.\n\n");
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    std::printf("### %s (%s)\n\n", StiCases()[i].name.c_str(),
                lineCarriers ? "line carriers" : "noise carriers");
    std::printf(
        "| band | level dB | F1 Hz | true m1 | measured m1 | error | F2 Hz | true m2 | measured m2 "
        "| error |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int k = 0; k < 7; ++k) {
      const double d0 = r.rawM[k][0] - r.trueM[k][0];
      const double d1 = r.rawM[k][1] - r.trueM[k][1];
      worstM = std::max({worstM, std::fabs(d0), std::fabs(d1)});
      std::printf("| %.0f Hz | %.1f | %.2f | %.3f | %.3f | %+.3f | %.2f | %.3f | %.3f | %+.3f |\n",
                  apps::spekta::StiBandCentreHz(k), r.levelDb[k],
                  apps::spekta::StiModulationFrequencyHz(k, 0), r.trueM[k][0], r.rawM[k][0], d0,
                  apps::spekta::StiModulationFrequencyHz(k, 1), r.trueM[k][1], r.rawM[k][1], d1);
    }
    std::printf("\n");
  }
  std::printf("Largest modulation index error (%s): %.3f.\n\n",
              lineCarriers ? "line carriers" : "noise carriers", worstM);
}

struct Stats {
  double sum = 0, squares = 0;
  int n = 0;
  void Add(double v) { sum += v; squares += v * v; ++n; }
  double Mean() const { return n ? sum / n : 0.0; }
  double Sd() const { return n > 1 ? std::sqrt(std::max(0.0, (squares - sum * sum / n) / (n - 1))) : 0.0; }
};

// Over seeds: each seed gives three consecutive tests of one stream; the
// errors of the first test alone and of the average of the three.
void PrintSeeds(double seconds, int seeds) {
  std::printf("## Noise carriers over %d seeds: one test and the average of three\n\n", seeds);
  std::printf(
      "Each seed is a different noise carrier (measure/stipa.h, carriers repeating\n"
      "every 2^20 samples, 16.4 s, longer than a test). Per seed three consecutive\n"
      "%.0f s tests of one stream are measured, each by a fresh detector; \"one\"\n"
      "is the first test, \"avg 3\" the mean of the three STIs (as the meter\n"
      "averages). Error = measured - true STI (male); mean and standard deviation\n"
      "over the seeds.\n\n",
      seconds);
  std::printf("| signal | true STI | one: mean error | one: SD | avg 3: mean error | avg 3: SD |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::vector<std::vector<Stats>> bandOne, bandAvg;
  for (const auto& c : StiCases()) {
    Stats one, avg, truth;
    std::vector<Stats> b1(7), b3(7);
    for (int seed = 1; seed <= seeds; ++seed) {
      const auto tests = MeasureCaseTests(c, seconds, 3, false, static_cast<unsigned>(seed));
      one.Add(tests[0].sti[0] - tests[0].reference[0].sti);
      double mean = 0, meanTrue = 0;
      for (const auto& t : tests) {
        mean += t.sti[0] / 3.0;
        meanTrue += t.reference[0].sti / 3.0;
      }
      avg.Add(mean - meanTrue);
      truth.Add(meanTrue);
      for (int k = 0; k < 7; ++k) {
        double e1 = 0, e3 = 0;
        for (int j = 0; j < 2; ++j) {
          e1 += (tests[0].rawM[k][j] - tests[0].trueM[k][j]) / 2.0;
          for (const auto& t : tests) e3 += (t.rawM[k][j] - t.trueM[k][j]) / 6.0;
        }
        b1[k].Add(e1);
        b3[k].Add(e3);
      }
    }
    bandOne.push_back(b1);
    bandAvg.push_back(b3);
    std::printf("| %s | %.3f | %+.3f | %.3f | %+.3f | %.3f |\n", c.name.c_str(), truth.Mean(), one.Mean(),
                one.Sd(), avg.Mean(), avg.Sd());
    std::fflush(stdout);
  }
  for (int set = 0; set < 2; ++set) {
    std::printf("\nBand index error (raw index - true m, mean of the two modulation frequencies),\n"
                "mean / SD over the seeds, %s:\n\n",
                set == 0 ? "one test" : "average of three tests");
    std::printf("| signal | 8k | 4k | 2k | 1k | 500 | 250 | 125 |\n|---|---|---|---|---|---|---|---|\n");
    const auto& table = set == 0 ? bandOne : bandAvg;
    for (size_t i = 0; i < table.size(); ++i) {
      std::printf("| %s |", StiCases()[i].name.c_str());
      for (int k = 0; k < 7; ++k) std::printf(" %+.3f / %.3f |", table[i][k].Mean(), table[i][k].Sd());
      std::printf("\n");
    }
  }
  std::printf("\n");
}

// The apparent modulation of unmodulated noise carriers: the signal drowned
// in noise 60 dB above it (true m 1e-6).
void PrintFloor(double seconds, int seeds) {
  std::printf("## Modulation floor of noise carriers\n\n");
  std::printf(
      "Raw index the detector reads from noise carriers without modulation (the\n"
      "test signal 60 dB under noise of the same spectrum), mean and SD over %d\n"
      "seeds of one %.0f s test; at the low (F1) and high (F2) modulation frequency.\n\n",
      seeds, seconds);
  std::printf("| band | window s | F1 floor | SD | F2 floor | SD |\n|---|---|---|---|---|---|\n");
  const apps::spekta::testing::StiCase drowned{"drowned", -60.0, 0.0};
  std::vector<Stats> f[2] = {std::vector<Stats>(7), std::vector<Stats>(7)};
  for (int seed = 1; seed <= seeds; ++seed) {
    const auto r = MeasureCaseTests(drowned, seconds, 1, false, static_cast<unsigned>(seed)).front();
    for (int k = 0; k < 7; ++k) {
      for (int j = 0; j < 2; ++j) f[j][k].Add(r.rawM[k][j]);
    }
  }
  for (int k = 0; k < 7; ++k) {
    std::printf("| %.0f Hz | %.2f | %.3f | %.3f | %.3f | %.3f |\n", apps::spekta::StiBandCentreHz(k),
                5.0 / apps::spekta::StiModulationFrequencyHz(k, 0), f[0][k].Mean(), f[0][k].Sd(),
                f[1][k].Mean(), f[1][k].Sd());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
  const int seeds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (!(seconds > 0.0) || seconds > 600.0) {
    std::fprintf(stderr, "usage: spekta_sti_accuracy [SECONDS [SEEDS]]  (0 < SECONDS <= 600)\n");
    return 2;
  }
  std::printf("# STI accuracy of the STI-PA detector\n\n");
  std::printf(
      "Generated by `spekta_sti_accuracy` (apps/spekta/tests/sti_accuracy_main.cpp):\n"
      "`bash scripts/build spekta_sti_accuracy && build/apps/spekta/spekta_sti_accuracy >\n"
      "docs/sti-accuracy.md`. The same cases run in the test `spekta_engine_tests`.\n\n"
      "Each row is %.0f s of the STIPA test signal (measure/stipa.h, %.0f dB re full\n"
      "scale, detector calibration %.0f dB) degraded by noise of equal spectrum at a\n"
      "set signal-to-noise ratio, m = 1 / (1 + 10^(-SNR/10)), and/or reverberation of\n"
      "time T, m = 1 / sqrt(1 + (2 pi F T / 13.8)^2), fed to the detector in blocks of\n"
      "6400 samples. The true STI is the formula chain (level corrections for the\n"
      "masking by the next lower band and the reception threshold, SNR clipped to\n"
      "+-15 dB, TI, MTI, male or female alpha/beta weights) applied to the true\n"
      "m-values and the detector's measured band levels.\n\n"
      "Two kinds of carrier: sine lines every 31.25 Hz (the added noise's lines\n"
      "half-way between) hold no intensity fluctuation of their own below 15.6 Hz,\n"
      "so their errors are the detector's alone. Half-octave noise carriers, the\n"
      "standard signal, fluctuate by themselves: within one 15 s test this adds a\n"
      "random error to each index (the same for every row here, as the carriers come\n"
      "from one seed) and a floor that lifts small indices, so that very low STI\n"
      "reads high.\n\n",
      seconds, apps::spekta::testing::kCaseLevelDb, apps::spekta::testing::kCaseCalibrationDb);
  PrintSet("Line carriers: the detector against the formula chain", seconds, true);
  PrintSet("Noise carriers: the standard test signal", seconds, false);
  if (seeds > 0) {
    PrintFloor(seconds, seeds);
    PrintSeeds(seconds, seeds);
  }
  return 0;
}
