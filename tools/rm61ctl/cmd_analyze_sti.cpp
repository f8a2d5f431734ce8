// rm61ctl analyze sti: the STI-PA detector run over a 64000 Hz WAV file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "apps/spekta/stidetect.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl analyze sti";

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze sti FILE.wav [OPTIONS]\n"
               "\n"
               "Measures the STI-PA of a recording of the STIPA test signal (any rate,\n"
               "resampled to 64000 Hz when needed).\n"
               "\n"
               "Options:\n"
               "  -v, --voice male|female   weighting of the bands (default male)\n"
               "  -c, --calibration DB      level calibration: a band's level is\n"
               "                            10 log10(intensity) + DB; with it the STI\n"
               "                            takes masking and the reception threshold\n"
               "                            into account. Without it levels are shown\n"
               "                            re 90 dB and the STI leaves them out\n"
               "  -s, --seconds S           length of the test from the start (default 15)\n"
               "  -n, --channel N           channel of the file to analyse (default 1)\n"
               "      --plot FILE           draw the bands' modulation indices, MTI and\n"
               "                            levels, with the STI-PA, into FILE.png\n"
               "  -h, --help                show this help\n");
}

// Per band: the two modulation indices and the MTI side by side on 0..1,
// and the band levels beside them.
ui::plot::Figure StiFigure(const std::string& path, const apps::spekta::StiDetect& detect, float sti, int voice,
                           double seconds, bool calibrated) {
  using namespace ui::plot;
  Figure figure;
  figure.title = rm61ctl::PlotTitle(
      path, sti > 0.0f ? QStringLiteral("STI-PA %1 (%2)").arg(sti, 0, 'f', 2).arg(voice == 0 ? "male" : "female")
                       : QStringLiteral("STI-PA -.-- (%1)").arg(voice == 0 ? "male" : "female"));
  figure.subtitle = QStringLiteral("%1 s analysed; total %2 dB%3")
                        .arg(seconds, 0, 'f', 2)
                        .arg(detect.GetTotalLevel(), 0, 'f', 1)
                        .arg(calibrated ? QString() : QStringLiteral(" (relative: no calibration given)"));
  Panel modulation;
  modulation.caption = QStringLiteral("Modulation transfer per band");
  modulation.x.label = QStringLiteral("Octave band (Hz)");
  modulation.y.label = QStringLiteral("Modulation index m, MTI");
  // Room above 1 for the legend.
  modulation.y.min = 0.0;
  modulation.y.max = 1.2;
  modulation.y.ticks = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
  Panel levels;
  levels.caption = QStringLiteral("Band levels");
  levels.x.label = QStringLiteral("Octave band (Hz)");
  levels.y.label = QStringLiteral("Level (dB)");
  Series mf1{Series::Kind::Bars, QStringLiteral("m at MF1"), kSecond};
  Series mf2{Series::Kind::Bars, QStringLiteral("m at MF2"), kThird};
  Series mti{Series::Kind::Bars, QStringLiteral("MTI"), kData};
  Series level{Series::Kind::Bars, QString(), kData};
  mf1.barWidth = mf2.barWidth = mti.barWidth = 0.26;
  mf1.barOffset = -0.28;
  mti.barOffset = 0.28;
  // Drawn from the lowest band up, whatever order the detector keeps.
  std::vector<int> order;
  for (int k = 0; k < apps::spekta::kStiBands; ++k) order.push_back(k);
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return apps::spekta::StiBandCentreHz(a) < apps::spekta::StiBandCentreHz(b);
  });
  for (int k : order) {
    const QString name = FrequencyText(apps::spekta::StiBandCentreHz(k));
    modulation.x.categories.push_back(name);
    levels.x.categories.push_back(name);
    for (Series* s : {&mf1, &mf2, &mti, &level}) s->x.push_back(static_cast<double>(s->x.size()));
    const bool measured = detect.GetWindowCount(k) != 0;
    mf1.y.push_back(measured ? detect.GetModulationIndex(k, 0) : NAN);
    mf2.y.push_back(measured ? detect.GetModulationIndex(k, 1) : NAN);
    mti.y.push_back(measured ? detect.GetMti(k) : NAN);
    level.y.push_back(detect.GetBandLevel(k));
  }
  for (Panel* p : {&modulation, &levels}) {
    p->x.min = -0.5;
    p->x.max = apps::spekta::kStiBands - 0.5;
  }
  modulation.series = {mf1, mf2, mti};
  modulation.weight = 2.0;
  levels.series = {level};
  rm61ctl::LevelRange(level.y, levels.y.min, levels.y.max);
  figure.panels = {modulation, levels};
  return figure;
}

