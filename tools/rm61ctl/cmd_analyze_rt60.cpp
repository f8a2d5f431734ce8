// rm61ctl analyze rt60: the analyser's reverberation-time evaluation of a
// recorded decay (an impulse response, or pink noise switched off) in
// octave or third-octave bands, with the least-squares room-acoustic
// figures beside it, as CSV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60_offline.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

using namespace apps::rm61;

constexpr const char* kName = "rm61ctl analyze rt60";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze rt60 FILE.wav [--resolution 1/1|1/3] [--band F]\n"
               "                                     [--start auto|impulse|noise] [--channel N]\n"
               "                                     [--plot FILE.png]\n"
               "\n"
               "Evaluates a recorded decay (resampled to 64000 Hz when needed) as the analyser's RT60 screen does:\n"
               "band filter, backward integration with noise compensation, and the times\n"
               "read at fixed drops from the level at the energy maximum: iso20_s =\n"
               "3 (t-25 - t-5), iso30_s = 2 (t-35 - t-5), early_s = 6 (t-10 - t0); 0 means\n"
               "not available (no trustworthy crossing, or -35 dB in the last fifth).\n"
               "Beside them, labelled iso3382_, the ISO 3382-1 figures of the same band\n"
               "decay: T20 and T30 from a least-squares line between -5 and -25 / -35 dB,\n"
               "EDT from 0 to -10 dB, the fits' correlation coefficients, and C50, C80 and\n"
               "D50 (meaningful for impulse responses only); empty when not available.\n"
               "range_db is the peak band energy above the noise of the last fifth.\n"
               "One CSV row per band after a header row.\n"
               "\n"
               "The decay starts (--start) 2 ms before an impulse or where the noise stops\n"
               "(auto: noise when the loud part lasts over 100 ms); at most 16 s from there\n"
               "are evaluated, and the last fifth of them must hold the background noise.\n"
               "\n"
               "Options:\n"
               "  -r, --resolution R  1/1 (octave bands 31 Hz - 16 kHz, the default) or 1/3\n"
               "                      (third-octave bands 20 Hz - 20 kHz)\n"
               "  -b, --band F        only the band of nominal frequency F Hz (1000 or 1k)\n"
               "  -s, --start M       auto (default), impulse or noise\n"
               "  -c, --channel N     channel of a multi-channel file (default 1)\n"
               "      --plot FILE     draw the decay of the band (--band, else 1 kHz) with\n"
               "                      the lines of ISO-20, ISO-30, T20 and T30 into FILE.png\n"
               "  -h, --help          show this help\n");
}

// Parses a number and then an optional unit. "1k" and "1kHz" give 1000, "250Hz" gives 250, and
// anything else after the number, a missing number or a value of zero or below is rejected. hz is
// written even when the text is rejected.
bool ParseFrequency(const std::string& text, double& hz) {
  char* end = nullptr;
  hz = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  std::string rest(end);
  if (rest == "k" || rest == "kHz" || rest == "khz") {
    hz *= 1000.0;
    rest.clear();
  } else if (rest == "Hz" || rest == "hz") {
    rest.clear();
  }
  return rest.empty() && hz > 0;
}

