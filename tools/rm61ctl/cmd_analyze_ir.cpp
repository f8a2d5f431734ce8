// rm61ctl analyze ir: the room-acoustic figures of an impulse response per
// octave or third octave (EDT, T20, T30, C50, C80, D50, Ts) as CSV, its STI
// by the indirect method, the arrival of its direct sound and, on request,
// its frequency response.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "measure/irfile.h"
#include "measure/roomir.h"
#include "measure/sti_indirect.h"
#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/analysis_wav.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/plot.h"

namespace tools {
namespace {

// kName starts every message on standard error.
constexpr const char* kName = "rm61ctl analyze ir";
// kRate is the rate every file is brought to; all times and sample counts below use it.
constexpr double kRate = rm61ctl::kAnalysisRateHz;
// kSpeedOfSoundMs converts the direct sound's delay to distance: 10 ms gives 3.450 m.
constexpr double kSpeedOfSoundMs = 344.96;

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl analyze ir FILE.wav [--resolution 1/1|1/3] [OPTIONS]\n"
               "\n"
               "The room-acoustic figures of an impulse response (any rate, resampled to\n"
               "64000 Hz when needed): one CSV row per band after a header row, with\n"
               "band_hz, edt_s, t20_s, t30_s, c50_db, c80_db, d50, ts_ms, the fits'\n"
               "correlation r_t20 and r_t30, range_db (the decay above the noise) and a\n"
               "note; then the lines \"STI: x.xx (male)\" and \"Direct sound: ...\".\n"
               "\n"
               "Each band is filtered with a zero-phase sixth-order Butterworth magnitude;\n"
               "its noise floor is found by Lundeby's iteration, the energy is integrated\n"
               "backwards from the crosspoint where the decay meets the noise (noise taken\n"
               "out, the decay beyond it added as an exponential), and the times are\n"
               "least-squares fits to the curve from 0 to -10 dB (EDT) and -5 to -25 dB /\n"
               "-35 dB (T20 / T30). A figure is left empty, its reason in the note, when\n"
               "the decay lies less than 20 dB (EDT), 35 dB (T20) or 45 dB (T30) above\n"
               "the noise. The start of the response is the first sample within 20 dB of\n"
               "its peak.\n"
               "\n"
               "The STI is the indirect one: the modulation transfer of each octave\n"
               "125 Hz - 8 kHz at 0.63 - 12.5 Hz from the squared band response.\n"
               "\n"
               "Options:\n"
               "  -r, --resolution R   1/1 (octaves 63 Hz - 8 kHz, the default) or 1/3\n"
               "                       (third octaves 50 Hz - 10 kHz)\n"
               "  -c, --channel N      channel of a multi-channel file (default 1)\n"
               "  -v, --voice V        male (default) or female weights for the STI\n"
               "      --speech-level L speech at the listener, dB SPL (the seven octaves\n"
               "                       together, male spectrum); with it the STI takes\n"
               "                       masking and the reception threshold into account\n"
               "      --noise L,...    background noise of the octaves 125 Hz - 8 kHz,\n"
               "                       seven levels in dB SPL (needs --speech-level)\n"
               "      --response FILE  write the frequency response as CSV (frequency_hz,\n"
               "                       magnitude_db, phase_deg, group_delay_ms; phase and\n"
               "                       delay about the time zero)\n"
               "      --smoothing 1/N  smoothing of the response: 1/1, 1/2, 1/3, 1/6, 1/12,\n"
               "                       1/24, 1/48 octave or none (default 1/6)\n"
               "      --plot FILE      draw the response's energy against time, its\n"
               "                       frequency response and the decay times per band\n"
               "                       into FILE.png\n"
               "  -h, --help           show this help\n"
               "\n"
               "A response written by rm61ctl measure sweep carries its time zero (the\n"
               "electrical reference's arrival); the direct sound's delay and distance\n"
               "are given from it (344.96 m/s). Other files count from their first sample.\n");
}