int Run(const GlobalOptions& /*global*/, int argc, char** argv) {
  int voice = 0;
  std::string plotPath, path;
  double calibrationDb = 90.0;
  bool calibrated = false;
  double seconds = 15.0;
  int channel = 1;
  rm61ctl::AnalysisOptions options(kName, PrintHelp);
  options.Choice("voice", 'v', voice, {{"male", 0}, {"female", 1}}, "voice must be male or female, not '%s'");
  options.Value(
      "calibration", 'c',
      [&](const char* text) {
        calibrated = rm61ctl::ParseNumber(text, calibrationDb) && std::fabs(calibrationDb) <= 300.0;
        return calibrated;
      },
      "invalid calibration '%s'");
  options.Value(
      "seconds", 's',
      [&](const char* text) { return rm61ctl::ParseNumber(text, seconds) && seconds > 0.0 && seconds <= 3600.0; },
      "seconds must be above 0 and at most 3600, not '%s'");
  options.Channel(channel, 0, 'n', "invalid channel '%s'");
  options.Plot(plotPath);
  options.SetFileMessages("give exactly one WAV file", "give exactly one WAV file");
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;

  rm61ctl::AnalysisWavReader reader;
  if (!reader.Open(path)) {
    std::fprintf(stderr, "rm61ctl analyze sti: %s\n", reader.Error().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = reader.Info();
  if (channel > info.channels) {
    std::fprintf(stderr, "rm61ctl analyze sti: %s has %d channel(s), not %d\n", path.c_str(),
                 info.channels, channel);
    return kExitFailure;
  }
  const int column = channel - 1;

  apps::spekta::StiDetect detect;
  detect.SetCalibration(static_cast<float>(calibrationDb));
  detect.SetLevelCorrections(calibrated);
  constexpr int kBlock = 6400;  // 0.1 s, as the meter reads the module
  std::vector<float> frames(static_cast<size_t>(kBlock) * info.channels);
  std::vector<int16_t> samples(kBlock);
  const int64_t wanted = static_cast<int64_t>(std::llround(seconds * apps::spekta::kStiSampleRateHz));
  int64_t done = 0;
  bool clipped = false;
  while (done < wanted) {
    const int64_t n = reader.ReadFrames(frames.data(), std::min<int64_t>(kBlock, wanted - done));
    if (n < 0) {
      std::fprintf(stderr, "rm61ctl analyze sti: %s\n", reader.Error().c_str());
      return kExitFailure;
    }
    if (n == 0) break;
    for (int64_t i = 0; i < n; ++i) {
      const double v = std::nearbyint(frames[i * info.channels + column] * 32767.0);
      if (v > 32767.0 || v < -32768.0) clipped = true;
      samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    detect.Process(samples.data(), static_cast<int>(n));
    done += n;
  }
  if (done < wanted) {
    std::fprintf(stderr, "rm61ctl analyze sti: note: %s holds only %.2f s\n", path.c_str(),
                 static_cast<double>(done) / apps::spekta::kStiSampleRateHz);
  }
  if (clipped) std::fprintf(stderr, "rm61ctl analyze sti: note: the input clips at 16 bits\n");

  const float sti = detect.ComputeSti(voice);
  std::printf("STI-PA   %.2f (%s, %.2f s)\n", sti, voice == 0 ? "male" : "female",
              static_cast<double>(done) / apps::spekta::kStiSampleRateHz);
  if (sti > 0.0f) {
    std::printf("CIS      %.2f\n", 1.0 + std::log10(sti));
  } else {
    std::printf("CIS      -.--\n");
  }
  std::printf("Total    %.1f dB\n", detect.GetTotalLevel());
  if (!calibrated) {
    std::printf("Note     no calibration given: levels are relative and the STI is without\n"
                "         level-dependent corrections (masking, reception threshold)\n");
  }
  std::printf("\n");
  std::printf("%-8s %9s %6s %6s %6s  %s\n", "BAND", "LEQ", "MF1", "MF2", "MTI", "STATUS");
  for (int k = 0; k < apps::spekta::kStiBands; ++k) {
    char band[16];
    std::snprintf(band, sizeof band, "%.0f Hz", apps::spekta::StiBandCentreHz(k));
    std::printf("%-8s %6.1f dB %6.2f %6.2f %6.2f  %s\n", band, detect.GetBandLevel(k),
                detect.GetModulationIndex(k, 0), detect.GetModulationIndex(k, 1), detect.GetMti(k),
                detect.GetWindowCount(k) == 0 ? "no window"
                : detect.IsBandValid(k)       ? "ok"
                                              : "?");
  }
  return rm61ctl::FinishResults(kName, kExitOk, plotPath, [&] {
    return StiFigure(path, detect, sti, voice, static_cast<double>(done) / apps::spekta::kStiSampleRateHz,
                     calibrated);
  });
}

RegisterCommand reg({"analyze sti", "STI-PA of a recording of the STIPA signal", &Run});

}  // namespace
}  // namespace tools
