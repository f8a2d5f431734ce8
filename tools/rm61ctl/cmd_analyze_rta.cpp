// rm61ctl analyze rta: runs the analyser's band engine over a 64000 Hz WAV
// file and prints the band levels as CSV; with --characterize it measures
// the octave and third-octave bands against the class 1 limits of
// IEC 61260-1 and prints the report as Markdown.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "apps/rm61/band_design.h"
#include "apps/rm61/band_engine.h"
#include "apps/rm61/display_bands.h"
#include "apps/rm61/filter_check.h"
#include "apps/rm61/ratings/noise_ratings.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

using apps::rm61::BandEngine;
using apps::rm61::Resolution;

constexpr const char* kName = "rm61ctl analyze rta";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze rta FILE.wav [--resolution 1/1|1/3|1/6|1/12] [--offset DB]\n"
               "                           [--channel 1|2] [--plot FILE.png]\n"
               "       rm61ctl analyze rta FILE.wav --rating nc|nr [--offset DB] [--channel 1|2]\n"
               "                           [--plot FILE.png]\n"
               "       rm61ctl analyze rta --characterize\n"
               "\n"
               "Runs the analyser's fractional-octave band engine over a WAV file (any rate\n"
               "and format libsndfile reads, resampled to 64000 Hz when needed) in 10 ms\n"
               "chunks and prints CSV: one row per displayed band (nominal label,\n"
               "exact centre in Hz, Leq over the file as the mean of the band's powers, and\n"
               "the maximum of its smoothed power), then rows Flat, A and C with the\n"
               "broadband Leq of the file. Levels are 10 log10(power) + offset: a sine of\n"
               "amplitude A in its band reads 20 log10(A / sqrt(2)) with offset 0. Samples\n"
               "after the last whole 10 ms chunk are left out.\n"
               "\n"
               "--rating prints instead the NC or NR rating of the file's octave spectrum\n"
               "(the octave Leq levels with the offset): \"NC-41\", or \"NC++\" when a band\n"
               "lies above the NC-65 curve (likewise NR).\n"
               "\n"
               "--characterize measures the octave and third-octave bands (and one sixth\n"
               "and one twelfth) with stepped sines against the class 1 limits of\n"
               "IEC 61260-1 and prints the report as Markdown.\n"
               "\n"
               "Options:\n"
               "  -r, --resolution R  1/1, 1/3, 1/6 or 1/12 (default 1/3)\n"
               "  -o, --offset DB     level offset in dB (default 0)\n"
               "  -c, --channel N     channel to analyse, 1 or 2 (default 1)\n"
               "      --rating R      nc or nr: print the rating of the octave spectrum\n"
               "      --characterize  print the filter report instead\n"
               "      --plot FILE     draw the band levels as bars on a log frequency axis\n"
               "                      into FILE.png (with the rating's curve for --rating)\n"
               "  -h, --help          show this help\n");
}

// Writes "-inf" for zero, negative or NaN power, since the negated test catches NaN as well. A
// sine of amplitude 1 has power 0.5 and reads "-3.01" at offset 0.
std::string Level(double power, double offsetDb) {
  if (!(power > 0.0)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 10.0 * std::log10(power) + offsetDb);
  return text;
}

// 0: no rating; else the NC or NR rating is printed in place of the bands.
enum RatingChoice { kNoRating, kRateNc, kRateNr };

// Returns an empty string for any value outside the four resolutions.
const char* ResolutionName(Resolution resolution) {
  switch (resolution) {
    case Resolution::Octave: return "octave";
    case Resolution::Third: return "third-octave";
    case Resolution::Sixth: return "sixth-octave";
    case Resolution::Twelfth: return "twelfth-octave";
  }
  return "";
}

// The plotting counterpart of Level: -INFINITY in place of "-inf", for zero, negative or NaN power
// alike.
double Decibels(double power, double offsetDb) {
  return power > 0.0 ? 10.0 * std::log10(power) + offsetDb : -INFINITY;
}