// A NaN figure becomes an empty CSV cell. Any other value is formatted into a 40-character buffer.
std::string Cell(double value, const char* format) {
  if (std::isnan(value)) return "";
  char text[40];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The CSV's note: no commas in it.
std::string CsvText(std::string text) {
  // Commas become semicolons so the note stays one CSV column.
  std::replace(text.begin(), text.end(), ',', ';');
  return text;
}

// IrFigure draws three panels side by side: energy against time, frequency response and decay
// times per band.
ui::plot::Figure IrFigure(const std::string& path, const std::vector<double>& ir, const measure::RoomAnalysis& room,
                          const std::vector<measure::ResponsePoint>& response, double timeZeroS, double sti,
                          bool female, int smoothing) {
  using namespace ui::plot;
  Figure figure;
  figure.title = rm61ctl::PlotTitle(path, QStringLiteral("impulse response, STI %1 (%2)")
                                              .arg(sti, 0, 'f', 2)
                                              .arg(female ? "female" : "male"));
  figure.subtitle = QStringLiteral("%1 s at 64000 Hz").arg(static_cast<double>(ir.size()) / kRate, 0, 'f', 3);
  // Energy against time (1 ms means), dB re the peak.
  Panel energy;
  energy.caption = QStringLiteral("Energy (1 ms means)");
  energy.x.label = QStringLiteral("Time from the time zero (s)");
  energy.y.label = QStringLiteral("Level (dB re the peak)");
  Series e{Series::Kind::Line, QString(), kData};
  e.lineWidth = 1.0;
  // peak is the largest squared sample, so the block energies below read in dB re that peak.
  double peak = 0;
  for (double v : ir) peak = std::max(peak, v * v);
  // Blocks of 64 samples are 1 ms at 64000 Hz. Each point is 10 log10(mean square / peak); a block
  // whose mean square is a hundredth of the peak sits at -20 dB. A block with no energy gives NaN,
  // and trailing samples short of a block are dropped.
  const size_t block = 64;
  for (size_t i = 0; i + block <= ir.size(); i += block) {
    double s = 0;
    for (size_t j = i; j < i + block; ++j) s += ir[j] * ir[j];
    // Times count from the time zero, so the reference's arrival sits at 0 and earlier samples are
    // negative.
    e.x.push_back(static_cast<double>(i) / kRate - timeZeroS);
    e.y.push_back(s > 0 && peak > 0 ? 10.0 * std::log10(s / block / peak) : NAN);
  }
  energy.series.push_back(e);
  energy.x.min = -timeZeroS;
  energy.x.max = static_cast<double>(ir.size()) / kRate - timeZeroS;
  energy.y.min = -100.0;
  energy.y.max = 5.0;
  // Frequency response.
  Panel fr;
  fr.caption = smoothing > 0 ? QStringLiteral("Frequency response (1/%1 octave)").arg(smoothing)
                             : QStringLiteral("Frequency response");
  fr.x.label = QStringLiteral("Frequency (Hz)");
  fr.x.log = true;
  fr.x.min = 20.0;
  fr.x.max = 20000.0;
  fr.y.label = QStringLiteral("Magnitude (dB)");
  Series m{Series::Kind::Line, QString(), kData};
  for (const auto& p : response) {
    m.x.push_back(p.frequencyHz);
    m.y.push_back(p.magnitudeDb);
  }
  // The magnitude axis range is taken from the response values.
  rm61ctl::LevelRange(m.y, fr.y.min, fr.y.max);
  fr.series.push_back(m);
  // Decay times per band.
  Panel times;
  times.caption = QStringLiteral("Decay times");
  times.x.label = QStringLiteral("Band (Hz)");
  times.x.log = true;
  times.y.label = QStringLiteral("Time (s)");
  Series edt{Series::Kind::Line, QStringLiteral("EDT"), kMarker};
  Series t20{Series::Kind::Line, QStringLiteral("T20"), kSecond};
  Series t30{Series::Kind::Line, QStringLiteral("T30"), kThird};
  // top starts at 0.1 s so the axis never collapses. Empty (NaN) figures are skipped, and the axis
  // ends 20% above the largest time.
  double top = 0.1;
  for (const auto& b : room.bands) {
    edt.x.push_back(b.band.nominalHz), edt.y.push_back(b.edtS);
    t20.x.push_back(b.band.nominalHz), t20.y.push_back(b.t20S);
    t30.x.push_back(b.band.nominalHz), t30.y.push_back(b.t30S);
    for (double v : {b.edtS, b.t20S, b.t30S}) {
      if (std::isfinite(v)) top = std::max(top, v);
    }
  }
  // The band axis is padded by a factor of 1.5 on each side only when bands exist.
  if (!room.bands.empty()) {
    times.x.min = room.bands.front().band.nominalHz / 1.5;
    times.x.max = room.bands.back().band.nominalHz * 1.5;
  }
  times.y.min = 0.0;
  times.y.max = top * 1.2;
  times.series = {edt, t20, t30};
  figure.panels = {energy, fr, times};
  figure.stacked = false;
  return figure;
}

struct Options {
  measure::BandResolution resolution = measure::BandResolution::Octave;
  int channel = 1;
  bool female = false;
  bool hasSpeech = false;
  double speechDb = 0.0;
  bool hasNoise = false;
  // The noise levels are read only when hasNoise is set, one per STI octave.
  double noiseDb[measure::kStiOctaves] = {};
  std::string responsePath;
  // smoothing is the N of 1/N octave; 0 means none.
  int smoothing = 6;
  std::string plotPath;
};

int Analyze(const std::string& path, const Options& o) {
  auto wav = rm61ctl::ReadWholeAnalysisWav(path);
  if (!wav) {
    std::fprintf(stderr, "%s: %s\n", kName, wav.Message().c_str());
    return kExitFailure;
  }
  const measure::WavInfo& info = wav->info;
  const std::vector<float>& frames = wav->frames;
  if (!rm61ctl::HasChannel(kName, path, info.channels, o.channel)) return kExitUsage;
  std::vector<double> ir(static_cast<size_t>(info.frames));
  double peak = 0.0;
  for (size_t i = 0; i < ir.size(); ++i) {
    // This picks the chosen channel out of the interleaved frames.
    ir[i] = frames[i * static_cast<size_t>(info.channels) + static_cast<size_t>(o.channel - 1)];
    // Any sample that is not a number stops the analysis, since it would spread through every band
    // filter.
    if (!std::isfinite(ir[i])) {
      std::fprintf(stderr, "%s: %s holds values that are no numbers; no impulse response\n", kName, path.c_str());
      return kExitFailure;
    }
    peak = std::max(peak, std::fabs(ir[i]));
  }
  // 0.1 s is 6400 samples at 64000 Hz.
  if (ir.size() < static_cast<size_t>(0.1 * kRate)) {
    std::fprintf(stderr, "%s: %s lasts %.3f s; an impulse response needs 0.1 s or more\n", kName, path.c_str(),
                 static_cast<double>(ir.size()) / kRate);
    return kExitFailure;
  }
  if (peak < 1e-9) {
    std::fprintf(stderr, "%s: %s holds silence; no impulse response\n", kName, path.c_str());
    return kExitFailure;
  }
  // An impulse response decays from its peak into its noise; a recording of
  // noise, music or an undeconvolved sweep does not.
  {
    // The energy from the onset on is tested for a decay. range is the lower of the fit's
    // intercept and the peak, less the noise level. The noise is clamped at 1e-300 so log10 stays
    // finite. When no floor is found, 0 dB is reported.
    const size_t onset = measure::FindOnset(ir);
    std::vector<double> e(ir.size() - onset);
    for (size_t i = 0; i < e.size(); ++i) e[i] = ir[onset + i] * ir[onset + i];
    const measure::NoiseFloor nf = measure::FindNoiseFloor(e.data(), e.size(), kRate);
    const double range = nf.ok ? std::min(nf.interceptDb, nf.peakDb) - 10.0 * std::log10(std::max(nf.noise, 1e-300)) : 0.0;
    if (!nf.ok || range < 20.0) {
      std::fprintf(stderr,
                   "%s: %s does not look like an impulse response: its energy does not decay by 20 dB or more "
                   "after its peak (%.1f dB)\n",
                   kName, path.c_str(), range);
      return kExitFailure;
    }
  }
  // A time_zero_frame that parses and is not negative sets the time zero; frame 3200 gives 0.05 s.
  // Distances are given only when the reference is "loopback". Otherwise the time zero stays 0.
  const std::map<std::string, std::string> meta = measure::ReadIrMetadata(path);
  double timeZeroS = 0.0;
  bool referenced = false;
  if (auto it = meta.find("time_zero_frame"); it != meta.end()) {
    double frame = 0;
    if (rm61ctl::ParseNumber(it->second.c_str(), frame) && frame >= 0) {
      timeZeroS = frame / kRate;
      referenced = meta.count("reference") && meta.at("reference") == "loopback";
    }
  }

  // Octaves run 63 Hz - 8 kHz and third octaves 50 Hz - 10 kHz, as the usage states.
  const measure::RoomAnalysis room =
      o.resolution == measure::BandResolution::Octave
          ? measure::AnalyzeRoom(ir, kRate, o.resolution, 63.0, 8000.0)
          : measure::AnalyzeRoom(ir, kRate, o.resolution, 50.0, 10000.0);
  std::printf("band_hz,edt_s,t20_s,t30_s,c50_db,c80_db,d50,ts_ms,r_t20,r_t30,range_db,note\n");
  for (const measure::DecayBand& b : room.bands) {
    std::printf("%g,%s,%s,%s,%s,%s,%s,%s,%s,%s,%.1f,%s\n", b.band.nominalHz, Cell(b.edtS, "%.3f").c_str(),
                Cell(b.t20S, "%.3f").c_str(), Cell(b.t30S, "%.3f").c_str(), Cell(b.c50Db, "%.2f").c_str(),
                Cell(b.c80Db, "%.2f").c_str(), Cell(b.d50, "%.3f").c_str(), Cell(b.tsMs, "%.1f").c_str(),
                Cell(b.r20, "%.4f").c_str(), Cell(b.r30, "%.4f").c_str(), b.rangeDb, CsvText(b.note).c_str());
  }
  // The speech level is spread over the octaves by the speech spectrum. Noise levels are used only
  // together with speech, which Run enforces.
  measure::IndirectStiOptions stiOptions;
  if (o.hasSpeech) {
    stiOptions.hasSpeechLevels = true;
    measure::SpeechSpectrum(o.speechDb, stiOptions.speechDb);
    if (o.hasNoise) {
      stiOptions.hasNoiseLevels = true;
      std::copy(o.noiseDb, o.noiseDb + measure::kStiOctaves, stiOptions.noiseDb);
    }
  }
  const measure::IndirectStiResult sti = measure::IndirectSti(ir, kRate, stiOptions);
  const char* voice = o.female ? "female" : "male";
  // A failed STI prints a placeholder and its reason, but does not change the exit status.
  if (sti.ok) {
    std::printf("STI: %.2f (%s)\n", o.female ? sti.stiFemale : sti.stiMale, voice);
  } else {
    std::printf("STI: -.-- (%s)\n", voice);
    std::fprintf(stderr, "%s: %s: no STI: %s\n", kName, path.c_str(), sti.error.c_str());
  }
  // The delay counts from the time zero. The sign of the direct sound's sample value gives the
  // polarity.
  const measure::DirectSound direct = measure::FindDirectSound(ir, kRate);
  if (direct.found) {
    const double delayS = direct.arrivalS - timeZeroS;
    if (referenced) {
      std::printf("Direct sound: %.4f ms after the electrical reference (%.3f m at 344.96 m/s), %s polarity\n",
                  delayS * 1000.0, delayS * kSpeedOfSoundMs, direct.value < 0 ? "inverted" : "positive");
    } else {
      std::printf("Direct sound: %.4f ms from the start of the file, %s polarity\n", delayS * 1000.0,
                  direct.value < 0 ? "inverted" : "positive");
    }
  }
  std::vector<measure::ResponsePoint> response;
  // The response is computed only when it is written or drawn. Phase and delay refer to the direct
  // sound's arrival if one was found, otherwise to the time zero.
  if (!o.responsePath.empty() || !o.plotPath.empty()) {
    response = measure::FrequencyResponse(ir, kRate, direct.found ? direct.arrivalS : timeZeroS, o.smoothing, 20.0,
                                          20000.0);
  }
  int status = kExitOk;
  if (!o.responsePath.empty()) {
    // The CSV goes to FILE.part and is renamed only after a successful close, so the target path
    // never holds a half-written file. On failure the part file is removed.
    FILE* out = std::fopen((o.responsePath + ".part").c_str(), "w");
    bool ok = out != nullptr;
    if (ok) {
      std::fprintf(out, "frequency_hz,magnitude_db,phase_deg,group_delay_ms\n");
      for (const auto& p : response) {
        std::fprintf(out, "%.3f,%.3f,%.2f,%.4f\n", p.frequencyHz, p.magnitudeDb, p.phaseDeg, p.groupDelayMs);
      }
      ok = std::fclose(out) == 0;
      ok = ok && std::rename((o.responsePath + ".part").c_str(), o.responsePath.c_str()) == 0;
    }
    if (!ok) {
      std::remove((o.responsePath + ".part").c_str());
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kName, o.responsePath.c_str(), std::strerror(errno));
      // A failed response write sets a failure status, but the plot is still handed to
      // FinishResults.
      status = kExitFailure;
    }
  }
  return rm61ctl::FinishResults(kName, status, o.plotPath, [&] {
    return IrFigure(path, ir, room, response, timeZeroS, o.female ? sti.stiFemale : sti.stiMale, o.female,
                    o.smoothing);
  });
}

