// The checks through the service: rm61qmgr on the virtual module, started
// here with scenes whose true values are known, and the suite's programs
// and engines measuring them as a user would.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/levmon/leq_file.h"
#include "apps/levmon/level_record.h"
#include "apps/ohmra/analyzer.h"
#include "apps/ohmra/impedance.h"
#include "apps/ohmra/ohmra_app.h"
#include "apps/rm61/rt60/rt60_offline.h"
#include "client/mertle.h"
#include "measure/wavfile.h"
#include "service/protocol.h"
#include "tools/rm61ctl/selftest/process.h"
#include "tools/rm61ctl/selftest/selftest.h"

namespace tools::selftest {

namespace {

constexpr int kRate = 64000;
// Sample RMS 1.0 at 0 dB gain through a 50 mV/Pa microphone and the 2.0 V
// full scale of the virtual module: 20 log10(2.0 / (20 uPa * 0.05)).
const double kMicrophoneDb = 20.0 * std::log10(2.0 / (20e-6 * 0.05));
// The status bits of a frame that followed a loss.
constexpr uint16_t kLossBits = 0x0100 | 0x0200;

std::string Format(const char* format, double a = 0, double b = 0, double c = 0, double d = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

CheckLine Failed(const std::string& check, const std::string& why, const std::string& tolerance) {
  return CheckLine{false, check, why, tolerance};
}

// The last line of a program's output that says something, for a failure.
std::string LastLine(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
  }
  return last.empty() ? "no output" : last;
}

double LevelDb(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return 10.0 * std::log10(sum / static_cast<double>(std::max<size_t>(x.size(), 1)));
}

// One run of rm61qmgr /t --sim=SCENE, with the environment every program of
// the check gets: the port, the virtual module's loopback socket, and
// scratch folders for settings so that the user's own stay untouched.
class Service {
 public:
  explicit Service(const Settings& settings) : settings_(settings) {
    const std::string& dir = settings.scratchDir;
    env_ = {{"RM61_SIM_SOCKET", dir + "/sim.sock"},
            {"XDG_DATA_HOME", dir + "/data"},
            {"XDG_CONFIG_HOME", dir + "/config"},
            {"RM61_USER_DIR", dir + "/user"},
            {"OHMRA_SETTINGS", dir + "/ohmra-settings.dat"},
            {"RM61_SOUND", "loopback"},
            {"QT_QPA_PLATFORM", "offscreen"}};
    for (const char* sub : {"/data", "/config", "/user"}) std::filesystem::create_directories(dir + sub);
  }

