// rm61ctl analyze delay: the delay finder's measurement on a two-channel
// 64000 Hz recording: the half-peak onsets of the pulse on the electrical
// and acoustic channels, or (--method xcorr) the peak of their
// cross-correlation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "apps/delay/delay_math.h"
#include "measure/wavfile.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

using namespace apps::delay;

// kName starts every message on standard error and is the name given to the option parser.
constexpr const char* kName = "rm61ctl analyze delay";

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze delay FILE.wav [--channels] [--method onset|xcorr]\n"
               "                                     [--plot FILE.png]\n"
               "\n"
               "Measures the delay of a pulse between the two channels of a recording\n"
               "(resampled to 64000 Hz when needed): channel 2 the electrical signal,\n"
               "channel 1 the microphone, as the input module records them for the delay\n"
               "finder. Prints the delay finder's three result lines and its status\n"
               "(\"Done\" or \"Error - Increase Volume\"); exit status 0 for Done, 1\n"
               "otherwise.\n"
               "\n"
               "Methods:\n"
               "  onset  the delay finder's own: the first sample above half the peak of\n"
               "         each rectified channel within the first 44100 samples (0.69 s);\n"
               "         resolution one sample (15.6 us). The default.\n"
               "  xcorr  a second method: the lag of the cross-correlation's peak over the\n"
               "         whole file (lags up to 1 s), refined between samples by a parabola.\n"
               "         It holds in noise and reverberation where the half-peak onset\n"
               "         fails, and works on any signal played, not only a pulse. Prints\n"
               "         the method and the delay in samples as two more lines.\n"
               "\n"
               "Options:\n"
               "  -s, --channels      channel 1 is electrical, channel 2 the microphone\n"
               "  -m, --method M      onset (default) or xcorr\n"
               "      --plot FILE     draw both channels around the pulse with the delay\n"
               "                      marked into FILE.png\n"
               "  -h, --help          show this help\n");
}

// Both channels, each scaled to its own peak, from a little before the
// electrical onset to past the acoustic one, with the delay marked.
ui::plot::Figure DelayFigure(const std::string& path, const std::vector<float>& acoustic,
                             const std::vector<float>& electrical, const DelayResult& result, bool xcorr) {
  using namespace ui::plot;
  // peakOf returns the largest absolute sample as a double. An empty or all-zero channel gives 0,
  // and every division by a peak below checks for that case.
  auto peakOf = [](const std::vector<float>& x) {
    double peak = 0.0;
    for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return peak;
  };
  const double peakE = peakOf(electrical), peakA = peakOf(acoustic);
  // onset is the first electrical sample above half the peak, searched over the whole channel. If
  // no sample qualifies, as on a silent channel where peakE is 0 and every |x| <= 0, the loop runs
  // to the end and onset falls back to 0.
  size_t onset = 0;
  while (onset < electrical.size() && std::fabs(electrical[onset]) <= 0.5 * peakE) ++onset;
  if (onset == electrical.size()) onset = 0;
  // The delay is turned back into samples only when one was found. For example, 5 ms becomes 0.005
  // * 64000 = 320 samples.
  const double delaySamples = result.done ? result.seconds * kInputRateHz : 0.0;
  // span sets the margins around the pulse. With a 320-sample delay, span is 640: the window
  // starts 160 samples before the onset and ends 320 + 384 samples after it. With a 1000-sample
  // delay, it runs from onset - 250 to onset + 1600.
  const double span = std::max(640.0, delaySamples);  // at least 10 ms shown
  // The subtraction is done in double and clamped at 0 before the cast, so an onset near the start
  // cannot wrap to a huge index.
  const size_t first = static_cast<size_t>(std::max(0.0, onset - 0.25 * span));
  // The end is clamped to the channel length, so a long delay near the end of the file stays
  // inside the vectors.
  const size_t last = std::min(electrical.size(), static_cast<size_t>(onset + delaySamples + 0.6 * span));
  Figure figure;
  figure.title = rm61ctl::PlotTitle(path, result.done ? QStringLiteral("delay %1 ms (%2)")
                                                            .arg(result.seconds * 1000.0, 0, 'f', 1)
                                                            .arg(xcorr ? QStringLiteral("cross-correlation")
                                                                       : QStringLiteral("half-peak onsets"))
                                                      : QStringLiteral("no delay found (%1)").arg(QLatin1String(result.Status())));
  // A zero peak is printed as -inf dBFS instead of taking log10 of 0.
  figure.subtitle = QStringLiteral("each channel scaled to its own peak (electrical %1 dBFS, microphone %2 dBFS)")
                        .arg(peakE > 0 ? 20.0 * std::log10(peakE) : -INFINITY, 0, 'f', 1)
                        .arg(peakA > 0 ? 20.0 * std::log10(peakA) : -INFINITY, 0, 'f', 1);
  Panel panel;
  panel.x.label = QStringLiteral("Time (ms)");
  panel.y.label = QStringLiteral("Amplitude (of the channel's peak)");
  panel.x.min = first * 1000.0 / kInputRateHz;
  // Taking first + 2 as the lowest end keeps the x range at least two samples wide even when the
  // window is empty.
  panel.x.max = std::max(last, first + 2) * 1000.0 / kInputRateHz;
  panel.y.min = -1.1;
  panel.y.max = 1.1;
  Series e{Series::Kind::Line, QStringLiteral("electrical"), kSecond};
  Series a{Series::Kind::Line, QStringLiteral("microphone"), kData};
  e.lineWidth = a.lineWidth = 1.5;
  // Both series share the same times in ms. Each sample is divided by its own channel's peak, so
  // both fill ±1 inside the ±1.1 axis.
  for (size_t i = first; i < last; ++i) {
    const double ms = i * 1000.0 / kInputRateHz;
    e.x.push_back(ms);
    e.y.push_back(peakE > 0 ? electrical[i] / peakE : 0.0);
    a.x.push_back(ms);
    a.y.push_back(peakA > 0 ? acoustic[i] / peakA : 0.0);
  }
  panel.series = {e, a};
  // The first marker is the electrical onset found above. The second, drawn only when a delay was
  // found, sits the measured delay after it.
  const double onsetMs = onset * 1000.0 / kInputRateHz;
  panel.vertical.push_back({onsetMs, QStringLiteral("electrical onset"), kSecond});
  if (result.done) {
    panel.vertical.push_back({onsetMs + result.seconds * 1000.0,
                              QStringLiteral("+%1 ms").arg(result.seconds * 1000.0, 0, 'f', 2), kMarker});
  }
  figure.panels.push_back(panel);
  return figure;
}