// The band levels as bars (Leq) with the maxima as a line above them, on a
// log frequency axis labelled at the octave centres.
ui::plot::Figure SpectrumFigure(const std::string& path, Resolution resolution, const std::vector<double>& leq,
                                const std::vector<double>& max, const QString& subtitle, const QString& what) {
  using namespace ui::plot;
  Figure figure;
  figure.title = rm61ctl::PlotTitle(path, what);
  figure.subtitle = subtitle;
  Panel panel;
  panel.x.label = QStringLiteral("Frequency (Hz)");
  panel.x.log = true;
  panel.y.label = QStringLiteral("Level (dB)");
  const int count = apps::rm61::DisplayedBandCount(resolution);
  // Bands per octave, used only to size the margin of the x axis.
  const double bandsPerOctave = resolution == Resolution::Octave ? 1 : resolution == Resolution::Third ? 3
                                : resolution == Resolution::Sixth ? 6 : 12;
  Series bars{Series::Kind::Bars, QStringLiteral("Leq"), kData};
  bars.barWidth = 0.75;
  // max is empty for the rating figure. The series then has no label and no points, and it is not
  // added to the panel.
  Series peaks{Series::Kind::Line, max.empty() ? QString() : QStringLiteral("Max"), kMarker};
  peaks.lineWidth = 1.5;
  for (int n = 0; n < count; ++n) {
    const double hz = apps::rm61::BandCentreHz(apps::rm61::DisplayedBandIndex(resolution, n));
    bars.x.push_back(hz);
    // leq and max are indexed by displayed position n, not by engine band index.
    bars.y.push_back(leq[static_cast<size_t>(n)]);
    if (!max.empty()) {
      peaks.x.push_back(hz);
      peaks.y.push_back(max[static_cast<size_t>(n)]);
    }
  }
  // Leaves 0.6 of a band's width on each side. For octaves, edge = 2^0.6 ≈ 1.52, so a 1000 Hz end
  // band leaves room down to about 660 Hz.
  const double edge = std::pow(2.0, 0.6 / bandsPerOctave);
  panel.x.min = bars.x.front() / edge;
  panel.x.max = bars.x.back() * edge;
  // Ticks sit at the exact octave centres for every resolution, but are labelled with the nominal
  // octave frequencies.
  for (int n = 0; n < apps::rm61::DisplayedBandCount(Resolution::Octave); ++n) {
    panel.x.ticks.push_back(apps::rm61::BandCentreHz(apps::rm61::DisplayedBandIndex(Resolution::Octave, n)));
    panel.x.tickTexts.push_back(ui::plot::FrequencyText(apps::rm61::NominalFrequencyHz(Resolution::Octave, n)));
  }
  // The y range is taken from both the bars and the maxima together, so neither series is clipped.
  std::vector<double> all = bars.y;
  all.insert(all.end(), peaks.y.begin(), peaks.y.end());
  rm61ctl::LevelRange(all, panel.y.min, panel.y.max);
  panel.series.push_back(bars);
  if (!max.empty()) panel.series.push_back(peaks);
  figure.panels.push_back(panel);
  return figure;
}

// The band levels of a file with the maxima, and the broadband Leqs above.
ui::plot::Figure SpectrumFigure(const std::string& path, Resolution resolution, const apps::rm61::ResultRecord& record,
                                const std::vector<double>& powerSum, long chunks, double offsetDb, int channel) {
  const int count = apps::rm61::DisplayedBandCount(resolution);
  std::vector<double> leq, max;
  for (int n = 0; n < count; ++n) {
    const int band = apps::rm61::DisplayedBandIndex(resolution, n);
    // Leq is the mean of the per-chunk powers, the same division the CSV rows use.
    leq.push_back(Decibels(powerSum[band] / chunks, offsetDb));
    max.push_back(Decibels(record.maximumPower[band], offsetDb));
  }
  const QString subtitle = QStringLiteral("Leq over %1 s: Flat %2 dB, A %3 dB, C %4 dB (offset %5 dB)")
                               .arg(chunks * 0.01, 0, 'f', 2)
                               .arg(record.flat.leqDb - 60.0 + offsetDb, 0, 'f', 1)
                               .arg(record.a.leqDb - 60.0 + offsetDb, 0, 'f', 1)
                               .arg(record.c.leqDb - 60.0 + offsetDb, 0, 'f', 1)
                               .arg(offsetDb, 0, 'g', 4);
  const QString what = QStringLiteral("%1 spectrum, channel %2").arg(QLatin1String(ResolutionName(resolution))).arg(channel);
  return SpectrumFigure(path, resolution, leq, max, subtitle, what);
}

