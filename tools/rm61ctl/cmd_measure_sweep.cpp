// rm61ctl measure sweep: an impulse response measured with exponential sine
// sweeps played through the sound output while the service records both
// channels; channel 2 may carry the electrical loopback as time reference.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "measure/irfile.h"
#include "measure/roomir.h"
#include "measure/sweep_measurement.h"
#include "measure/wavfile.h"
#include "service/protocol.h"
#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/command.h"
#include "tools/rm61ctl/service_commands.h"
#include "ui/soundout/sound_out.h"

namespace tools {
namespace {

constexpr const char* kName = "rm61ctl measure sweep";
constexpr double kRate = 64000.0;
constexpr double kSpeedOfSoundMs = 344.96;
// The reference's phase about its fit, rad, beyond which the sweep is taken
// not to have played through.
constexpr double kMaxReferenceResidualRad = 0.1;

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: rm61ctl measure sweep --output FILE.wav [OPTIONS]\n"
               "\n"
               "Measures an impulse response: plays exponential sine sweeps through the sound\n"
               "output (RM61_SOUND) while the service records both channels, deconvolves each\n"
               "sweep with its inverse filter, averages them and writes the response of\n"
               "channel 1 as a 32-bit float WAV at 64000 Hz, its metadata (sweep, level,\n"
               "channels, gain, time zero) in the file's comment. With the electrical\n"
               "loopback on channel 2 (as the delay finder's) the response's time zero is\n"
               "the electrical arrival, and the drift between the output's and the module's\n"
               "clocks is measured and taken out.\n"
               "\n"
               "Before the measurement a short probe sweep checks that the module is there,\n"
               "that nothing clips and that the response will stand far enough above the\n"
               "noise; otherwise nothing more is played and nothing is written.\n"
               "\n"
               "Options:\n"
               "  -o, --output FILE     the impulse response (required)\n"
               "      --start F         sweep start, Hz (default 20)\n"
               "      --end F           sweep end, Hz (default 20000)\n"
               "  -l, --length S        sweep length, s (default 10)\n"
               "  -L, --level DB        peak level played, dB re full scale (default -10)\n"
               "  -n, --sweeps N        sweeps averaged, 1..64 (default 1)\n"
               "  -t, --tail S          silence after each sweep, s (default 2); also the\n"
               "                        response's length\n"
               "      --reference R     loopback (channel 2 is the electrical reference, the\n"
               "                        default) or none (both channels are measured)\n"
               "      --rate HZ         rate played, 44100, 48000 or 64000 (default 48000)\n"
               "      --min-snr DB      peak-to-noise the response must reach (default 40)\n"
               "      --harmonics FILE  the harmonic distortion per third octave as CSV\n"
               "      --recording FILE  also keep the recording of both channels (float WAV)\n"
               "  -h, --help            show this help\n");
}

// Reads both channels from the service on its own thread.
class Recorder {
 public:
  explicit Recorder(client::CMertle& mertle) : mertle_(mertle) {}
  ~Recorder() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ch1_.size();
  }
  // Waits until frames have been recorded; false when the recording failed.
  bool WaitFor(size_t frames) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_.empty()) return false;
        if (ch1_.size() >= frames) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void Take(std::vector<float>& ch1, std::vector<float>& ch2, uint16_t& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ch1 = ch1_;
    ch2 = ch2_;
    status = status_;
  }
  // Status bits seen since frame from on (approximately: per 100 ms block).
  uint16_t StatusSince(size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint16_t s = 0;
    for (size_t b = 0; b < blockStatus_.size(); ++b) {
      if ((b + 1) * kFramesPerRequest > from) s |= blockStatus_[b];
    }
    return s;
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Run() {
    std::vector<float> one(kFramesPerRequest), two(kFramesPerRequest);
    while (!stop_) {
      uint16_t status = 0;
      if (!mertle_.GetSamples(one.data(), two.data(), kFramesPerRequest, status)) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = "Get Samples: no complete reply from the Queue Manager";
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if ((status & protocol::kStatusModuleConnected) == 0) {
        error_ = protocol::kNoModuleText;
        return;
      }
      ch1_.insert(ch1_.end(), one.begin(), one.end());
      ch2_.insert(ch2_.end(), two.begin(), two.end());
      status_ |= status;
      blockStatus_.push_back(status);
    }
  }
  client::CMertle& mertle_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> ch1_, ch2_;
  std::vector<uint16_t> blockStatus_;
  uint16_t status_ = 0;
  std::string error_;
};

