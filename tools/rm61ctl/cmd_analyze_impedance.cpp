// rm61ctl analyze impedance: the impedance meter's analyzer over a
// two-channel 64000 Hz recording (channel 1 the source voltage, channel 2
// the voltage across the load behind the reference resistance).
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "apps/ohmra/analyzer.h"
#include "apps/ohmra/complex_impedance.h"
#include "apps/ohmra/headless.h"
#include "apps/ohmra/impedance.h"
#include "apps/ohmra/ohmra_app.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

using namespace apps::ohmra;

// kName starts every message on standard error.
constexpr const char* kName = "rm61ctl analyze impedance";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze impedance FILE.wav --reference OHMS\n"
               "                                 [--residual FILE] [--complex | --thiele-small]\n"
               "                                 [--plot FILE.png]\n"
               "\n"
               "Runs Ohmra's analyzer over a two-channel WAV file, resampled to 64000 Hz\n"
               "when needed (channel 1 the voltage driving the reference resistance and\n"
               "the load, channel 2 the voltage across the load) and prints the 144 bands\n"
               "of 1/12 octave as CSV: band, frequency in Hz, impedance in ohms. Like the\n"
               "meter it takes |Z| from the ratio of band powers, which holds for\n"
               "resistive loads only.\n"
               "\n"
               "  -r, --reference OHMS  the reference resistance\n"
               "      --residual FILE   subtract a short residual (CSV from ohmra --headless\n"
               "                        --calibrate-short)\n"
               "Beyond the meter:\n"
               "      --complex         |Z| and phase from the cross-spectrum of the two\n"
               "                        channels, right for reactive loads too; CSV: band,\n"
               "                        frequency in Hz, |Z| in ohms, phase in degrees\n"
               "      --thiele-small    a loudspeaker's Re, fs, Qms, Qes and Qts fitted to\n"
               "                        the complex impedance between 10 Hz and 1 kHz\n"
               "      --plot FILE       draw |Z| (and the phase when measured) against\n"
               "                        frequency into FILE.png\n"
               "  -h, --help            show this help\n");
}