// The octave levels as bars with the curve of the rating found (NC-65 /
// NR-65 when above them all), between the tabled curves 5 apart.
ui::plot::Figure RatingFigure(const std::string& path, int rating, int value, const double (&octaves)[10],
                              const char* text) {
  const char* prefix = rating == kRateNc ? "NC" : "NR";
  std::vector<double> levels;
  // -99 is the marker the rating uses for a band without power. It becomes -INFINITY here, so no
  // bar is drawn for that band.
  for (double level : octaves) levels.push_back(level > -99.0 ? level : -INFINITY);
  ui::plot::Figure figure = SpectrumFigure(path, Resolution::Octave, levels, {}, QString(),
                                           QStringLiteral("octave spectrum rated %1").arg(QLatin1String(text)));
  // Above every curve, the NC-65 or NR-65 curve is drawn.
  const double rated = value == apps::rm61::kRatingAbove ? 65.0 : value;
  // at is the fractional index of the rated value among the curves, counted from 15 in steps of 5.
  // NC-41 gives at = 5.2, so the drawn curve is 80 % of curve 5 and 20 % of curve 6.
  const double at = std::clamp((rated - 15.0) / 5.0, 0.0, apps::rm61::kRatingCurves - 1.0);
  // lower is capped so that lower + 1 is still a tabled curve, even when at sits on the last one.
  const int lower = std::min(static_cast<int>(at), apps::rm61::kRatingCurves - 2);
  const double share = at - lower;
  ui::plot::Series curve{ui::plot::Series::Kind::Line,
                         QStringLiteral("%1-%2 curve").arg(QLatin1String(prefix)).arg(rated, 0, 'f', 0),
                         ui::plot::kMarker};
  // Blends the two neighbouring curves point by point at their own tabled frequencies. The NC and
  // NR tables have separate frequency lists.
  auto add = [&](const auto& curves, const auto& frequencies) {
    for (size_t k = 0; k < frequencies.size(); ++k) {
      curve.x.push_back(frequencies[k]);
      curve.y.push_back(curves[static_cast<size_t>(lower)][k] * (1.0 - share) +
                        curves[static_cast<size_t>(lower) + 1][k] * share);
    }
  };
  if (rating == kRateNc) add(apps::rm61::NcCurves(), apps::rm61::NcCurveFrequencies());
  else add(apps::rm61::NrCurves(), apps::rm61::NrCurveFrequencies());
  ui::plot::Panel& panel = figure.panels.front();
  std::vector<double> all = levels;
  all.insert(all.end(), curve.y.begin(), curve.y.end());
  rm61ctl::LevelRange(all, panel.y.min, panel.y.max);
  panel.series.push_back(curve);
  return figure;
}