  // Starts the service on scene (text) and waits until the module streams.
  bool Start(const std::string& name, const std::string& scene, std::string& error) {
    const std::string qmgr = FindProgram("rm61qmgr");
    if (qmgr.empty()) {
      error = "rm61qmgr not found beside rm61ctl or on PATH";
      return false;
    }
    const std::string scenePath = settings_.scratchDir + "/" + name + ".scene";
    std::ofstream(scenePath) << scene;
    log_ = settings_.scratchDir + "/" + name + ".log";
    Environment env = env_;
    env.emplace_back("RM61_PORT", std::to_string(settings_.port));
    if (!child_.Start(qmgr, {"/t", "--sim=" + scenePath}, env, log_, log_)) {
      error = "rm61qmgr could not be started";
      return false;
    }
    port_ = settings_.port;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline && !child_.Ended()) {
      const std::string text = ReadText(log_);
      const size_t at = text.find("Listening on 127.0.0.1 port ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + 28);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (port_ == 0) {
      error = "rm61qmgr did not start: " + LastLine(ReadText(log_));
      Stop();
      return false;
    }
    env_.emplace_back("RM61_PORT", std::to_string(port_));
    client::MertleOptions options = client::OptionsFor(client::Program::RM61);
    options.port = port_;
    // A loaded machine may hold a reply back for longer than the half
    // second a window program waits; a loss still shows in the status bits.
    options.pollLimit = 50;
    mertle_ = std::make_unique<client::CMertle>(options);
    while (std::chrono::steady_clock::now() < deadline && !child_.Ended()) {
      if ((mertle_->IsConnected() || mertle_->Connect()) && mertle_->GetStatus() == 1) {
        upSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = (child_.Ended() ? "rm61qmgr ended: " : "the virtual module did not come up: ") +
            LastLine(ReadText(log_));
    Stop();
    return false;
  }

  void Stop() {
    mertle_.reset();
    child_.Stop();
    // The next run adds its own port.
    env_.erase(std::remove_if(env_.begin(), env_.end(), [](const auto& e) { return e.first == "RM61_PORT"; }),
               env_.end());
  }
  ~Service() { Stop(); }

  client::CMertle& Mertle() { return *mertle_; }
  int Port() const { return port_; }
  // From the start of rm61qmgr to the module streaming.
  double UpSeconds() const { return upSeconds_; }
  const Environment& Env() const { return env_; }

  // Reads seconds of both channels; false when the service failed. lost
  // is set when a frame followed a loss.
  bool Read(double seconds, std::vector<float>& ch1, std::vector<float>& ch2, bool& lost) {
    const int64_t frames = std::llround(seconds * kRate);
    ch1.assign(static_cast<size_t>(frames), 0.0f);
    ch2.assign(static_cast<size_t>(frames), 0.0f);
    lost = false;
    for (int64_t done = 0; done < frames;) {
      const int n = static_cast<int>(std::min<int64_t>(6400, frames - done));
      uint16_t status = 0;
      if (!mertle_->GetSamples(ch1.data() + done, ch2.data() + done, n, status)) return false;
      lost = lost || (status & kLossBits) != 0;
      done += n;
    }
    return true;
  }

  // Sets the routing and 0 dB on both channels, and lets what was queued
  // before pass.
  bool Prepare(int32_t input) {
    std::vector<float> a, b;
    bool lost = false;
    return mertle_->SetInput(input) && mertle_->SetGain(0, 0) && mertle_->SetChannels(1, 1) &&
           Read(0.3, a, b, lost);
  }

 private:
  const Settings& settings_;
  Child child_;
  Environment env_;
  std::string log_;
  int port_ = 0;
  double upSeconds_ = 0.0;
  std::unique_ptr<client::CMertle> mertle_;
};

// A noise burst of seconds, then silence, as a 64000 Hz 16-bit WAV file
// for rm61ctl play.
bool WriteNoiseBurst(const std::string& path, double noiseS, double silenceS) {
  std::mt19937 random(61);
  std::normal_distribution<float> normal(0.0f, 0.25f);
  std::vector<float> x(static_cast<size_t>((noiseS + silenceS) * kRate), 0.0f);
  for (size_t i = 0; i < static_cast<size_t>(noiseS * kRate); ++i) x[i] = std::clamp(normal(random), -0.99f, 0.99f);
  measure::WavWriter writer;
  return writer.Open(path, kRate, 1, measure::WavFormat::Pcm16) &&
         writer.WriteFrames(x.data(), static_cast<int64_t>(x.size())) && writer.Close();
}

// Plays file through the loopback with rm61ctl play while seconds of both
// channels are read.
bool PlayAndRead(Service& service, const Settings& settings, const std::string& file, double seconds,
                 std::vector<float>& ch1, std::vector<float>& ch2, bool& lost, std::string& error) {
  Child player;
  const std::string log = settings.scratchDir + "/play.log";
  if (!player.Start(SelfPath(), {"play", file}, service.Env(), log, log)) {
    error = "rm61ctl play could not be started";
    return false;
  }
  if (!service.Read(seconds, ch1, ch2, lost)) {
    error = "the service stopped sending samples";
    return false;
  }
  if (player.Wait(30.0) != 0) {
    error = "rm61ctl play failed: " + LastLine(ReadText(log));
    return false;
  }
  return true;
}

// A reading that carries lost frames is not what the input heard: it is
// taken again, at most kAttempts times in all, as an instrument's self-check
// repeats a disturbed measurement. read(lost, error) takes one reading.
constexpr int kAttempts = 3;
bool ReadUntilWhole(const std::function<bool(bool& lost, std::string& error)>& read, bool& lost, int& retaken,
                    std::string& error) {
  retaken = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    lost = false;
    if (!read(lost, error)) return false;
    if (!lost) return true;
    if (attempt < kAttempts) ++retaken;
  }
  return true;
}

// "; measured again after 1 reading with lost frames", or nothing.
std::string RetakenNote(int retaken) {
  if (retaken == 0) return {};
  char text[80];
  std::snprintf(text, sizeof text, "; measured again after %d reading%s with lost frames", retaken,
                retaken == 1 ? "" : "s");
  return text;
}

CheckLine CheckLeq(Service& service) {
  const char* check = "calibrated Leq of a 94.0 dB SPL calibrator (microphone 2), 2 s";
  const char* tolerance = "+-0.05 dB";
  std::vector<float> ch1, ch2;
  bool lost = false;
  int retaken = 0;
  std::string error;
  if (!service.Prepare(protocol::kInput0880) ||
      !ReadUntilWhole([&](bool& l, std::string&) { return service.Read(2.0, ch1, ch2, l); }, lost, retaken, error)) {
    return Failed(check, "the service stopped sending samples", tolerance);
  }
  const double leq = LevelDb(ch2) + kMicrophoneDb;
  CheckLine line{std::fabs(leq - 94.0) <= 0.05 && !lost, check,
                 Format("%.3f dB SPL (%+.3f dB)", leq, leq - 94.0) + RetakenNote(retaken), tolerance};
  if (lost) line.figure += "; frames were lost";
  return line;
}

CheckLine CheckDelay(Service& service, const Settings& settings) {
  // Loudspeaker 17 m from the microphone: 17 / 344.96 m/s after the
  // electrical path, in module frames.
  const double truth = 17.0 / 344.96 * kRate;
  const std::string check = "delay of a 17 m path, delay --measure";
  const std::string tolerance = "+-1 frame";
  const std::string delay = FindProgram("delay");
  if (delay.empty()) return Failed(check, "delay not found", tolerance);
  Child child;
  const std::string out = settings.scratchDir + "/delay.out";
  if (!child.Start(delay, {"--measure", "--onsets", "--wait", "20"}, service.Env(), out, out)) {
    return Failed(check, "delay could not be started", tolerance);
  }
  const int status = child.Wait(60.0);
  const std::string text = ReadText(out);
  const size_t at = text.find("difference ");
  if (status != 0 || at == std::string::npos) return Failed(check, "delay: " + LastLine(text), tolerance);
  const double frames = std::atof(text.c_str() + at + 11);
  return CheckLine{std::fabs(frames - truth) <= 1.0, check,
                   Format("%.0f frames, %.3f ms (truth %.2f frames, %.3f ms)", frames, frames * 1000.0 / kRate, truth,
                          truth * 1000.0 / kRate),
                   tolerance};
}

CheckLine CheckImpedance(Service& service, const Settings& settings) {
  const char* check = "impedance of 8 ohm behind 499 ohm, bands 20 Hz - 20 kHz, Ohmra's engine";
  const char* tolerance = "+-2 %";
  constexpr double kLoadOhm = 8.0;
  std::vector<float> ch1, ch2;
  bool lost = false;
  std::string error;
  const std::string file = settings.scratchDir + "/noise-2s.wav";
  int retaken = 0;
  if (!service.Prepare(protocol::kInput0990) || !WriteNoiseBurst(file, 2.5, 0.5) ||
      !ReadUntilWhole([&](bool& l, std::string& e) { return PlayAndRead(service, settings, file, 3.0, ch1, ch2, l, e); },
                      lost, retaken, error)) {
    return Failed(check, error.empty() ? "the service stopped sending samples" : error, tolerance);
  }
  // Only the steps that carry the played noise.
  apps::ohmra::ImpedanceAnalyzer analyzer;
  int steps = 0;
  const int n = apps::ohmra::kStepSamples;
  for (size_t i = 0; i + n <= ch1.size(); i += n) {
    double power = 0.0;
    for (int j = 0; j < n; ++j) power += static_cast<double>(ch1[i + j]) * ch1[i + j];
    if (power / n < 1e-4) continue;
    analyzer.Step(ch1.data() + i, ch2.data() + i, apps::ohmra::kDefaultLowSmoothing);
    ++steps;
  }
  if (steps < 100) return Failed(check, Format("the played noise arrived in only %g steps", steps), tolerance);
  apps::ohmra::BandValues residual{};
  apps::ohmra::BandValues z{};
  apps::ohmra::ComputeImpedance(analyzer, 499.0f, &residual, z);
  double worst = 0.0;
  int worstBand = 17;
  for (int k = 17; k <= 141; ++k) {
    const double error = std::fabs(z[k] - kLoadOhm) / kLoadOhm;
    if (error > worst || !std::isfinite(z[k])) {
      worst = std::isfinite(z[k]) ? error : 1e9;
      worstBand = k;
    }
  }
  CheckLine line{worst <= 0.02 && !lost, check,
                 Format("worst %.3f %% (%.4f ohm in band %g)", worst * 100.0, z[worstBand], worstBand) +
                     RetakenNote(retaken),
                 tolerance};
  if (lost) line.figure += "; frames were lost";
  return line;
}

CheckLine CheckRt60(Service& service, const Settings& settings) {
  const char* check = "RT60 (T20) of a 0.8 s room, noise switched off, octaves 500 Hz - 2 kHz";
  const char* tolerance = "+-10 %";
  constexpr double kTruthS = 0.8;
  std::vector<float> ch1, ch2;
  bool lost = false;
  std::string error;
  const std::string file = settings.scratchDir + "/noise-burst.wav";
  int retaken = 0;
  if (!service.Prepare(protocol::kInput0880) || !WriteNoiseBurst(file, 2.0, 2.0) ||
      !ReadUntilWhole([&](bool& l, std::string& e) { return PlayAndRead(service, settings, file, 4.5, ch1, ch2, l, e); },
                      lost, retaken, error)) {
    return Failed(check, error.empty() ? "the service stopped sending samples" : error, tolerance);
  }
  apps::rm61::Rt60OfflineResult result;
  if (!apps::rm61::AnalyzeRecordedDecay(ch1.data(), ch1.size(), apps::rm61::Rt60StartMode::Noise,
                                        apps::rm61::Rt60Resolution::Octave, -1, result, error)) {
    return Failed(check, "no decay: " + error, tolerance);
  }
  std::string figure;
  bool pass = !lost;
  for (const auto& b : result.bands) {
    if (b.band.frequencyHz < 400.0 || b.band.frequencyHz > 2500.0) continue;
    const double t = b.iso.t20S;
    pass = pass && std::fabs(t - kTruthS) <= 0.1 * kTruthS;
    if (!figure.empty()) figure += ", ";
    figure += std::string(b.band.label) + Format(" %.3f s", t);
  }
  if (figure.empty()) return Failed(check, "no octave band 500 Hz - 2 kHz in the result", tolerance);
  figure += RetakenNote(retaken);
  if (lost) figure += "; frames were lost";
  return CheckLine{pass, check, figure + Format(" (truth %.3f s)", kTruthS), tolerance};
}

// Levmon, Spekta and rm61ctl record on one stream, each calibrated as a
// user calibrates it, reading one steady tone.
CheckLine CheckThreePrograms(const Settings& settings) {
  const char* check = "levmon, spekta and rm61ctl record at once on one stream, 1 kHz at 84.0 dB SPL";
  const char* tolerance = "within 0.1 dB of each other and of 84.0";
  const std::string levmon = FindProgram("levmon");
  const std::string spekta = FindProgram("spekta");
  if (levmon.empty() || spekta.empty()) {
    return Failed(check, std::string(levmon.empty() ? "levmon" : "spekta") + " not found", tolerance);
  }
  const std::string& dir = settings.scratchDir;
  const std::string pages = "pages " + dir + "/pages.dat\n";
  std::string error;
  {
    // A 94 dB calibrator: Levmon's constant (its input 4, 0x0984) and
    // Spekta's (its input 0, 0x0980) go to page 101, each at its own place.
    Service service(settings);
    if (!service.Start("calibrate", "firmware running\n" + pages + "mic both: calibrator 94 dB\n", error)) {
      return Failed(check, error, tolerance);
    }
    Child child;
    const std::string out = dir + "/calibrate.out";
    if (!child.Start(levmon, {"--headless", "--input", "4", "--calibrate", "94"}, service.Env(), out, out) ||
        child.Wait(60.0) != 0) {
      return Failed(check, "levmon --calibrate: " + LastLine(ReadText(out)), tolerance);
    }
    if (!child.Start(spekta, {"--headless", "--input", "0", "--target", "100", "--calibrate", "94"}, service.Env(),
                     out, out) ||
        child.Wait(60.0) != 0) {
      return Failed(check, "spekta --calibrate: " + LastLine(ReadText(out)), tolerance);
    }
  }
  const std::string job = dir + "/levels.leq", wav = dir + "/levels.wav";
  const std::string levOut = dir + "/levmon.out", spkOut = dir + "/spekta.out", recOut = dir + "/record.out";
  // The recorder refuses a stream with lost frames (the meters only mark
  // it): such a run is made again, at most kAttempts times in all.
  int retaken = 0;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::remove(job);
    Service service(settings);
    if (!service.Start("measure", "firmware running\n" + pages + "mic both: sine 1000 Hz 84 dB\n", error)) {
      return Failed(check, error, tolerance);
    }
    // All three on the same range: Levmon's 20 - 110 dB and Spekta's target
    // of 100 dB both set 0 dB gain.
    Child lev, spk, rec;
    const bool started =
        lev.Start(levmon, {"--headless", "--input", "4", "--seconds", "11", "--job", job}, service.Env(), levOut,
                  levOut) &&
        spk.Start(spekta, {"--headless", "--input", "0", "--target", "100", "--run-time", "10"}, service.Env(),
                  spkOut, spkOut) &&
        rec.Start(SelfPath(),
                  {"--port", std::to_string(service.Port()), "record", wav, "--seconds", "10", "--channels", "1"},
                  service.Env(), recOut, recOut);
    if (!started) return Failed(check, "the programs could not be started", tolerance);
    const int recStatus = rec.Wait(90.0);
    const int spkStatus = spk.Wait(90.0);
    const int levStatus = lev.Wait(90.0);
    if (recStatus != 0 && ReadText(recOut).find("frames were lost") != std::string::npos && attempt < kAttempts) {
      ++retaken;
      continue;
    }
    if (recStatus != 0) return Failed(check, "rm61ctl record: " + LastLine(ReadText(recOut)), tolerance);
    if (spkStatus != 0) return Failed(check, "spekta: " + LastLine(ReadText(spkOut)), tolerance);
    if (levStatus != 0) return Failed(check, "levmon: " + LastLine(ReadText(levOut)), tolerance);
    break;
  }

