// Prints, as Markdown, how the detector's STI of the test signal in rooms
// of known reverberation and noise compares with the formula's, by each of
// its modulation estimates; the source of docs/sti-accuracy.md.
// Usage: spekta_sti_accuracy [SECONDS [SEEDS]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "apps/spekta/stidetect.h"
#include "apps/spekta/tests/sti_reference.h"
#include "apps/spekta/tests/sti_room.h"

namespace {

using namespace apps::spekta::testing;

// Accumulates a running sum and sum of squares. Mean is 0 when empty. Sd is the sample standard
// deviation with n - 1, 0 below two values, and clamped at 0 against rounding: the values 1 and 3
// give (10 - 16 / 2) / 1 = 2, so Sd is 1.414.
struct Stats {
  double sum = 0, squares = 0;
  int n = 0;
  void Add(double v) { sum += v; squares += v * v; ++n; }
  double Mean() const { return n ? sum / n : 0.0; }
  double Sd() const { return n > 1 ? std::sqrt(std::max(0.0, (squares - sum * sum / n) / (n - 1))) : 0.0; }
};

// Infinity marks the no-noise case, and SnrText prints it as "none".
constexpr double kNone = std::numeric_limits<double>::infinity();
const double kReverbTimes[] = {0.5, 1.2, 2.0, 3.0, 4.0};
// Five reverberation times by these three noise levels give 15 cells for each imposition.
const double kSnrs[] = {kNone, 3.0, 0.0};
// The counts must match the lengths of kReverbTimes and kSnrs, because the loops and the Cell
// arrays are sized by them.
constexpr int kTimes = 5, kNoises = 3;
// Noise without reverberation.
const double kNoiseAloneSnrs[] = {12.0, 6.0, 0.0, -6.0, -9.0};
constexpr int kNoiseAlone = 5;
// The column order must follow the estimates array in MeasureRoom (per window, per window less
// noise, whole test, whole test less noise), since the index e links the two.
const char* const kEstimateNames[kEstimates] = {"per window (before)", "per window less noise", "whole test",
                                                "whole test less noise (after)"};

// Accumulates one case's results over the seeds. bandError is indexed by estimate, band and
// modulation frequency. trueM is overwritten by every seed, which is safe because RoomModulation
// depends only on the band, T and SNR.
struct Cell {
  Stats formula;
  Stats error[kEstimates];          // against the formula
  Stats responseError[kEstimates];  // against the room response's own m
  Stats bandError[kEstimates][7][2];
  double trueM[7][2] = {};
};

const char* SnrText(double snr) {
  static char text[16];
  if (std::isinf(snr)) return "none";
  std::snprintf(text, sizeof text, "%+.0f dB", snr);
  return text;
}

// Prints a Markdown table with one column per estimate. Each cell is mean ± standard deviation of
// the detector's STI less either the formula's STI or, when againstResponse is set, the STI of the
// room response's own m.
void PrintTable(const char* title, const Cell (&cells)[kTimes][kNoises], bool againstResponse) {
  std::printf("### %s\n\n", title);
  std::printf("| T (s) | SNR | formula STI |");
  for (const char* name : kEstimateNames) std::printf(" %s |", name);
  std::printf("\n|---|---|---|");
  for (int e = 0; e < kEstimates; ++e) std::printf("---|");
  std::printf("\n");
  for (int t = 0; t < kTimes; ++t) {
    for (int s = 0; s < kNoises; ++s) {
      const Cell& c = cells[t][s];
      std::printf("| %.1f | %s | %.3f |", kReverbTimes[t], SnrText(kSnrs[s]), c.formula.Mean());
      for (int e = 0; e < kEstimates; ++e) {
        const Stats& x = againstResponse ? c.responseError[e] : c.error[e];
        std::printf(" %+.3f ± %.3f |", x.Mean(), x.Sd());
      }
      std::printf("\n");
    }
  }
  std::printf("\n");
}

// Prints one row per band. For each of the two modulation frequencies it gives the true m and the
// mean raw-index error of the first estimate ("before") and of the last ("after").
void PrintBands(const char* title, const Cell& cell) {
  std::printf("#### %s\n\n", title);
  std::printf("| band | F1 Hz | true m1 | before | after | F2 Hz | true m2 | before | after |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (int k = 0; k < 7; ++k) {
    std::printf("| %.0f Hz |", apps::spekta::StiBandCentreHz(k));
    for (int j = 0; j < 2; ++j) {
      std::printf(" %.2f | %.3f | %+.3f | %+.3f |", apps::spekta::StiModulationFrequencyHz(k, j),
                  cell.trueM[k][j], cell.bandError[0][k][j].Mean(),
                  cell.bandError[kEstimates - 1][k][j].Mean());
    }
    std::printf("\n");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // atof and atoi return 0 for text they cannot parse, and the check below rejects a 0.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;
  const int seeds = argc > 2 ? std::atoi(argv[2]) : 8;
  // Writing !(seconds > 0.0) also rejects NaN, which fails every comparison; the program exits
  // with 2 on bad arguments.
  if (!(seconds > 0.0) || seconds > 600.0 || seeds < 1 || seeds > 1000) {
    std::fprintf(stderr, "usage: spekta_sti_accuracy [SECONDS [SEEDS]]  (0 < SECONDS <= 600, 1 <= SEEDS <= 1000)\n");
    return 2;
  }
  // Static storage keeps the 30 room cells and 5 noise cells off main's stack, and it lets them
  // accumulate over all seeds.
  static Cell cells[2][kTimes][kNoises];
  static Cell noiseAlone[kNoiseAlone];
  for (int seed = 1; seed <= seeds; ++seed) {
    // One set of clean carriers and noise per seed is shared by every case of that seed, so the
    // cases differ only in room and SNR.
    const RoomSignals signals(static_cast<unsigned>(seed), seconds);
    for (int i = 0; i < 2; ++i) {
      // i indexes cells[i]: 0 is direct imposition and 1 is convolution.
      const Imposition imposition = i == 0 ? Imposition::kDirect : Imposition::kConvolved;
      for (int t = 0; t < kTimes; ++t) {
        for (int s = 0; s < kNoises; ++s) {
          double responseM[7][2];
          // Only the convolved cases have a response of their own. For direct cases nullptr makes
          // MeasureRoom use the formula's m, so their responseError equals their error.
          if (imposition == Imposition::kConvolved) {
            signals.ResponseModulation(kReverbTimes[t], kSnrs[s], responseM);
          }
          const auto r = MeasureRoom(signals.Samples(imposition, kReverbTimes[t], kSnrs[s]),
                                     kReverbTimes[t], kSnrs[s],
                                     imposition == Imposition::kConvolved ? responseM : nullptr);
          Cell& c = cells[i][t][s];
          c.formula.Add(r.formulaSti[0]);
          // Copies all 14 values (7 bands by 2 modulation frequencies).
          std::copy(&r.trueM[0][0], &r.trueM[0][0] + 14, &c.trueM[0][0]);
          for (int e = 0; e < kEstimates; ++e) {
            // Compares the male STI (index 0) with the formula's male STI.
            c.error[e].Add(r.sti[e][0] - r.formulaSti[0]);
            c.responseError[e].Add(r.sti[e][0] - r.responseSti[0]);
            for (int k = 0; k < 7; ++k) {
              for (int j = 0; j < 2; ++j) c.bandError[e][k][j].Add(r.rawM[e][k][j] - r.responseM[k][j]);
            }
          }
        }
      }
    }
    // Noise alone passes T = 0 with direct imposition, so the generator adds no reverberation and
    // only the noise lowers m.
    for (int s = 0; s < kNoiseAlone; ++s) {
      const auto r = MeasureRoom(signals.Samples(Imposition::kDirect, 0.0, kNoiseAloneSnrs[s]), 0.0,
                                 kNoiseAloneSnrs[s]);
      Cell& c = noiseAlone[s];
      c.formula.Add(r.formulaSti[0]);
      for (int e = 0; e < kEstimates; ++e) c.error[e].Add(r.sti[e][0] - r.formulaSti[0]);
    }
    // Progress goes to stderr, so stdout holds only the Markdown document.
    std::fprintf(stderr, "seed %d done\n", seed);
  }
  std::printf("# STI accuracy of the STI-PA detector\n\n");
  std::printf(
      "Generated by `spekta_sti_accuracy` (apps/spekta/tests/sti_accuracy_main.cpp,\n"
      "apps/spekta/tests/sti_room.cpp): `bash scripts/build spekta_sti_accuracy &&\n"
      "build/apps/spekta/spekta_sti_accuracy %g %d > docs/sti-accuracy.md` (test seconds,\n"
      "seeds). The cases T = 3 s direct and convolved also run in `spekta_engine_tests`.\n\n",
      seconds, seeds);
  std::printf(
      "Each case is one %g s test of the STIPA test signal (measure/stipa.h: half-octave\n"
      "pink noise carriers, %.0f dB re full scale, detector calibration %.0f dB, bands\n"
      "between about 55 and 80 dB) in a room of reverberation time T with noise of the\n"
      "signal's spectrum SNR dB under the signal in every band, made two ways:\n\n"
      "- direct imposition: the generator gives each band's intensity envelope the\n"
      "  room's modulation transfer m(F) = 1 / sqrt(1 + (2 pi F T / 13.8)^2) (and its\n"
      "  phase lag), then the noise is added;\n"
      "- convolution: the undegraded signal convolved with Gaussian noise under an\n"
      "  intensity decay of 60 dB in T (1.5 T long, unit energy, its own seed), the\n"
      "  test taken after 6 s of lead-in, then the noise added.\n\n"
      "The formula STI is the standard's chain (masking by the next lower band and\n"
      "the reception threshold at the detector's measured band levels, SNR clipped\n"
      "to +-15 dB, TI, MTI, male weights) applied to m(F) times the noise's\n"
      "1 / (1 + 10^(-SNR/10)). Each cell is the detector's STI less the formula's:\n"
      "mean +- standard deviation over %d seeds (a seed is one set of carriers and,\n"
      "convolved, one room response). Every seed's signal is analysed once and read\n"
      "by the detector's four modulation estimates (StiDetect::Estimate):\n\n"
      "- per window (before): the mean over the analysis windows of each window's\n"
      "  modulation magnitude, as the detector read until now;\n"
      "- per window less noise: each window's power at the modulation frequency less\n"
      "  the power two cycles per window either side, averaged over the windows (what\n"
      "  a test whose stream lost samples is read by);\n"
      "- whole test: each window's component summed in phase over all windows, the\n"
      "  transform of the whole test under the overlapped windows' flat-topped sum;\n"
      "- whole test less noise (after, the detector's default): the same, less the\n"
      "  power found two cycles per window either side of the modulation frequency.\n\n",
      seconds, kCaseLevelDb, kCaseCalibrationDb, seeds);
  // cells[0] holds the direct cases and cells[1] the convolved ones.
  PrintTable("Direct imposition", cells[0], false);
  PrintTable("Convolution", cells[1], false);
  std::printf("### Noise alone (no reverberation)\n\n");
  std::printf("| SNR | formula STI |");
  for (const char* name : kEstimateNames) std::printf(" %s |", name);
  std::printf("\n|---|---|");
  for (int e = 0; e < kEstimates; ++e) std::printf("---|");
  std::printf("\n");
  for (int s = 0; s < kNoiseAlone; ++s) {
    std::printf("| %s | %.3f |", SnrText(kNoiseAloneSnrs[s]), noiseAlone[s].formula.Mean());
    for (int e = 0; e < kEstimates; ++e) {
      std::printf(" %+.3f ± %.3f |", noiseAlone[s].error[e].Mean(), noiseAlone[s].error[e].Sd());
    }
    std::printf("\n");
  }
  std::printf("\n");
  std::printf(
      "A noise response's own modulation transfer scatters about the formula's, and\n"
      "its mean lies a little above it where m is small (the response's intensity\n"
      "fluctuates like the carriers'). Against each response's own m in each band\n"
      "(computed from the response seen through the band's carrier, with the noise\n"
      "at the band's level after the room), which leaves the detector's error alone:\n\n");
  // Only convolution has responses that differ from the formula, so only its table is printed a
  // second time against them.
  PrintTable("Convolution, against each room response's own modulation transfer", cells[1], true);
  std::printf(
      "Raw modulation index less the true one (the formula's, or for convolution\n"
      "the response's own) per band, mean over the seeds, before and after:\n\n");
  // [3][0] is kReverbTimes[3] = 3.0 s with kSnrs[0], no noise.
  PrintBands("Direct imposition, T = 3 s, no noise", cells[0][3][0]);
  PrintBands("Convolution, T = 3 s, no noise", cells[1][3][0]);
  return 0;
}