int Analyze(const std::string& path, Resolution resolution, double offsetDb, int channel, int rating,
            const std::string& plotPath) {
  // Reads the file in pieces through a reader rather than all at once, so that long recordings can
  // be analysed.
  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "%s: cannot read %s\n", kName, reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = reader.Info();
  // An out-of-range channel ends the run with kExitFailure.
  if (!rm61ctl::HasChannel(kName, path, info.channels, channel)) return kExitFailure;

  BandEngine engine;
  // The twelfth-octave setting is applied whatever --resolution is; the resolution only picks
  // which engine bands are printed.
  engine.SetTwelfthOctave(true);
  const int channels = info.channels;
  constexpr int kChunk = BandEngine::kChunkSamples;
  // The file is read 64 chunks (0.64 s) at a time: one read of 640 frames
  // per chunk costs more in system calls than the chunk's filtering.
  constexpr int kChunksPerRead = 64;
  // 64 chunks per read, so each read asks for 64 × kChunk frames of all channels at once.
  constexpr int64_t kReadFrames = int64_t{kChunk} * kChunksPerRead;
  std::vector<float> frames(static_cast<size_t>(kReadFrames) * channels);
  std::vector<float> chunk(kChunk);
  std::vector<double> powerSum(apps::rm61::kBands, 0.0);
  long chunks = 0;
  int64_t leftOver = 0;
  for (;;) {
    // got is the number of whole frames read and is negative on a read error. A count below
    // kReadFrames means the file has ended.
    const int64_t got = reader.ReadFull(frames.data(), kReadFrames);
    if (got < 0) {
      std::fprintf(stderr, "%s: reading %s failed after %.2f s: %s\n", kName, path.c_str(), chunks * 0.01,
                   reader.Error().c_str());
      return kExitFailure;
    }
    // Every read but the last is full, and a full read divides into whole chunks. Only the final
    // read can leave frames over, and those are not carried anywhere.
    const int64_t whole = got / kChunk;
    for (int64_t c = 0; c < whole; ++c) {
      // Start of chunk c for the chosen channel within the interleaved buffer. Later samples of
      // that channel lie `channels` floats apart.
      const float* from = frames.data() + static_cast<size_t>(c * kChunk) * channels + (channel - 1);
      for (int i = 0; i < kChunk; ++i) chunk[i] = from[static_cast<size_t>(i) * channels];
      engine.ProcessChunk(chunk.data(), kChunk);
      // The band powers of the chunk just processed are summed, so the Leq below is the mean over
      // all chunks.
      const std::array<float, apps::rm61::kBands>& power = engine.CurrentPower();
      for (int b = 0; b < apps::rm61::kBands; ++b) powerSum[b] += power[b];
      ++chunks;
    }
    leftOver = got - whole * kChunk;
    // A file that is an exact multiple of a read ends one read later, with got = 0.
    if (got < kReadFrames) break;
  }
  // Zero chunks would divide the power sums by zero below.
  if (chunks == 0) {
    std::fprintf(stderr, "%s: %s holds less than one 10 ms chunk (%d samples); nothing analysed\n", kName,
                 path.c_str(), kChunk);
    return kExitFailure;
  }
  apps::rm61::ResultRecord record;
  // Publish fills the record with the per-band maxima and the broadband Leqs read below.
  engine.Publish(record);
  if (rating != kNoRating) {
    double octaves[10];
    // The ten octave bands' Leqs with the offset applied, and -99 for a band without power. The
    // same array is rated and plotted.
    for (int n = 0; n < 10; ++n) {
      const double power = powerSum[apps::rm61::DisplayedBandIndex(Resolution::Octave, n)] / chunks;
      octaves[n] = power > 0.0 ? 10.0 * std::log10(power) + offsetDb : -99.0;
    }
    const auto kind = rating == kRateNc ? apps::rm61::NoiseRating::NC : apps::rm61::NoiseRating::NR;
    const int value = apps::rm61::RateDisplayedOctaves(kind, octaves);
    const char* prefix = rating == kRateNc ? "NC" : "NR";
    char text[16];
    // kRatingAbove means a band lies above the highest curve. It prints as "NC++" or "NR++" rather
    // than a number.
    if (value == apps::rm61::kRatingAbove) std::snprintf(text, sizeof text, "%s++", prefix);
    else std::snprintf(text, sizeof text, "%s-%d", prefix, value);
    std::printf("%s\n", text);
    // The rating replaces the band table; no CSV rows follow.
    return rm61ctl::FinishResults(kName, kExitOk, plotPath,
                                  [&] { return RatingFigure(path, rating, value, octaves, text); });
  }

  std::printf("Band,Centre (Hz),Leq (dB),Max (dB)\n");
  const int count = apps::rm61::DisplayedBandCount(resolution);
  for (int n = 0; n < count; ++n) {
    const int band = apps::rm61::DisplayedBandIndex(resolution, n);
    // Each row gives the nominal label, the exact centre, the mean power over the chunks as Leq,
    // and the smoothed maximum kept by the engine.
    std::printf("%s,%.2f,%s,%s\n", apps::rm61::NominalLabel(resolution, n).c_str(), apps::rm61::BandCentreHz(band),
                Level(powerSum[band] / chunks, offsetDb).c_str(), Level(record.maximumPower[band], offsetDb).c_str());
  }
  // The meter's levels carry its 60 dB offset; A and C keep their network
  // corrections.
  std::printf("Flat,,%.2f,\n", record.flat.leqDb - 60.0 + offsetDb);
  std::printf("A,,%.2f,\n", record.a.leqDb - 60.0 + offsetDb);
  std::printf("C,,%.2f,\n", record.c.leqDb - 60.0 + offsetDb);
  // Only the final short read can leave samples over. They are reported on stderr so that stdout
  // stays CSV.
  if (leftOver > 0) {
    std::fprintf(stderr, "%s: the last %lld samples (less than one 10 ms chunk) were left out\n", kName,
                 static_cast<long long>(leftOver));
  }
  return rm61ctl::FinishResults(kName, kExitOk, plotPath, [&] {
    return SpectrumFigure(path, resolution, record, powerSum, chunks, offsetDb, channel);
  });
}