// Turns the analysis's 0 for "not available" into an empty CSV cell. Any other value is printed
// with the given format, so a figure that is truly 0.0 also prints empty.
std::string Optional(double value, const char* format) {
  if (value == 0.0) return "";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A line y = a + b t (dB, s) drawn from t0 down to -70 dB.
ui::plot::Series FitLine(const QString& label, const QColor& color, Qt::PenStyle style, double a, double b,
                         double t0) {
  // The line ends where it reaches -70 dB, at t1 = (-70 - a) / b. With a = 0 and b = -60 dB/s, t1
  // = 70 / 60 ≈ 1.167 s. A slope that does not fall leaves a single point at t0.
  ui::plot::Series line{ui::plot::Series::Kind::Line, label, color};
  line.style = style;
  line.lineWidth = 1.5;
  const double t1 = b < 0 ? (-70.0 - a) / b : t0;
  line.x = {t0, t1};
  line.y = {a + b * t0, a + b * t1};
  return line;
}

// Least-squares line through the part of a decay (dB against s) from its
// first value at or below topDb to its first at or below bottomDb, as the
// T20 and T30 fits take it; false when the decay does not get there.
bool FitRange(const std::vector<double>& levelDb, double startS, double topDb, double bottomDb, double& a,
              double& b) {
  // first and last start at size() to mean "not found". The scan stops at the first value at or
  // below bottomDb, so a later noisy rise cannot move the end of the fit.
  size_t first = levelDb.size(), last = levelDb.size();
  for (size_t i = 0; i < levelDb.size(); ++i) {
    if (first == levelDb.size() && levelDb[i] <= topDb) first = i;
    if (levelDb[i] <= bottomDb) {
      last = i;
      break;
    }
  }
  // The fit needs both ends and at least three points between them.
  if (first >= levelDb.size() || last >= levelDb.size() || last <= first + 1) return false;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(last - first + 1);
  for (size_t i = first; i <= last; ++i) {
    // Time is taken from the start of the decay: index i sits i / kRt60RateHz seconds after
    // startS.
    const double t = startS + static_cast<double>(i) / kRt60RateHz;
    sx += t;
    sy += levelDb[i];
    sxx += t * t;
    sxy += t * levelDb[i];
  }
  // v is n times the variance of the times. It is zero only when every t is equal, which the
  // three-point rule above already excludes.
  const double v = sxx - sx * sx / n;
  if (v <= 0) return false;
  // The ordinary least-squares slope in dB/s, then the intercept, which puts the line through the
  // mean point.
  b = (sxy - sx * sy / n) / v;
  a = (sy - b * sx) / n;
  // A fit that does not fall is reported as no fit, so FitLine never gets a slope of zero or above
  // from here.
  return b < 0;
}

// The decay of one band as the analyser draws it (backward integrated,
// noise compensated, 0 dB at the energy maximum), its band energy, and the
// lines of the four reverberation times; time from the start of the decay.
measure::Result<ui::plot::Figure> DecayFigure(const std::string& path, const float* x,
                                              const Rt60OfflineResult& result, Rt60Resolution resolution,
                                              const Rt60OfflineBand& band) {
  using namespace ui::plot;
  std::string error;
  // Reruns the analyser's process on the same span of samples that the offline analysis chose, to
  // get its energy and curve arrays. Arm comes before StartAt, and both come before Evaluate,
  // which reads them.
  auto process = Rt60Process::CreateSized(result.samples, error);
  if (!process) return measure::Status::Failure(error);
  Figure figure;
  process->Arm();
  process->StartAt(x + result.start, result.samples);
  const Rt60Result r = process->Evaluate(band.band.frequencyHz, Rt60BandwidthOctaves(resolution), 0.0, 0.0);
  const std::vector<float>& energy = process->Energy();
  const std::vector<float>& curve = process->Curve();
  const size_t n = process->Size();
  // The last fifth is the background-noise section, so it is left out of the peak and the drawn
  // curves. For n = 64000, body is 51200.
  const size_t body = n - n / 5;
  double peak = 0.0;
  for (size_t i = 0; i < body; ++i) peak = std::max(peak, static_cast<double>(energy[i]));
  // The band energy as a 5 ms running mean: the raw squared signal is a
  // wall of spikes at this scale.
  constexpr size_t kMean = 320;
  Series e{Series::Kind::Line, QStringLiteral("band energy (5 ms mean)"), QColor(120, 120, 120)};
  e.lineWidth = 1.0;
  double window = 0.0;
  Series decay{Series::Kind::Line, QStringLiteral("decay (backward integrated)"), kData};
  double endS = static_cast<double>(body) / kRt60RateHz;
  for (size_t i = 0; i < body; ++i) {
    const double t = static_cast<double>(i) / kRt60RateHz;
    // Running sum over the last kMean samples. For the first kMean samples the mean is over the i
    // + 1 samples seen so far, so the curve starts at the first sample.
    window += energy[i];
    if (i >= kMean) window -= energy[i - kMean];
    const double mean = window / static_cast<double>(std::min(i + 1, kMean));
    e.x.push_back(t);
    // NAN leaves a gap where the mean or the peak has no energy, rather than drawing -inf.
    e.y.push_back(mean > 0 && peak > 0 ? 10.0 * std::log10(mean / peak) : NAN);
    const double level = curve[i] > 0 ? 10.0 * std::log10(curve[i]) - r.referenceDb : NAN;
    decay.x.push_back(t);
    decay.y.push_back(level);
    // endS becomes the first time after the index r.t[0] at which the decay falls below -70 dB. It
    // starts at the end of the body, and it bounds the x axis.
    if (i > r.t[0] && level < -70.0 && t < endS) endS = t;
  }

  // The room-acoustic curve: noise subtracted, integrated from the onset.
  double noise = 0.0;
  // Mean noise energy per sample over the last fifth. The max guards a body that takes up every
  // sample.
  for (size_t i = body; i < n; ++i) noise += energy[i];
  noise /= static_cast<double>(std::max<size_t>(1, n - body));
  std::vector<double> iso;
  double total = 0.0;
  // Noise-subtracted energy from the onset to the end of the body, summed backwards so that index
  // body - 1 is counted first.
  for (size_t i = body; i-- > band.iso.onset;) total += static_cast<double>(energy[i]) - noise;
  double rest = total;
  // Backward integration: rest starts at the total, and each step removes that sample's energy, so
  // iso[0] is 0 dB at the onset. -300 dB stands in once noise subtraction drives rest to zero or
  // below. When total is not positive, iso stays empty and no T20/T30 line is fitted.
  for (size_t i = band.iso.onset; i < body && total > 0; ++i) {
    iso.push_back(rest > 0 ? 10.0 * std::log10(rest / total) : -300.0);
    rest -= static_cast<double>(energy[i]) - noise;
  }
  // iso[0] belongs to the onset, so the fits below take onsetS as their time origin.
  const double onsetS = static_cast<double>(band.iso.onset) / kRt60RateHz;

  Panel panel;
  panel.x.label = QStringLiteral("Time from the start of the decay (s)");
  panel.y.label = QStringLiteral("Level (dB re the maximum)");
  panel.y.min = -80.0;
  panel.y.max = 5.0;
  panel.series = {e, decay};
  auto rate = [](size_t index) { return static_cast<double>(index) / kRt60RateHz; };
  // The analyser's ISO-20 and ISO-30 read the crossings of -5 and -25 /
  // -35 dB below the level at the maximum.
  if (r.t[1] != 0 && r.t[5] != 0) {
    // Slope of 20 dB over the time between the -5 and -25 dB crossings, with the intercept chosen
    // so the line passes -5 dB at t[1]. Crossings at 0.1 s and 0.4 s give b ≈ -66.7 dB/s, and the
    // line reaches -70 dB near 1.08 s.
    const double b = -20.0 / (rate(r.t[5]) - rate(r.t[1]));
    panel.series.push_back(FitLine(QStringLiteral("ISO-20 %1 s").arg(r.iso20S, 0, 'f', 3), kMarker, Qt::SolidLine,
                                   -5.0 - b * rate(r.t[1]), b, rate(r.t[0])));
    // Keeps the -25 dB crossing in view, with a fifth of its time to spare.
    endS = std::max(endS, rate(r.t[5]) * 1.2);
  }
  if (r.t[1] != 0 && r.t[7] != 0) {
    const double b = -30.0 / (rate(r.t[7]) - rate(r.t[1]));
    panel.series.push_back(FitLine(QStringLiteral("ISO-30 %1 s").arg(r.iso30S, 0, 'f', 3), kThird, Qt::SolidLine,
                                   -5.0 - b * rate(r.t[1]), b, rate(r.t[0])));
    endS = std::max(endS, rate(r.t[7]) * 1.2);
  }
  double a = 0, b = 0;
  // The T20 line is redrawn from this file's own fit of the curve, while its label shows the
  // offline figure. a and b are reused by the T30 fit below.
  if (band.iso.t20S != 0 && FitRange(iso, onsetS, -5.0, -25.0, a, b)) {
    panel.series.push_back(FitLine(QStringLiteral("T20 %1 s").arg(band.iso.t20S, 0, 'f', 3), kSecond, Qt::DashLine,
                                   a, b, onsetS));
  }
  if (band.iso.t30S != 0 && FitRange(iso, onsetS, -5.0, -35.0, a, b)) {
    panel.series.push_back(FitLine(QStringLiteral("T30 %1 s").arg(band.iso.t30S, 0, 'f', 3),
                                   QColor(255, 140, 0), Qt::DashLine, a, b, onsetS));
  }
  panel.x.min = 0.0;
  // 10 % beyond endS and at least 50 ms, but never past the body.
  panel.x.max = std::min(static_cast<double>(body) / kRt60RateHz, std::max(endS * 1.1, 0.05));
  figure.title = rm61ctl::PlotTitle(path, QStringLiteral("decay in the %1 Hz %2 band")
                                              .arg(band.band.frequencyHz, 0, 'g', 6)
                                              .arg(resolution == Rt60Resolution::Octave ? "octave" : "third-octave"));
  figure.subtitle = QStringLiteral("%1 decay from %2 s of the file; range %3 dB above the noise")
                        .arg(result.excitation == Rt60Excitation::Impulse ? "impulse" : "interrupted-noise")
                        .arg(static_cast<double>(result.start) / kRt60RateHz, 0, 'f', 3)
                        .arg(band.iso.rangeDb, 0, 'f', 1);
  figure.panels.push_back(panel);
  return figure;
}

int Analyze(const std::string& path, Rt60Resolution resolution, double bandHz, Rt60StartMode start,
            int channel, const std::string& plotPath) {
  auto wav = rm61ctl::ReadWholeAnalysisWav(path);
  if (!wav) {
    std::fprintf(stderr, "%s: %s\n", kName, wav.Message().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = wav->info;
  const std::vector<float>& frames = wav->frames;
  std::string error;
  if (channel > info.channels) {
    std::fprintf(stderr, "%s: %s has %d channel(s), not %d\n", kName, path.c_str(), info.channels,
                 channel);
    return kExitUsage;
  }
  std::vector<float> x(static_cast<size_t>(info.frames));
  // Takes the chosen channel out of the interleaved frames, one sample per frame.
  for (size_t i = 0; i < x.size(); ++i) x[i] = frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(channel - 1)];

  // -1 asks for every band.
  int band = -1;
  if (bandHz > 0) {
    const auto& bands = Rt60Bands(resolution);
    for (size_t b = 0; b < bands.size(); ++b) {
      // A band matches when its nominal frequency lies within 0.5 Hz of the request. "1k" from
      // ParseFrequency becomes 1000 and matches the 1000 Hz band.
      if (std::fabs(bands[b].frequencyHz - bandHz) < 0.5) band = static_cast<int>(b);
    }
    if (band < 0) {
      std::fprintf(stderr, "%s: no %s band at %g Hz\n", kName,
                   resolution == Rt60Resolution::Octave ? "octave" : "third-octave", bandHz);
      return kExitUsage;
    }
  }
  Rt60OfflineResult result;
  // On failure the analysis leaves its reason in error, and nothing is printed to stdout.
  if (!AnalyzeRecordedDecay(x.data(), x.size(), start, resolution, band, result, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, path.c_str(), error.c_str());
    return kExitFailure;
  }
  std::printf(
      "band,frequency_hz,iso20_s,iso30_s,early_s,iso3382_t20_s,iso3382_t30_s,iso3382_edt_s,"
      "iso3382_r_t20,iso3382_r_t30,iso3382_c50_db,iso3382_c80_db,iso3382_d50,range_db\n");
  for (const Rt60OfflineBand& b : result.bands) {
    const Iso3382Figures& f = b.iso;
    // The three clarity cells stay empty unless d50 is positive. The help treats these figures as
    // meaningful for impulse responses only.
    char clarity[64] = ",,";
    if (f.d50 > 0.0) std::snprintf(clarity, sizeof clarity, "%.2f,%.2f,%.3f", f.c50Db, f.c80Db, f.d50);
    std::printf("%s,%g,%.3f,%.3f,%.3f,%s,%s,%s,%s,%s,%s,%.1f\n", b.band.label,
                b.band.frequencyHz, b.program.iso20S, b.program.iso30S, b.program.earlyS,
                Optional(f.t20S, "%.3f").c_str(), Optional(f.t30S, "%.3f").c_str(),
                Optional(f.edtS, "%.3f").c_str(), Optional(f.t20S != 0 ? f.r20 : 0, "%.4f").c_str(),
                Optional(f.t30S != 0 ? f.r30 : 0, "%.4f").c_str(), clarity, f.rangeDb);
  }
  // The summary goes to stderr so that stdout carries only the CSV.
  std::fprintf(stderr, "%s: %s: %s decay from %.4f s, %zu samples evaluated\n", kName, path.c_str(),
               result.excitation == Rt60Excitation::Impulse ? "impulse" : "interrupted-noise",
               static_cast<double>(result.start) / kRt60RateHz, result.samples);
  // The CSV's status is settled before any plot is drawn. A plot failure below still returns
  // kExitFailure.
  const int status = rm61ctl::FinishOutput(kName, kExitOk);
  if (plotPath.empty()) return status;
  // The band asked for, else the 1 kHz band, else the first.
  const Rt60OfflineBand* shown = &result.bands.front();
  for (const Rt60OfflineBand& b : result.bands) {
    // Any band at 1000 Hz replaces the front entry chosen above.
    if (std::fabs(b.band.frequencyHz - 1000.0) < 0.5) shown = &b;
  }
  auto figure = DecayFigure(path, x.data(), result, resolution, *shown);
  if (!figure) {
    // Flushes the CSV first, so it is not interleaved with the error text.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: no plot: %s\n", kName, figure.Message().c_str());
    return kExitFailure;
  }
  return rm61ctl::FinishPlot(figure.Value(), plotPath, kName, status);
}

int Run(const GlobalOptions&, int argc, char** argv) {
  std::string plotPath, path;
  Rt60Resolution resolution = Rt60Resolution::Octave;
  Rt60StartMode start = Rt60StartMode::Auto;
  // 0 means no --band: every band of the resolution is evaluated.
  double bandHz = 0.0;
  int channel = 1;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Choice("resolution", 'r', resolution, {{"1/1", Rt60Resolution::Octave}, {"1/3", Rt60Resolution::Third}},
                 "--resolution is 1/1 or 1/3, not '%s'");
  options.Value(
      "band", 'b', [&](const char* text) { return ParseFrequency(text, bandHz); },
      "--band takes a frequency in Hz (1000 or 1k), not '%s'");
  options.Choice("start", 's', start,
                 {{"auto", Rt60StartMode::Auto}, {"impulse", Rt60StartMode::Impulse}, {"noise", Rt60StartMode::Noise}},
                 "--start is auto, impulse or noise, not '%s'");
  options.Channel(channel, 0, 'c', "--channel counts from 1, not '%s'");
  options.Plot(plotPath);
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  return Analyze(path, resolution, bandHz, start, channel, plotPath);
}

RegisterCommand reg({"analyze rt60",
                     "reverberation times of a recorded decay per band, as CSV", &Run});

}  // namespace
}  // namespace tools