// |Z| on a log frequency axis, with the phase below it when there is one.
ui::plot::Figure ImpedanceFigure(const std::string& path, const std::vector<double>& hz,
                                 const std::vector<double>& magnitude, const std::vector<double>& phaseDeg,
                                 double referenceOhms) {
  using namespace ui::plot;
  Figure figure;
  // The title tells whether only the magnitude or the complex impedance is drawn, judged by
  // whether a phase was passed.
  figure.title = rm61ctl::PlotTitle(path, phaseDeg.empty() ? QStringLiteral("impedance magnitude")
                                                           : QStringLiteral("complex impedance"));
  figure.subtitle = QStringLiteral("%1 bands of 1/12 octave, reference resistance %2 ohm")
                        .arg(hz.size())
                        .arg(referenceOhms, 0, 'g', 6);
  Axis frequency;
  frequency.label = QStringLiteral("Frequency (Hz)");
  frequency.log = true;
  // The log axis is padded by a factor of 1.06 on each side. hz must not be empty; Run always
  // fills it with kBands frequencies.
  frequency.min = hz.front() / 1.06;
  frequency.max = hz.back() * 1.06;
  Panel top;
  top.x = frequency;
  top.y.label = QStringLiteral("|Z| (ohm)");
  Series z{Series::Kind::Line, QStringLiteral("|Z|"), kData, hz, magnitude};
  // Magnitudes that are not finite are skipped so they cannot set the axis. With no positive value
  // the axis runs 0 to 1; a highest value of 8 ohm gives a top of 9.2.
  double highest = 0.0;
  for (double v : magnitude) {
    if (std::isfinite(v)) highest = std::max(highest, v);
  }
  top.y.min = 0.0;
  top.y.max = highest > 0 ? highest * 1.15 : 1.0;
  top.series.push_back(z);
  figure.panels.push_back(top);
  // With a phase, the panels are stacked. The magnitude panel gets more height, and its x label is
  // cleared because the phase panel below carries the same axis.
  if (!phaseDeg.empty()) {
    figure.stacked = true;
    figure.panels.front().weight = 1.6;
    figure.panels.front().x.label.clear();
    Panel bottom;
    bottom.x = frequency;
    bottom.y.label = QStringLiteral("Phase (deg)");
    // The phase axis is fixed at ±90 degrees.
    bottom.y.min = -90.0;
    bottom.y.max = 90.0;
    bottom.y.ticks = {-90, -45, 0, 45, 90};
    bottom.series.push_back({Series::Kind::Line, QStringLiteral("Phase"), kSecond, hz, phaseDeg});
    figure.panels.push_back(bottom);
  }
  return figure;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  double reference = 0.0;
  std::string plotPath, residualPath, path;
  bool complexMode = false, thieleSmall = false;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  // The value must parse as a number above 0; otherwise the message is given with the text in
  // place of %s.
  options.Value(
      "reference", 'r',
      [&](const char* text) { return rm61ctl::ParseNumber(text, reference) && reference > 0.0; },
      "--reference must be ohms above 0, not '%s'");
  options.Text("residual", 0, residualPath);
  options.Flag("complex", 0, complexMode);
  options.Flag("thiele-small", 0, thieleSmall);
  options.Plot(plotPath);
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  // Without --reference the value stays 0, so this catches a missing option.
  if (reference <= 0.0) return options.UsageError("--reference OHMS is needed");
  if (complexMode && thieleSmall) return options.UsageError("choose --complex or --thiele-small");
  // The residual starts at zero, so without --residual the subtractions below take away 0 from
  // every band.
  BandValues residual{};
  if (!residualPath.empty()) {
    std::string error;
    if (!ReadBandsCsv(residualPath, residual, error)) {
      std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
      return kExitFailure;
    }
  }
  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "%s: cannot read %s\n", kName, reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = reader.Info();
  // The file must have both exactly two channels and the analyzer's rate; either failure gives the
  // same message.
  if (info.sampleRateHz != kSampleRateHz || info.channels != 2) {
    std::fprintf(stderr, "%s: %s has %d channel(s) at %d Hz; two channels at %d Hz are needed\n", kName,
                 path.c_str(), info.channels, info.sampleRateHz, kSampleRateHz);
    return kExitFailure;
  }

  // The spectral modes feed only the CrossSpectrum, and the meter mode feeds only the
  // ImpedanceAnalyzer. cross is null unless spectral is set.
  const bool spectral = complexMode || thieleSmall;
  ImpedanceAnalyzer analyzer;
  std::unique_ptr<CrossSpectrum> cross;
  if (spectral) cross = std::make_unique<CrossSpectrum>();
  // frames holds one step of interleaved stereo frames; ch1 and ch2 hold the same step split by
  // channel.
  std::vector<float> frames(2 * kStepSamples), ch1(kStepSamples), ch2(kStepSamples);
  int64_t steps = 0;
  for (;;) {
    const int64_t got = reader.ReadFull(frames.data(), kStepSamples);
    if (got < 0) {
      std::fprintf(stderr, "%s: reading %s failed: %s\n", kName, path.c_str(), reader.Error().c_str());
      return kExitFailure;
    }
    // A trailing part of a step is dropped, so every step has exactly kStepSamples frames.
    if (got < kStepSamples) break;
    for (int i = 0; i < kStepSamples; ++i) {
      // A value that is no number would stay in the averages: take it as 0.
      ch1[i] = std::isfinite(frames[2 * i]) ? frames[2 * i] : 0.0f;
      ch2[i] = std::isfinite(frames[2 * i + 1]) ? frames[2 * i + 1] : 0.0f;
    }
    if (spectral) {
      cross->Add(ch1.data(), ch2.data(), kStepSamples);
    } else {
      analyzer.Step(ch1.data(), ch2.data(), kDefaultLowSmoothing);
    }
    ++steps;
  }
  // The cross-spectrum needs at least one whole segment; fewer frames give no estimate.
  if (spectral && cross->Segments() == 0) {
    std::fprintf(stderr, "%s: %s is shorter than one analysis segment (%d frames, 1.02 s)\n", kName,
                 path.c_str(), CrossSpectrum::kSegment);
    return kExitFailure;
  }
  // This check applies to every mode: not even one full step was read.
  if (steps == 0) {
    std::fprintf(stderr, "%s: %s holds less than one block of %d frames\n", kName, path.c_str(), kStepSamples);
    return kExitFailure;
  }
  std::vector<double> plotHz, plotMagnitude, plotPhase;
  // The band frequencies are filled for every mode, since the figure always needs them.
  for (int k = 0; k < kBands; ++k) plotHz.push_back(BandFrequencyHz(k));
  QString plotNote;
  double resonanceHz = NAN;
  // In the spectral modes, plot magnitudes are computed only when a plot is asked for. The
  // residual is subtracted as a real number, so it only shifts the resistance. The phase is arg(z)
  // in degrees: z = 3 + 3i gives 45.
  if (spectral && !plotPath.empty()) {
    std::vector<std::complex<double>> bands;
    cross->BandImpedance(reference, bands);
    for (int k = 0; k < kBands; ++k) {
      const std::complex<double> z = bands[k] - static_cast<double>(residual[k]);
      plotMagnitude.push_back(std::abs(z));
      plotPhase.push_back(std::arg(z) * 180.0 / M_PI);
    }
  }
  // The fit is limited to 10 Hz - 1 kHz. If it fails, the command exits with no CSV and no plot.
  if (thieleSmall) {
    ThieleSmall ts;
    if (!cross->FitThieleSmall(reference, 10.0, 1000.0, ts)) {
      std::fprintf(stderr, "%s: no resonance stands out between 10 Hz and 1 kHz\n", kName);
      return kExitFailure;
    }
    std::printf("Re (ohm),fs (Hz),Qms,Qes,Qts\n%.4f,%.3f,%.4f,%.4f,%.4f\n", ts.re, ts.fs, ts.qms, ts.qes, ts.qts);
    plotNote = QStringLiteral("Re %1 ohm, fs %2 Hz, Qms %3, Qes %4, Qts %5")
                   .arg(ts.re, 0, 'f', 2)
                   .arg(ts.fs, 0, 'f', 1)
                   .arg(ts.qms, 0, 'f', 2)
                   .arg(ts.qes, 0, 'f', 2)
                   .arg(ts.qts, 0, 'f', 2);
    // resonanceHz is set only here; it marks fs in the figure.
    resonanceHz = ts.fs;
  } else if (complexMode) {
    std::vector<std::complex<double>> bands;
    cross->BandImpedance(reference, bands);
    std::printf("Band,Frequency (Hz),|Z| (ohm),Phase (deg)\n");
    for (int k = 0; k < kBands; ++k) {
      const std::complex<double> z = bands[k] - static_cast<double>(residual[k]);
      std::printf("%d,%.2f,%.4f,%.3f\n", k, BandFrequencyHz(k), std::abs(z), std::arg(z) * 180.0 / M_PI);
    }
  } else {
    // Meter mode: |Z| comes from the analyzer's band powers, with the residual passed by pointer.
    // plotPhase stays empty, so the figure has one panel.
    BandValues z{};
    ComputeImpedance(analyzer, static_cast<float>(reference), &residual, z);
    WriteBandsCsv(stdout, z);
    for (int k = 0; k < kBands; ++k) plotMagnitude.push_back(z[k]);
  }
  return rm61ctl::FinishResults(kName, kExitOk, plotPath, [&] {
    ui::plot::Figure figure = ImpedanceFigure(path, plotHz, plotMagnitude, plotPhase, reference);
    // plotNote is set only by --thiele-small. The figure is retitled, and its subtitle lists the
    // fitted parameters.
    if (!plotNote.isEmpty()) {
      figure.title = rm61ctl::PlotTitle(path, QStringLiteral("loudspeaker impedance and its fitted parameters"));
      figure.subtitle = plotNote;
      for (ui::plot::Panel& panel : figure.panels) {
        // Each panel gets a line at fs. Only the first panel's line, the first vertical on it,
        // carries the label.
        panel.vertical.push_back({resonanceHz, panel.vertical.empty() && &panel == &figure.panels.front()
                                                   ? QStringLiteral("fs %1 Hz").arg(resonanceHz, 0, 'f', 1)
                                                   : QString()});
      }
    }
    return figure;
  });
}

const RegisterCommand kRegister({"analyze impedance", "impedance of a load from a two-channel recording", Run});

}  // namespace
}  // namespace tools