// Formats one cell of the filter report: "n/a" where no measurement was made, ">200" for infinite
// attenuation, and bold for a value outside the limits.
std::string Cell(const apps::rm61::FilterPoint& p) {
  if (!p.measured) return "n/a";
  char text[32];
  if (std::isinf(p.attenuationDb)) {
    std::snprintf(text, sizeof text, "%s", ">200");
  } else {
    std::snprintf(text, sizeof text, "%.1f", p.attenuationDb);
  }
  return p.pass ? std::string(text) : "**" + std::string(text) + "**";
}

// An infinite upper limit means there is only a minimum, printed with an HTML ≥ entity. Otherwise
// the cell gives the allowed range.
std::string Limit(const apps::rm61::FilterPoint& p) {
  char text[48];
  if (std::isinf(p.maxDb)) {
    std::snprintf(text, sizeof text, "&ge;%.1f", p.minDb);
  } else {
    std::snprintf(text, sizeof text, "%.1f..%.1f", p.minDb, p.maxDb);
  }
  return text;
}

// The column headings and the limit row come from the first band's points, so every band checked
// here must give the same ratios and limits. bands must not be empty, since front() is read.
// failures and total add up across calls.
void PrintTable(const char* title, const std::vector<std::pair<std::string, int>>& bands, int bandsPerOctave,
                int& failures, int& total) {
  std::printf("## %s\n\n", title);
  std::vector<apps::rm61::BandCheck> checks;
  for (const auto& [label, band] : bands) checks.push_back(apps::rm61::CheckBand(band, bandsPerOctave));
  const auto& first = checks.front().points;
  std::printf("| band (Hz) | centre (Hz) |");
  for (const auto& p : first) std::printf(" %.4f |", p.ratio);
  std::printf(" class 1 |\n|---|---|");
  for (size_t i = 0; i < first.size(); ++i) std::printf("---|");
  std::printf("---|\n| limit (dB) | |");
  for (const auto& p : first) std::printf(" %s |", Limit(p).c_str());
  std::printf(" |\n");
  for (size_t i = 0; i < checks.size(); ++i) {
    std::printf("| %s | %.1f |", bands[i].first.c_str(), checks[i].centreHz);
    for (const auto& p : checks[i].points) std::printf(" %s |", Cell(p).c_str());
    std::printf(" %s |\n", checks[i].pass ? "yes" : "**no**");
    ++total;
    if (!checks[i].pass) ++failures;
  }
  std::printf("\n");
}