int Analyze(const std::string& path, bool swap, bool xcorr, const std::string& plotPath) {
  auto wav = rm61ctl::ReadWholeAnalysisWav(path);
  if (!wav) {
    std::fprintf(stderr, "%s: %s\n", kName, wav.Message().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = wav->info;
  const std::vector<float>& frames = wav->frames;
  // The delay finder needs exactly two channels at the input rate.
  if (info.channels != 2) {
    std::fprintf(stderr,
                 "%s: %s has %d channel(s); two are needed (electrical and microphone)\n", kName,
                 path.c_str(), info.channels);
    return kExitFailure;
  }
  if (info.sampleRateHz != kInputRateHz) {
    std::fprintf(stderr, "%s: %s is recorded at %d Hz; the input module's %d Hz is needed\n",
                 kName, path.c_str(), info.sampleRateHz, kInputRateHz);
    return kExitFailure;
  }
  // kSearchLast + 1 frames are needed so that the last index the onset search reaches exists in
  // both channels.
  if (info.frames < kSearchLast + 1) {
    std::fprintf(stderr,
                 "%s: %s is %lld frames long; at least %d (0.69 s) are needed\n", kName,
                 path.c_str(), static_cast<long long>(info.frames), kSearchLast + 1);
    return kExitFailure;
  }
  // The frames are interleaved: frame i holds channel 1 at 2i and channel 2 at 2i + 1.
  std::vector<float> channel1(static_cast<size_t>(info.frames)),
      channel2(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < channel1.size(); ++i) {
    channel1[i] = frames[2 * i];
    channel2[i] = frames[2 * i + 1];
  }
  // By default channel 1 is the microphone and channel 2 the electrical signal. --channels swaps
  // the two.
  const std::vector<float>& acoustic = swap ? channel2 : channel1;
  const std::vector<float>& electrical = swap ? channel1 : channel2;
  DelayResult result;
  if (xcorr) {
    // Lags up to one second (344.96 m).
    result = XcorrDelay(acoustic, electrical, kInputRateHz);
  } else {
    result = OnsetDelay(acoustic, electrical);
  }
  // The three result lines are printed whether or not a delay was found; the status line after
  // them tells which.
  const ResultLines lines = LinesFor(result.seconds);
  if (xcorr) std::printf("Method: cross-correlation\n");
  std::printf("%s\n%s\n%s\n", lines.milliseconds.c_str(), lines.feet.c_str(), lines.metres.c_str());
  // This prints the delay in samples, for example 0.005 s as 320.000.
  if (xcorr) std::printf("Samples: %.3f\n", result.seconds * kInputRateHz);
  std::printf("%s\n", result.Status());
  // The exit status follows result.done. The figure is built in a lambda handed to FinishResults
  // together with plotPath, not up front.
  return rm61ctl::FinishResults(kName, result.done ? kExitOk : kExitFailure, plotPath,
                                [&] { return DelayFigure(path, acoustic, electrical, result, xcorr); });
}

int Run(const GlobalOptions&, int argc, char** argv) {
  bool swap = false, xcorr = false;
  std::string plotPath, path;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Flag("channels", 's', swap);
  // "xcorr" sets xcorr to true and "onset" sets it to false. Any other text gives the message with
  // that text in place of %s.
  options.Choice("method", 'm', xcorr, {{"xcorr", true}, {"onset", false}}, "--method is onset or xcorr, not '%s'");
  options.Plot(plotPath);
  // Parse and OneFile return an exit status when the command must stop, for help or an error, and
  // nothing when it should go on.
  if (auto end = options.Parse(argc, argv)) return *end;
  if (auto end = options.OneFile(path)) return *end;
  return Analyze(path, swap, xcorr, plotPath);
}

RegisterCommand reg({"analyze delay",
                     "delay of a pulse between the channels of a recording", &Run});

}  // namespace
}  // namespace tools
