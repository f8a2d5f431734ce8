// Tests of "rm61ctl analyze ir" against rooms of the virtual module's room
// model whose reverberation is stated, and against the suite's other
// methods in the same rooms: the interrupted-noise decay of "analyze rt60"
// and the STIPA detector of "analyze sti". Bad files and command lines are
// refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measure/bands.h"
#include "measure/irfile.h"
#include "measure/roomir.h"
#include "measure/sti_indirect.h"
#include "measure/stipa.h"
#include "measure/wavfile.h"
#include "sim/paths.h"
#include "sim/source.h"

namespace {

constexpr double kRate = 64000.0;

struct RunResult {
  int status = -1;
  std::string out, err;
};

using Row = std::map<std::string, std::string>;

// CSV rows (up to the first line that is not CSV) keyed by the header.
std::vector<Row> Csv(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    if (line.rfind("STI:", 0) == 0 || line.rfind("Direct", 0) == 0) break;
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream cellIn(line);
    while (std::getline(cellIn, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    if (header.empty()) {
      header = cells;
      continue;
    }
    Row row;
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

double Number(const Row& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end() || it->second.empty()) return NAN;
  return std::stod(it->second);
}

double StiLine(const std::string& out, const char* prefix) {
  const size_t at = out.find(prefix);
  return at == std::string::npos ? NAN : std::stod(out.substr(at + std::strlen(prefix)));
}

class AnalyzeIrTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-ir-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<float>& x, int rateHz = 64000) {
    const std::string path = (dir_ / name).string();
    measure::WavWriter writer;
    EXPECT_TRUE(writer.Open(path, rateHz, 1, measure::WavFormat::Float32)) << writer.Error();
    EXPECT_TRUE(writer.WriteFrames(x.data(), static_cast<int64_t>(x.size())));
    EXPECT_TRUE(writer.Close());
    return path;
  }

  RunResult Run(const std::string& command, const std::string& args) {
    const auto outPath = dir_ / "out.txt";
    const auto errPath = dir_ / "err.txt";
    const std::string line = std::string(RM61CTL_PATH) + " " + command + " " + args + " >" + outPath.string() +
                             " 2>" + errPath.string();
    RunResult r;
    const int raw = std::system(line.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(outPath), err(errPath);
    std::stringstream o, e;
    o << out.rdbuf();
    e << err.rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
  }

  std::filesystem::path dir_;
};

// A room of the virtual module: a direct click, then its diffuse tail of the
// stated times per octave (the direct sound dB above the whole tail's
// energy), 0.1 s after the start, over white background noise.
std::vector<double> Room(const std::array<double, sim::kRoomBands>& times, double directDb, double noiseDb,
                         uint64_t seed, double seconds) {
  const std::vector<float> tail = sim::MakeRoomTail(times, 1.0, seed);
  std::vector<double> ir(static_cast<size_t>(seconds * kRate), 0.0);
  const size_t start = static_cast<size_t>(0.1 * kRate);
  ir[start] = std::pow(10.0, directDb / 20.0);
  for (size_t i = 0; i < tail.size() && start + i < ir.size(); ++i) ir[start + i] += tail[i];
  std::mt19937_64 random(seed + 1);
  std::normal_distribution<double> gauss(0.0, std::pow(10.0, noiseDb / 20.0));
  for (double& v : ir) v += gauss(random);
  return ir;
}

std::vector<float> Scaled(const std::vector<double>& x, double gain) {
  std::vector<float> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(gain * x[i]);
  return out;
}

double BandEnergy(const std::vector<double>& x, const measure::Band& band) {
  measure::BandFilterBank bank(x.data(), x.size(), kRate);
  std::vector<double> y;
  bank.Filter(band, y);
  double sum = 0;
  for (double v : y) sum += v * v;
  return sum;
}

// x convolved with ir, by the virtual module's own convolver.
std::vector<double> Convolve(const std::vector<double>& x, const std::vector<double>& ir) {
  std::vector<float> taps(ir.begin(), ir.end());
  sim::Convolver convolver(taps, 4096);
  std::vector<double> out(x.size(), 0.0);
  std::vector<float> in(4096), block(4096);
  for (size_t at = 0; at < x.size(); at += 4096) {
    for (size_t i = 0; i < 4096; ++i) in[i] = at + i < x.size() ? static_cast<float>(x[at + i]) : 0.0f;
    convolver.ProcessBlock(in.data(), block.data());
    for (size_t i = 0; i < 4096 && at + i < x.size(); ++i) out[at + i] = block[i];
  }
  return out;
}

TEST_F(AnalyzeIrTest, RoomsOfStatedReverberationTimeWithinTwoPerCentOr20Ms) {
  // One room's response scatters by itself about its stated time (the
  // 250 Hz octave of one tail by up to 4 %); the mean over four tails of
  // each room is held to the stated time.
  constexpr int kTails = 4;
  for (double t : {0.5, 1.0, 2.0}) {
    std::array<double, sim::kRoomBands> times;
    times.fill(t);
    std::map<double, double> t20, t30;
    for (int seed = 0; seed < kTails; ++seed) {
      const std::vector<double> ir = Room(times, -3.0, -110.0, 11 + static_cast<uint64_t>(seed), 1.5 * t + 1.0);
      const RunResult r = Run("analyze ir", Write("room.wav", Scaled(ir, 0.5)));
      ASSERT_EQ(r.status, 0) << r.err;
      const auto rows = Csv(r.out);
      ASSERT_EQ(rows.size(), 8u) << r.out;  // 63 Hz .. 8 kHz
      for (const Row& row : rows) {
        t20[Number(row, "band_hz")] += Number(row, "t20_s") / kTails;
        t30[Number(row, "band_hz")] += Number(row, "t30_s") / kTails;
      }
    }
    for (double band : {250.0, 500.0, 1000.0, 2000.0, 4000.0}) {
      const double tolerance = std::max(0.02 * t, 0.020);
      EXPECT_NEAR(t20[band], t, tolerance) << t << " s room, " << band << " Hz";
      EXPECT_NEAR(t30[band], t, tolerance) << t << " s room, " << band << " Hz";
    }
  }
}

TEST_F(AnalyzeIrTest, AgreesWithTheInterruptedNoiseMethodInTheSameRoom) {
  // Three decays of pink noise switched off in a 1.0 s room, against the
  // room's impulse response; the noise method's stated accuracy is 5 % or 20 ms.
  std::array<double, sim::kRoomBands> times;
  times.fill(1.0);
  const std::vector<double> ir = Room(times, -3.0, -300.0, 21, 1.6);
  const RunResult fromIr = Run("analyze ir", Write("room.wav", Scaled(ir, 0.5)));
  ASSERT_EQ(fromIr.status, 0) << fromIr.err;
  std::map<double, double> noiseT30;
  const int decays = 3;
  for (int d = 0; d < decays; ++d) {
    sim::PinkNoiseSource pink(0.05, 100 + static_cast<uint64_t>(d));
    std::vector<double> x(static_cast<size_t>(5.0 * kRate), 0.0);
    pink.Render(0, x.data(), static_cast<size_t>(2.5 * kRate));
    std::vector<double> y = Convolve(x, ir);
    std::mt19937_64 random(static_cast<uint64_t>(d));
    std::normal_distribution<double> gauss(0.0, 1e-6);
    for (double& v : y) v += gauss(random);
    const RunResult r = Run("analyze rt60", Write("noise.wav", Scaled(y, 1.0)) + " --start noise");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Row& row : Csv(r.out)) noiseT30[Number(row, "frequency_hz")] += Number(row, "iso30_s") / decays;
  }
  for (const Row& row : Csv(fromIr.out)) {
    const double band = Number(row, "band_hz");
    if (band < 250 || band > 4000) continue;
    const double noise = noiseT30[band];
    EXPECT_NEAR(Number(row, "t30_s"), noise, std::max(0.05 * noise, 0.020)) << band << " Hz";
  }
}

TEST_F(AnalyzeIrTest, StiFromTheResponseAgreesWithTheStipaDetectorAndTheFormula) {
  std::array<double, sim::kRoomBands> times;
  times.fill(0.8);
  // The direct sound 3 dB under the whole tail.
  const double directDb = -3.0;
  const std::vector<double> ir = Room(times, directDb, -300.0, 31, 1.2);
  std::vector<double> direct(ir.size(), 0.0), tail(ir.size(), 0.0);
  direct[static_cast<size_t>(0.1 * kRate)] = std::pow(10.0, directDb / 20.0);
  for (size_t i = 0; i < ir.size(); ++i) tail[i] = ir[i] - direct[i];
  const std::string irPath = Write("room.wav", Scaled(ir, 0.5));
  for (double snrDb : {std::numeric_limits<double>::infinity(), 6.0}) {
    SCOPED_TRACE(snrDb);
    measure::StipaOptions options;
    options.levelDb = -30.0;
    options.snrDb = snrDb;
    options.lineCarriers = true;
    measure::StipaGenerator stipa(options);
    std::vector<float> signal(static_cast<size_t>(22.0 * kRate));
    stipa.Generate(signal.data(), static_cast<int64_t>(signal.size()));
    std::vector<double> x(signal.begin(), signal.end());
    const std::vector<double> y = Convolve(x, ir);
    // The detector reads 20 s of the room's steady state (after 2 s).
    std::vector<float> steady(y.begin() + static_cast<ptrdiff_t>(2.0 * kRate), y.end());
    const RunResult detector = Run("analyze sti", Write("stipa.wav", Scaled(std::vector<double>(steady.begin(), steady.end()), 1.0)) + " --seconds 20");
    ASSERT_EQ(detector.status, 0) << detector.err;
    const double stipaSti = StiLine(detector.out, "STI-PA   ");
    std::string args = irPath;
    if (std::isfinite(snrDb)) {
      // The same ratio of signal to noise in every band, at a level where
      // masking and the reception threshold hardly count.
      args += " --speech-level 60 --noise ";
      double speech[measure::kStiOctaves];
      measure::SpeechSpectrum(60.0, speech);
      for (int k = 0; k < measure::kStiOctaves; ++k) args += (k ? "," : "") + std::to_string(speech[k] - snrDb);
    }
    const RunResult fromIr = Run("analyze ir", args);
    ASSERT_EQ(fromIr.status, 0) << fromIr.err;
    const double irSti = StiLine(fromIr.out, "STI: ");
    // The formula, per octave: the direct sound's and the tail's energy in
    // the band (the tail holds about equal energy per octave, the click
    // equal energy per hertz) give m = |D + R / (1 + j w tau)| / (D + R).
    const double tau = 0.8 / (6.0 * std::log(10.0));
    double mti[measure::kStiOctaves], stipaMti[measure::kStiOctaves];
    const auto octaves = measure::BandsBetween(measure::BandResolution::Octave, 125.0, 8000.0);
    for (int k = 0; k < measure::kStiOctaves; ++k) {
      const double d = BandEnergy(direct, octaves[static_cast<size_t>(k)]);
      const double rev = BandEnergy(tail, octaves[static_cast<size_t>(k)]);
      double sum = 0;
      for (int f = 0; f < measure::kStiModulations; ++f) {
        const double w = 2 * std::numbers::pi * measure::StiModulationFrequencyHz(f);
        double m = std::abs(d + rev / std::complex<double>(1.0, w * tau)) / (d + rev);
        if (std::isfinite(snrDb)) m *= measure::NoiseModulationTransfer(snrDb);
        sum += measure::StiTransmissionIndex(m);
      }
      mti[k] = sum / measure::kStiModulations;
      // The same at the STIPA signal's two frequencies of the band.
      stipaMti[k] = 0.0;
      for (int j = 0; j < 2; ++j) {
        const double w = 2 * std::numbers::pi * measure::StipaModulationHz(k, j);
        double m = std::abs(d + rev / std::complex<double>(1.0, w * tau)) / (d + rev);
        if (std::isfinite(snrDb)) m *= measure::NoiseModulationTransfer(snrDb);
        stipaMti[k] += measure::StiTransmissionIndex(m) / 2.0;
      }
    }
    // Measured: the response's STI within 0.007 of the formula; the
    // detector 0.020 (quiet) and 0.026 (6 dB) above the formula at its own
    // two frequencies per band, which lies 0.007 - 0.009 above the full
    // STI's; the two methods 0.03 - 0.04 apart.
    EXPECT_NEAR(irSti, measure::StiFromMti(mti, false), 0.015);
    EXPECT_NEAR(stipaSti, measure::StiFromMti(stipaMti, false), 0.03);
    EXPECT_NEAR(irSti, stipaSti, 0.045) << detector.out << fromIr.out;
  }
}

TEST_F(AnalyzeIrTest, ResponsesAtOtherRatesGiveTheSameFigures) {
  std::array<double, sim::kRoomBands> times;
  times.fill(0.7);
  const std::vector<double> ir = Room(times, 0.0, -70.0, 41, 1.6);
  const RunResult native = Run("analyze ir", Write("room.wav", Scaled(ir, 0.5)));
  ASSERT_EQ(native.status, 0) << native.err;
  // The same response at 48 kHz, by band-limited interpolation.
  std::vector<float> y(ir.size() * 3 / 4);
  for (size_t n = 0; n < y.size(); ++n) {
    const double t = static_cast<double>(n) * 4.0 / 3.0;
    const long c = static_cast<long>(t);
    double s = 0;
    for (long k = c - 48; k <= c + 48; ++k) {
      if (k < 0 || k >= static_cast<long>(ir.size())) continue;
      const double x = t - static_cast<double>(k);
      // Low-pass at 22 kHz (of the 24 kHz Nyquist) with a Hann window.
      const double fc = 22000.0 / kRate;
      const double sinc = x == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
      const double win = 0.5 * (1 + std::cos(std::numbers::pi * x / 49.0));
      s += ir[static_cast<size_t>(k)] * sinc * win;
    }
    y[n] = static_cast<float>(0.5 * s);
  }
  const RunResult resampled = Run("analyze ir", Write("room48.wav", y, 48000));
  ASSERT_EQ(resampled.status, 0) << resampled.err;
  EXPECT_NE(resampled.err.find("resampled to 64000 Hz"), std::string::npos);
  const auto a = Csv(native.out), b = Csv(resampled.out);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    for (const char* key : {"t20_s", "t30_s", "edt_s"}) {
      EXPECT_EQ(std::isnan(Number(a[i], key)), std::isnan(Number(b[i], key))) << key << " " << a[i].at("band_hz");
      if (std::isnan(Number(a[i], key))) continue;
      EXPECT_NEAR(Number(a[i], key), Number(b[i], key), 0.01 * Number(a[i], key)) << key << " " << a[i].at("band_hz");
    }
  }
  EXPECT_NEAR(StiLine(native.out, "STI: "), StiLine(resampled.out, "STI: "), 0.01);
}