// Between the breakpoints the lower limit of attenuation stays at -0.3 dB
// across the pass band; the design's response on a fine grid shows how far
// each of the 22 filters of a stage rises there.
void PrintPassband() {
  std::printf(
      "## Pass band between the breakpoints\n"
      "\n"
      "The lowest attenuation (largest gain) of each of the 22 filters of a stage\n"
      "between its band edges, from the designed coefficients on a grid of 4001\n"
      "frequencies (the same filters run at every stage; class 1 allows no less\n"
      "than -0.3 dB):\n"
      "\n"
      "| k | group | centre at stage 0 (Hz) | lowest attenuation (dB) | at f/fm | attenuation at fm (dB) |\n"
      "|---|---|---|---|---|---|\n");
  static const char* kGroups[] = {"1/1", "1/3", "1/6", "1/12"};
  // For each of the filters of a stage, scans 4001 frequencies spaced evenly on a log scale from
  // w1 to w2 inclusive. It keeps the smallest attenuation, which is the largest gain, and where it
  // falls relative to the geometric centre wc.
  for (int k = 0; k < apps::rm61::kBandsPerStage; ++k) {
    double w1 = 0.0;
    double w2 = 0.0;
    apps::rm61::BandEdgesRad(k, w1, w2);
    const apps::rm61::BandDesign d = apps::rm61::DesignBandFilter(w1, w2);
    const double wc = std::sqrt(w1 * w2);
    double lowest = 1e9;
    double at = 1.0;
    for (int i = 0; i <= 4000; ++i) {
      const double w = w1 * std::pow(w2 / w1, i / 4000.0);
      const double a = -20.0 * std::log10(apps::rm61::BandResponseMagnitude(d, w));
      if (a < lowest) {
        lowest = a;
        at = w / wc;
      }
    }
    // k 0 is the octave filter, k up to kFirstSixth the thirds, then the sixths, then the
    // twelfths.
    const int group = k == 0 ? 0 : (k < apps::rm61::kFirstSixth ? 1 : (k < apps::rm61::kFirstTwelfth ? 2 : 3));
    std::printf("| %d | %s | %.1f | %.3f | %.4f | %.3f |\n", k, kGroups[group], apps::rm61::BandCentreHz(k), lowest,
                at, -20.0 * std::log10(apps::rm61::BandResponseMagnitude(d, wc)));
  }
  std::printf("\n");
}

// The analyser's centres are base 2 (exact halving per stage); the current
// edition of IEC 61260-1 defines base-10 mid-band frequencies only. How the
// third-octave bands sit against the base-10 bands of the same nominal
// frequency: attenuation at the base-10 band edges fm10 * 10^(+-1/20),
// computed through the decimators and band filter.
void PrintBaseTen() {
  using apps::rm61::DisplayedBandCount;
  using apps::rm61::DisplayedBandIndex;
  using apps::rm61::NominalLabel;
  std::printf(
      "## Centre frequencies: base 2, not base 10\n"
      "\n"
      "The analyser's band centres are base 2: 1000 Hz * 2^(n/3) for thirds (and\n"
      "2^(n/6), 2^(n/12) for sixths and twelfths), so every stage is an exact\n"
      "halving of the one above. IEC 61260-1:2014 no longer offers base-2 centres;\n"
      "its mid-band frequencies are base 10, 1000 Hz * 10^(n/10). The two series\n"
      "agree at 1 kHz and drift apart by 0.079 %% per third octave (the 20 Hz band is\n"
      "centred at 19.69 Hz against 19.95 Hz). The table below judges the third-\n"
      "octave bands against the base-10 bands of the same nominal frequency: the\n"
      "attenuation at the base-10 exact band edges, where class 1 allows 2.0 to\n"
      "5.0 dB. The analyser does not meet class 1 against base-10 centres; its\n"
      "tables above hold for base-2 centres only.\n"
      "\n"
      "| band (Hz) | base-10 fm (Hz) | analyser centre (Hz) | attenuation at lower edge (dB) | at upper edge (dB) | class 1 (base 10) |\n"
      "|---|---|---|---|---|---|\n");
  int outside = 0;
  double worst = 0.0;
  std::string worstBand;
  const int thirds = DisplayedBandCount(Resolution::Third);
  for (int n = 0; n < thirds; ++n) {
    const int band = DisplayedBandIndex(Resolution::Third, n);
    const double centre = apps::rm61::BandCentreHz(band);
    // The nearest base-10 mid-band: 10·log10(centre/1000) is rounded to an integer n, and then
    // 1000·10^(n/10) is taken. A centre of 19.69 Hz gives -17.06, which rounds to -17 and yields
    // 19.95 Hz.
    const double base10 = 1000.0 * std::pow(10.0, std::round(10.0 * std::log10(centre / 1000.0)) / 10.0);
    // The base-10 exact band edges lie a factor of 10^(±1/20) from the mid-band. The engine's
    // attenuation is taken there.
    const double lower = apps::rm61::EngineBandAttenuationDb(band, base10 * std::pow(10.0, -0.05));
    const double upper = apps::rm61::EngineBandAttenuationDb(band, base10 * std::pow(10.0, 0.05));
    const bool pass = lower >= 2.0 && lower <= 5.0 && upper >= 2.0 && upper <= 5.0;
    if (!pass) ++outside;
    for (double a : {lower, upper}) {
      // excess is how far a value lies outside 2..5 dB and is negative inside the range. worst
      // starts at 0, so worstBand stays empty when every band passes.
      const double excess = std::max(a - 5.0, 2.0 - a);
      if (excess > worst) {
        worst = excess;
        worstBand = NominalLabel(Resolution::Third, n);
      }
    }
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %s |\n", NominalLabel(Resolution::Third, n).c_str(), base10,
                centre, lower, upper, pass ? "yes" : "**no**");
  }
  std::printf(
      "\n%d of %d third-octave bands miss the base-10 edge limits; the largest excess is %.1f dB (%s Hz band).\n\n",
      outside, thirds, worst, worstBand.c_str());
}