// Seven levels in dB SPL separated by commas.
bool ParseNoise(const char* text, double levels[measure::kStiOctaves]) {
  // Exactly seven values are needed: a comma must follow each but the last. For example, six
  // values fail at the sixth, where no comma follows, and eight fail at the seventh, which still
  // has one. Each value must lie between -20 and 140 dB SPL.
  std::string rest = text;
  for (int k = 0; k < measure::kStiOctaves; ++k) {
    const size_t comma = rest.find(',');
    if ((comma == std::string::npos) != (k == measure::kStiOctaves - 1)) return false;
    const std::string part = rest.substr(0, comma);
    if (!rm61ctl::ParseNumber(part.c_str(), levels[k]) || levels[k] < -20.0 || levels[k] > 140.0) return false;
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return true;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  Options o;
  std::string path;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Channel(o.channel, 0, 'c', "--channel counts from 1, not '%s'");
  options.Plot(o.plotPath);
  options.Choice("resolution", 'r', o.resolution,
                 {{"1/1", measure::BandResolution::Octave}, {"1/3", measure::BandResolution::Third}},
                 "--resolution is 1/1 or 1/3, not '%s'");
  options.Choice("voice", 'v', o.female, {{"male", false}, {"female", true}}, "--voice is male or female, not '%s'");
  // The speech level must parse and lie between 0 and 140 dB SPL.
  options.Value(
      "speech-level", 0,
      [&](const char* t) {
        o.hasSpeech = true;
        return rm61ctl::ParseNumber(t, o.speechDb) && o.speechDb >= 0.0 && o.speechDb <= 140.0;
      },
      "--speech-level takes dB SPL (0 to 140), not '%s'");
  options.Value(
      "noise", 0,
      [&](const char* t) {
        o.hasNoise = true;
        return ParseNoise(t, o.noiseDb);
      },
      "--noise takes seven levels in dB SPL, 125 Hz to 8 kHz, separated by commas, not '%s'");
  options.Text("response", 0, o.responsePath);
  options.Choice("smoothing", 0, o.smoothing,
                 {{"none", 0}, {"1/1", 1}, {"1/2", 2}, {"1/3", 3}, {"1/6", 6}, {"1/12", 12}, {"1/24", 24}, {"1/48", 48}},
                 "--smoothing is 1/1, 1/2, 1/3, 1/6, 1/12, 1/24, 1/48 or none, not '%s'");
  if (auto end = options.Parse(argc, argv)) return *end;
  // This check comes after parsing, so the order of --noise and --speech-level on the command line
  // does not matter.
  if (o.hasNoise && !o.hasSpeech) return options.UsageError("--noise needs --speech-level");
  if (auto end = options.OneFile(path)) return *end;
  return Analyze(path, o);
}

RegisterCommand reg({"analyze ir",
                     "room-acoustic figures, STI and direct sound of an impulse response, as CSV", &Run});

}  // namespace
}  // namespace tools