TEST_F(AnalyzeIrTest, DirectSoundFromTheTimeZeroAndPolarity) {
  // A band-limited click 640.0742 frames after a stated time zero at frame 64.
  for (double sign : {1.0, -1.0}) {
    std::vector<float> ir(32000, 0.0f);
    const double at = 64.0 + 640.0742;
    for (size_t i = 0; i < ir.size(); ++i) {
      const double x = static_cast<double>(i) - at;
      const double fc = 20000.0 / kRate;
      const double sinc = x == 0 ? 1.0 : std::sin(2 * std::numbers::pi * fc * x) / (2 * std::numbers::pi * fc * x);
      const double win = std::fabs(x) < 128 ? 0.5 * (1 + std::cos(std::numbers::pi * x / 128)) : 0.0;
      ir[i] = static_cast<float>(sign * 0.5 * sinc * win);
    }
    // A little decay after it, so that it is an impulse response.
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0, 1);
    for (size_t i = 800; i < ir.size(); ++i) ir[i] += static_cast<float>(0.01 * std::exp(-(i - 800.0) / 2000.0) * gauss(random));
    std::string error;
    const std::string path = (dir_ / "ir.wav").string();
    ASSERT_TRUE(measure::WriteIrWav(path, 64000, {ir}, {{"time_zero_frame", "64"}, {"reference", "loopback"}}, error))
        << error;
    const RunResult r = Run("analyze ir", path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(sign > 0 ? "Direct sound: 10.0012 ms after the electrical reference (3.450 m"
                                   : "Direct sound: 10.0012 ms after the electrical reference (3.450 m"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(sign > 0 ? "positive polarity" : "inverted polarity"), std::string::npos) << r.out;
  }
}