// Noise bandwidth of the 22 filters, and the flat row's high-pass.
void PrintNoiseBandwidth() {
  std::printf(
      "## Noise bandwidth\n"
      "\n"
      "The power response of each filter integrated over frequency (from the float\n"
      "coefficients the engine runs) against its nominal width fm * (G^(1/2b) -\n"
      "G^(-1/2b)). Broadband noise of flat spectrum reads this much below its power\n"
      "in the nominal band, in every band of that kind at every stage; the figures\n"
      "include each filter's small loss at fm. Levels are not corrected for it.\n"
      "\n"
      "| kind | k | noise bandwidth against nominal (dB) |\n"
      "|---|---|---|\n");
  static const char* kGroups[] = {"1/1", "1/3", "1/6", "1/12"};
  for (int k = 0; k < apps::rm61::kBandsPerStage; ++k) {
    const int group = k == 0 ? 0 : (k < apps::rm61::kFirstSixth ? 1 : (k < apps::rm61::kFirstTwelfth ? 2 : 3));
    // The ratio comes per filter, not per band, because the same filters run at every stage.
    std::printf("| %s | %d | %.3f |\n", kGroups[group], k, apps::rm61::NoiseBandwidthRatioDb(k));
  }
  std::printf(
      "\n"
      "## Broadband rows\n"
      "\n"
      "The analyser's Flat row is not the meter's Z weighting: it is measured\n"
      "through a one-pole 10 Hz high-pass (-3 dB at 10 Hz, -0.04 dB at 100 Hz),\n"
      "while Z of the sound level meter (`rm61ctl analyze slm`) is the unfiltered\n"
      "signal, flat down to 0 Hz. Signals with content below about 30 Hz read lower\n"
      "in the Flat row than in LZ (-0.46 dB at 30 Hz, -3 dB at 10 Hz).\n"
      "\n");
}