// What the sound output plays: prepared 16-bit frames, then the end.
struct Playback {
  std::vector<int16_t> samples;  // interleaved stereo
  size_t position = 0;           // in samples; read and advanced by the player thread only
  static void Fill(ui::soundout::CBuffer* buffer, void* user) {
    auto* self = static_cast<Playback*>(user);
    const size_t want = buffer->length / 2;
    const size_t n = std::min(want, self->samples.size() - self->position);
    std::memcpy(buffer->data, self->samples.data() + self->position, n * 2);
    self->position += n;
    buffer->length = n * 2;
  }
};

// The sweeps of plan at rateHz on both output channels, after leadS of silence.
std::vector<int16_t> Render(const measure::SweepPlan& plan, double rateHz, double leadS) {
  const measure::ExpSweep sweep(plan.sweep);
  const double amplitude = std::pow(10.0, plan.levelDbfs / 20.0);
  const size_t lead = static_cast<size_t>(leadS * rateHz);
  const size_t period = static_cast<size_t>(std::lround(plan.PeriodS() * rateHz));
  std::vector<int16_t> out(2 * (lead + period * static_cast<size_t>(plan.sweeps)), 0);
  std::vector<double> one(period);
  sweep.Render(rateHz, 0.0, 1.0, one.data(), period);
  for (int k = 0; k < plan.sweeps; ++k) {
    for (size_t i = 0; i < period; ++i) {
      const auto v = static_cast<int16_t>(std::clamp(std::lround(amplitude * one[i] * 32767.0), -32768L, 32767L));
      const size_t at = 2 * (lead + static_cast<size_t>(k) * period + i);
      out[at] = out[at + 1] = v;
    }
  }
  return out;
}

struct Settings {
  measure::SweepPlan plan;
  std::string output, harmonics, recording;
  bool reference = true;
  double rateHz = 48000.0;
  double minSnrDb = 40.0;
};

// Plays plan (after leadS of silence) while recorder runs; returns the
// recorded frame at which playing began, or -1 after printing why not.
long Play(Recorder& recorder, const measure::SweepPlan& plan, double rateHz, double leadS, size_t& endFrame) {
  Playback playback;
  playback.samples = Render(plan, rateHz, leadS);
  std::string warning;
  const ui::soundout::Backend backend = ui::soundout::BackendFromEnvironment(&warning);
  if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", kName, warning.c_str());
  // Buffers of 200 ms: five keep the output a second ahead, so that a busy
  // machine does not starve it in the middle of a sweep.
  const size_t framesPerBuffer = static_cast<size_t>(rateHz / 5);
  std::atomic<bool> failed{false};
  ui::soundout::CSoundOut out(framesPerBuffer, [backend] { return ui::soundout::MakeDevice(backend); });
  out.SetErrorSink([&failed](const std::string& text, const std::string&) {
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
    failed = true;
  });
  out.SetFillCallback(&Playback::Fill, &playback);
  const ui::soundout::WaveFormat format = ui::soundout::PcmFormat(static_cast<uint32_t>(rateHz), 2);
  const size_t start = recorder.Frames();
  if (!out.Start(&format)) return -1;
  const double seconds = static_cast<double>(playback.samples.size() / 2) / rateHz;
  while (!out.WaitClosed(100)) {
  }
  if (failed) return -1;
  // The output's last buffers and the longest path still arrive after it closes.
  endFrame = start + static_cast<size_t>((seconds + 0.8) * kRate);
  if (!recorder.WaitFor(endFrame)) {
    std::fprintf(stderr, "%s: %s\n", kName, recorder.Error().c_str());
    return -1;
  }
  return static_cast<long>(start + static_cast<size_t>(leadS * kRate));
}

double PeakDbfs(const std::vector<float>& x, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < to && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak > 0 ? 20.0 * std::log10(peak) : -300.0;
}