TEST_F(AnalyzeIrTest, FilesThatAreNoImpulseResponseAndBadCommandLinesAreRefused) {
  std::mt19937 random(5);
  std::normal_distribution<float> gauss(0, 0.1f);
  std::vector<float> noise(64000), silence(64000, 0.0f), sweep(128000);
  for (float& v : noise) v = gauss(random);
  for (size_t i = 0; i < sweep.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    sweep[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 20.0 * 0.29 * (std::exp(t / 0.29) - 1.0)));
  }
  struct Case {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {Write("silence.wav", silence), 1, "holds silence"},
      {Write("noise.wav", noise), 1, "does not look like an impulse response"},
      {Write("sweep.wav", sweep), 1, "does not look like an impulse response"},
      {Write("short.wav", std::vector<float>(100, 0.5f)), 1, "needs 0.1 s or more"},
      {(dir_ / "missing.wav").string(), 1, "missing.wav"},
      {"", 2, "a WAV file is needed"},
      {"x.wav --resolution 1/6", 2, "--resolution is 1/1 or 1/3"},
      {"x.wav --noise 40,40,40", 2, "--noise"},
      {"x.wav --noise 40,40,40,40,40,40,40", 2, "--noise needs --speech-level"},
      {"x.wav --smoothing 1/5", 2, "--smoothing"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run("analyze ir", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
}

}  // namespace