// Prints the whole Markdown report to stdout in a fixed order: band tables, count of passing
// bands, pass band, noise bandwidth, then base-10 centres.
int Characterize() {
  using apps::rm61::DisplayedBandCount;
  using apps::rm61::DisplayedBandIndex;
  using apps::rm61::NominalLabel;
  std::printf(
      "# Band filters of the analyser against IEC 61260-1 class 1\n"
      "\n"
      "Written by `rm61ctl analyze rta --characterize > docs/rta-filters.md`.\n"
      "\n"
      "Each cell is the relative attenuation in dB of one band at one normalised\n"
      "frequency f/fm: the level of a 0.5 amplitude sine fed through the whole band\n"
      "engine (ring, half-band decimators down to the band's stage, band filter,\n"
      "mean of the band's power after settling) below the sine's own level. The\n"
      "reference attenuation is the design goal of 0 dB at fm, so the centre column\n"
      "shows the band's gain error as well. The normalised frequencies are the\n"
      "standard's breakpoints in base 2: 2^x for octaves, and\n"
      "1 + (2^(1/2b) - 1)/(2^(1/2) - 1) (2^x - 1) for 1/b octave, x = 0, 1/8, 1/4,\n"
      "3/8, 1/2, 1, 2, 3, 4, with the reciprocals below the centre. Class 1 limits:\n"
      "-0.3..+0.3 dB at the centre, up to +0.4, +0.6, +1.3 dB at x = 1/8, 1/4, 3/8,\n"
      "+2.0..+5.0 dB at the band edges, at least 17.5, 42, 61 and 70 dB at\n"
      "x = 1, 2, 3, 4. Values outside the limits are in bold; n/a marks frequencies\n"
      "above 31 kHz, which a 64 kHz input cannot carry. The module's input\n"
      "conditioning filter is not part of this measurement.\n"
      "\n");
  // Both counters add up over every table, so the summary line covers all bands checked.
  int failures = 0;
  int total = 0;
  std::vector<std::pair<std::string, int>> octaves;
  for (int n = 0; n < DisplayedBandCount(Resolution::Octave); ++n) {
    octaves.emplace_back(NominalLabel(Resolution::Octave, n), DisplayedBandIndex(Resolution::Octave, n));
  }
  PrintTable("Octave bands", octaves, 1, failures, total);
  std::vector<std::pair<std::string, int>> thirds;
  for (int n = 0; n < DisplayedBandCount(Resolution::Third); ++n) {
    thirds.emplace_back(NominalLabel(Resolution::Third, n), DisplayedBandIndex(Resolution::Third, n));
  }
  PrintTable("One-third-octave bands", thirds, 3, failures, total);
  // Indices 34 and 68 are the displayed bands that these tables take as 1 kHz.
  PrintTable("One-sixth-octave band at 1 kHz (for comparison)",
             {{NominalLabel(Resolution::Sixth, 34), DisplayedBandIndex(Resolution::Sixth, 34)}}, 6, failures, total);
  PrintTable("One-twelfth-octave band at 1 kHz (for comparison)",
             {{NominalLabel(Resolution::Twelfth, 68), DisplayedBandIndex(Resolution::Twelfth, 68)}}, 12, failures,
             total);
  std::printf("%d of %d bands measured here stay inside the class 1 limits at every measurable point.\n\n",
              total - failures, total);
  PrintPassband();
  PrintNoiseBandwidth();
  PrintBaseTen();
  std::fflush(stdout);
  // Fails when any write to stdout went wrong, after the flush has pushed out the buffered report.
  return std::ferror(stdout) ? kExitFailure : kExitOk;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  // Default 1/3. haveResolution records whether --resolution was given, so that --rating can
  // reject an explicit non-octave choice.
  Resolution resolution = Resolution::Third;
  bool haveResolution = false;
  bool characterize = false;
  double offsetDb = 0.0;
  int channel = 1;
  int rating = kNoRating;
  std::string plotPath, path;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Value(
      "resolution", 'r',
      [&](const char* text) {
        const std::string s = text;
        if (s == "1/1") resolution = Resolution::Octave;
        else if (s == "1/3") resolution = Resolution::Third;
        else if (s == "1/6") resolution = Resolution::Sixth;
        else if (s == "1/12") resolution = Resolution::Twelfth;
        else return false;
        haveResolution = true;
        return true;
      },
      "--resolution must be 1/1, 1/3, 1/6 or 1/12, not '%s'");
  options.Offset(offsetDb);
  options.Channel(channel);
  options.Flag("characterize", 0, characterize);
  // Both lower and upper case are accepted for the rating.
  options.Choice("rating", 0, rating, {{"nc", kRateNc}, {"NC", kRateNc}, {"nr", kRateNr}, {"NR", kRateNr}},
                 "--rating must be nc or nr, not '%s'");
  options.Plot(plotPath);
  if (auto end = options.Parse(argc, argv)) return *end;
  // --characterize measures the engine's own filters, so a file or a plot path is a usage error.
  if (characterize) {
    if (!options.Files().empty()) return options.UsageError("--characterize takes no file");
    if (!plotPath.empty()) return options.UsageError("--characterize prints a report; it has no plot");
    return Characterize();
  }
  if (auto end = options.OneFile(path)) return *end;
  // A rating always uses octave bands. An explicit 1/1 is accepted, any other explicit resolution
  // is refused, and an absent one is changed to octave.
  if (rating != kNoRating) {
    if (haveResolution && resolution != Resolution::Octave) {
      return options.UsageError("--rating rates the octave spectrum; leave out --resolution or give 1/1");
    }
    resolution = Resolution::Octave;
  }
  return Analyze(path, resolution, offsetDb, channel, rating, plotPath);
}

RegisterCommand reg({"analyze rta", "fractional-octave band levels of a WAV file (CSV)", &Run});

}  // namespace
}  // namespace tools