int Measure(const GlobalOptions& global, const Settings& s) {
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  int32_t present = 0;
  if (!mertle.GetStatus(present)) return ExchangeFailed("Get Status");
  if (present != 1) {
    std::fprintf(stderr, "%s: %s; nothing was played or written\n", kName, protocol::kNoModuleText);
    return kExitFailure;
  }
  if (!mertle.SetChannels(1, 1)) return ExchangeFailed("Set Channels");
  Recorder recorder(mertle);
  recorder.Start();

  // The probe: one sweep of a second over the same range at the same level.
  measure::SweepPlan probe = s.plan;
  probe.sweep.lengthS = 1.0;
  probe.sweeps = 1;
  probe.tailS = 0.5;
  size_t end = 0;
  std::fprintf(stderr, "%s: probe sweep (1 s) ...\n", kName);
  const long probeStart = Play(recorder, probe, s.rateHz, 0.3, end);
  if (probeStart < 0) return kExitFailure;
  std::vector<float> ch1, ch2;
  uint16_t status = 0;
  recorder.Take(ch1, ch2, status);
  const size_t probeFrom = static_cast<size_t>(probeStart) - static_cast<size_t>(0.3 * kRate);
  const uint16_t probeStatus = recorder.StatusSince(probeFrom);
  const double peak1 = PeakDbfs(ch1, probeFrom, end), peak2 = PeakDbfs(ch2, probeFrom, end);
  if ((probeStatus & protocol::kStatusOverloadMask) != 0 || peak1 > -0.1 || peak2 > -0.1) {
    std::fprintf(stderr,
                 "%s: the input clips at this level (peaks %.1f and %.1f dB re full scale on channels 1 and 2): "
                 "lower --level, the volume or the gain; nothing written\n",
                 kName, peak1, peak2);
    return kExitFailure;
  }
  const measure::SweepResult p = measure::AnalyzeSweepRecording(ch1.data(), s.reference ? ch2.data() : nullptr,
                                                                 end, static_cast<size_t>(probeStart), probe, 0.5);
  if (!p.ok) {
    std::fprintf(stderr, "%s: the probe found no sweep in the recording (%s): is the output connected? "
                 "nothing written\n", kName, p.error.c_str());
    return kExitFailure;
  }
  if (p.referenced && (p.referenceResidualRad > kMaxReferenceResidualRad || std::fabs(p.residualDriftPpm) > 1.0)) {
    std::fprintf(stderr,
                 "%s: the probe sweep did not play through without a break (%.2f rad, %.1f ppm); nothing written: "
                 "measure again\n",
                 kName, p.referenceResidualRad, p.residualDriftPpm);
    return kExitFailure;
  }
  const measure::ExpSweep sweep(s.plan.sweep), probeSweep(probe.sweep);
  const double expected = p.peakToNoiseDb + 10.0 * std::log10(sweep.LengthS() * s.plan.sweeps / probeSweep.LengthS());
  if (expected < s.minSnrDb) {
    std::fprintf(stderr,
                 "%s: too little signal above the noise: the response would stand about %.1f dB above it, "
                 "%.0f dB are needed; raise --level, the volume or the gain, or use longer or more sweeps; "
                 "nothing written\n",
                 kName, expected, s.minSnrDb);
    return kExitFailure;
  }
  std::fprintf(stderr, "%s: measuring: %d sweep(s) of %.2f s, %.1f s in all ...\n", kName, s.plan.sweeps,
               sweep.LengthS(), s.plan.PeriodS() * s.plan.sweeps);
  const long start = Play(recorder, s.plan, s.rateHz, 0.3, end);
  if (start < 0) return kExitFailure;
  recorder.Stop();
  recorder.Take(ch1, ch2, status);
  if (!s.recording.empty()) {
    measure::WavWriter writer;
    std::vector<float> both(2 * end);
    for (size_t i = 0; i < end && i < ch1.size(); ++i) both[2 * i] = ch1[i], both[2 * i + 1] = ch2[i];
    if (!writer.Open(s.recording, 64000, 2, measure::WavFormat::Float32) ||
        !writer.WriteFrames(both.data(), static_cast<int64_t>(end)) || !writer.Close()) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", kName, s.recording.c_str(), writer.Error().c_str());
    }
  }
  const uint16_t runStatus = recorder.StatusSince(static_cast<size_t>(start));
  if ((runStatus & protocol::kStatusOverloadMask) != 0) {
    std::fprintf(stderr, "%s: the input clipped during the sweep: lower --level or the gain; nothing written\n", kName);
    return kExitFailure;
  }
  if (runStatus & (protocol::kStatusFramesDropped | protocol::kStatusBufferWrap)) {
    std::fprintf(stderr, "%s: frames were lost during the sweep (status 0x%04x); nothing written\n", kName, runStatus);
    return kExitFailure;
  }
  const measure::SweepResult r = measure::AnalyzeSweepRecording(
      ch1.data(), s.reference ? ch2.data() : nullptr, end, static_cast<size_t>(start), s.plan, s.plan.tailS);
  if (!r.ok) {
    std::fprintf(stderr, "%s: %s; nothing written\n", kName, r.error.c_str());
    return kExitFailure;
  }
  // A sweep that did not play through (an output starved on a busy
  // machine leaves a gap) no longer matches its reference.
  if (r.referenced && (r.referenceResidualRad > kMaxReferenceResidualRad || std::fabs(r.residualDriftPpm) > 1.0)) {
    std::fprintf(stderr,
                 "%s: the sweep did not play through without a break (the electrical reference departs from it "
                 "by %.2f rad, %.1f ppm, spread %.1f dB); nothing written: measure again\n",
                 kName, r.referenceResidualRad, r.residualDriftPpm, r.referenceSpreadDb);
    return kExitFailure;
  }
  std::vector<std::vector<float>> channels(1);
  channels[0].assign(r.ir.begin(), r.ir.end());
  if (!s.reference) {
    const measure::SweepResult r2 = measure::AnalyzeSweepRecording(ch2.data(), nullptr, end,
                                                                   static_cast<size_t>(start), s.plan, s.plan.tailS);
    if (r2.ok) channels.emplace_back(r2.ir.begin(), r2.ir.end());
    channels.back().resize(channels[0].size(), 0.0f);
  }
  char text[64];
  std::map<std::string, std::string> meta;
  auto fmt = [&text](const char* f, double v) {
    std::snprintf(text, sizeof text, f, v);
    return std::string(text);
  };
  meta["sweep"] = fmt("%g", sweep.StartHz()) + "-" + fmt("%g Hz", sweep.EndHz()) + fmt(" %.4f s", sweep.LengthS());
  meta["level_dbfs"] = fmt("%.2f", s.plan.levelDbfs);
  meta["sweeps"] = std::to_string(s.plan.sweeps);
  meta["played_rate_hz"] = fmt("%.0f", s.rateHz);
  meta["channels"] = s.reference ? "1 (channel 2: electrical reference)" : "1 and 2";
  meta["reference"] = s.reference ? "loopback" : "none";
  meta["time_zero_frame"] = std::to_string(r.timeZeroFrame);
  meta["gain"] = "module full scale per full scale played, module gain field " + fmt("0x%04x", mertle.GetGain()) +
                 ", input field " + fmt("0x%04x", mertle.GetInput());
  if (r.referenced) meta["clock_drift_ppm"] = fmt("%.3f", r.driftPpm);
  std::string error;
  if (!measure::WriteIrWav(s.output, 64000, channels, meta, error)) {
    std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
    return kExitFailure;
  }
  std::printf("%s: impulse response of channel 1%s, %.3f s at 64000 Hz, 32-bit float; time zero at frame %zu\n",
              s.output.c_str(), s.reference ? "" : " (and 2)", static_cast<double>(r.ir.size()) / kRate,
              r.timeZeroFrame);
  std::printf("Sweep: %g - %g Hz, %.3f s, %d sweep(s) at %.1f dB re full scale, played at %.0f Hz\n", sweep.StartHz(),
              sweep.EndHz(), sweep.LengthS(), s.plan.sweeps, s.plan.levelDbfs, s.rateHz);
  if (r.referenced) {
    std::printf("Reference: electrical loopback on channel 2, gain %.4f; clock drift %+.2f ppm, taken out "
                "(residual %+.2f ppm, phase %.4f rad, spread %.1f dB)\n",
                r.referenceGain, r.driftPpm, r.residualDriftPpm, r.referenceResidualRad, r.referenceSpreadDb);
  } else {
    std::printf("Reference: none; time zero is where the sweep was found\n");
  }
  const measure::DirectSound direct = measure::FindDirectSound(r.ir, kRate);
  if (direct.found) {
    const double delayS = direct.arrivalS - static_cast<double>(r.timeZeroFrame) / kRate;
    if (r.referenced) {
      std::printf("Direct sound: %.4f ms after the electrical reference (%.3f m at 344.96 m/s), %s polarity\n",
                  delayS * 1000.0, delayS * kSpeedOfSoundMs, direct.value < 0 ? "inverted" : "positive");
    } else {
      std::printf("Direct sound: found at %.4f ms, %s polarity\n", delayS * 1000.0,
                  direct.value < 0 ? "inverted" : "positive");
    }
  }
  std::printf("Peak to noise: %.1f dB\n", r.peakToNoiseDb);
  std::printf("Harmonic distortion (re the fundamental):");
  for (const auto& point : r.harmonics.points) {
    if (point.frequencyHz != 100 && point.frequencyHz != 1000 && point.frequencyHz != 4000) continue;
    std::printf(" %g Hz: H2 %.1f dB, H3 %.1f dB, THD %.3f %%;", point.frequencyHz, point.harmonicDb[0],
                point.harmonicDb[1], point.thdPercent);
  }
  std::printf("\n");
  if (!s.harmonics.empty()) {
    FILE* out = std::fopen((s.harmonics + ".part").c_str(), "w");
    bool ok = out != nullptr;
    if (ok) {
      std::fprintf(out, "frequency_hz,fundamental_db,h2_db,h3_db,h4_db,h5_db,thd_percent\n");
      for (const auto& point : r.harmonics.points) {
        std::fprintf(out, "%g,%.3f", point.frequencyHz, point.fundamentalDb);
        for (double h : point.harmonicDb) {
          if (std::isnan(h)) std::fprintf(out, ",");
          else std::fprintf(out, ",%.3f", h);
        }
        std::fprintf(out, ",%.4f\n", point.thdPercent);
      }
      ok = std::fclose(out) == 0 && std::rename((s.harmonics + ".part").c_str(), s.harmonics.c_str()) == 0;
    }
    if (!ok) {
      std::remove((s.harmonics + ".part").c_str());
      std::fprintf(stderr, "%s: cannot write %s\n", kName, s.harmonics.c_str());
      return kExitFailure;
    }
  }
  return rm61ctl::FinishOutput(kName, kExitOk);
}