  // Levmon: LAeq of the job file's last record, which covers the test.
  const std::string leq = ReadText(job);
  const apps::levmon::LeqParse parse =
      apps::levmon::ParseLeq(reinterpret_cast<const uint8_t*>(leq.data()), leq.size());
  double levmonDb = NAN;
  for (const auto& item : parse.items) {
    if (item.kind == apps::levmon::LeqItem::Kind::Record) {
      levmonDb = item.record.Level(apps::levmon::kWeightA, apps::levmon::kLevelLeq);
    }
  }
  // Spekta: "Test 1 of 1 (84.0 dBAS at its end)".
  const std::string spkText = ReadText(spkOut);
  const size_t open = spkText.find(" of 1 (");
  const double spektaDb = open == std::string::npos ? NAN : std::atof(spkText.c_str() + open + 7);
  // The recording: its RMS through the microphone's stated sensitivity.
  measure::WavInfo info;
  std::vector<float> frames;
  double recordDb = NAN;
  if (measure::ReadWholeWav(wav, info, frames, error) && info.channels == 1) recordDb = LevelDb(frames) + kMicrophoneDb;
  if (!std::isfinite(levmonDb) || !std::isfinite(spektaDb) || !std::isfinite(recordDb)) {
    return Failed(check,
                  Format("a reading is missing: levmon %.2f, spekta %.1f, rm61ctl record %.2f dB", levmonDb, spektaDb,
                         recordDb),
                  tolerance);
  }
  const double low = std::min({levmonDb, spektaDb, recordDb});
  const double high = std::max({levmonDb, spektaDb, recordDb});
  const bool pass = high - low <= 0.1 + 1e-9 && std::fabs(low - 84.0) <= 0.1 + 1e-9 &&
                    std::fabs(high - 84.0) <= 0.1 + 1e-9;
  return CheckLine{pass, check,
                   Format("levmon LAeq %.2f, spekta %.1f dBAS, record %.2f dB: spread %.2f dB", levmonDb, spektaDb,
                          recordDb, high - low) +
                       RetakenNote(retaken),
                   tolerance};
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const std::filesystem::path self = SelfPath();
  std::vector<std::filesystem::path> places;
  if (!self.empty()) {
    const auto dir = self.parent_path();
    places.push_back(dir / name);
    // The build tree: rm61ctl in tools/rm61ctl, the service in service/,
    // each program in apps/<name>/.
    places.push_back(dir / ".." / ".." / "service" / name);
    places.push_back(dir / ".." / ".." / "apps" / name / name);
  }
  if (const char* path = std::getenv("PATH")) {
    std::istringstream in(path);
    for (std::string dir; std::getline(in, dir, ':');) {
      if (!dir.empty()) places.push_back(std::filesystem::path(dir) / name);
    }
  }
  for (const auto& place : places) {
    if (::access(place.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(place)) {
      return std::filesystem::weakly_canonical(place).string();
    }
  }
  return {};
}

std::vector<CheckLine> CheckThroughService(const Settings& settings) {
  std::vector<CheckLine> lines;
  {
    Service service(settings);
    std::string error;
    // A bare module: the service loads the installed firmware into it
    // (Hexpath of its configuration), as it does a real one when plugged in.
    const std::string scene =
        "firmware bare\n"
        "reenumeration 300 ms\n"
        "input 0x0880 channel 1: loopback speaker 94 dB at 2 m room 0.8 s\n"
        "input 0x0880 channel 2: calibrator 94 dB\n"
        "input 0x0980 channel 1: loopback speaker 94 dB at 17 m\n"
        "input 0x0980 channel 2: loopback electrical 0.1 V\n"
        "input 0x0990 channel 1: loopback electrical 1 V\n"
        "input 0x0990 channel 2: loopback load 8 ohm ref 499 ohm 1 V\n";
    const char* check = "rm61qmgr loads the installed firmware into a bare virtual module";
    const char* tolerance = "streaming within 30 s";
    if (!service.Start("paths", scene, error)) {
      lines.push_back(Failed(check, error, tolerance));
    } else {
      lines.push_back(CheckLine{true, check, Format("streaming after %.1f s", service.UpSeconds()), tolerance});
      lines.push_back(CheckLeq(service));
      lines.push_back(CheckDelay(service, settings));
      lines.push_back(CheckImpedance(service, settings));
      lines.push_back(CheckRt60(service, settings));
    }
  }
  lines.push_back(CheckThreePrograms(settings));
  return lines;
}

}  // namespace tools::selftest