int Run(const GlobalOptions& global, int argc, char** argv) {
  Settings s;
  s.plan.tailS = 2.0;
  rm61ctl::AnalysisOptions options(kName, PrintUsage);
  options.Text("output", 'o', s.output);
  options.Number("start", 0, s.plan.sweep.startHz, 1.0, 10000.0, "--start is 1 to 10000 Hz, not '%s'");
  options.Number("end", 0, s.plan.sweep.endHz, 2.0, 30000.0, "--end is 2 to 30000 Hz, not '%s'");
  options.Number("length", 'l', s.plan.sweep.lengthS, 0.1, 120.0, "--length is 0.1 to 120 s, not '%s'");
  options.Number("level", 'L', s.plan.levelDbfs, -80.0, 0.0, "--level is -80 to 0 dB re full scale, not '%s'");
  options.Whole("sweeps", 'n', s.plan.sweeps, 1, 64, "--sweeps is 1 to 64, not '%s'");
  options.Number("tail", 't', s.plan.tailS, 0.2, 30.0, "--tail is 0.2 to 30 s, not '%s'");
  options.Choice("reference", 0, s.reference, {{"loopback", true}, {"none", false}},
                 "--reference is loopback or none, not '%s'");
  options.Choice("rate", 0, s.rateHz, {{"44100", 44100.0}, {"48000", 48000.0}, {"64000", 64000.0}},
                 "--rate is 44100, 48000 or 64000, not '%s'");
  options.Number("min-snr", 0, s.minSnrDb, 0.0, 150.0, "--min-snr is 0 to 150 dB, not '%s'");
  options.Text("harmonics", 0, s.harmonics);
  options.Text("recording", 0, s.recording);
  options.SetFileMessages(nullptr, "no file after the options, please (the response goes to --output)");
  if (auto end = options.Parse(argc, argv)) return *end;
  if (!options.Files().empty()) return options.UsageError("no file after the options, please (the response goes to --output)");
  if (s.output.empty()) return options.UsageError("--output FILE.wav is needed");
  const std::string why = measure::CheckSweepOptions(s.plan.sweep, s.rateHz);
  if (!why.empty()) return options.UsageError(why);
  return Measure(global, s);
}

RegisterCommand reg({"measure sweep", "an impulse response measured with sine sweeps, as a WAV file", &Run});

}  // namespace
}  // namespace tools
