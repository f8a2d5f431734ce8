// --plot FILE.png of rm61ctl's analysers and of rm61ctl leq, run as a user
// would: each command draws a PNG of the expected size with its data in it,
// prints exactly what it prints without --plot, and fails clearly (result
// still printed, nothing left behind) when the picture cannot be written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apps/levmon/leq_file.h"
#include "measure/wavfile.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWav(const fs::path& path, int channels, const std::vector<float>& frames) {
  measure::WavWriter writer;
  ASSERT_TRUE(writer.Open(path.string(), 64000, channels, measure::WavFormat::Float32)) << writer.Error();
  ASSERT_TRUE(writer.WriteFrames(frames.data(), static_cast<int64_t>(frames.size()) / channels));
  ASSERT_TRUE(writer.Close());
}

// Small inputs for every command, made once for the whole suite.
class PlotTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string templ = (fs::temp_directory_path() / "rm61ctl-plot-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0, 1);
    constexpr int kRate = 64000;

    // 3 s: a 1 kHz tone and a 125 Hz tone over faint noise, louder in the
    // middle second.
    std::vector<float> mono(3 * kRate);
    for (size_t i = 0; i < mono.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double gain = (t >= 1.0 && t < 2.0) ? 1.0 : 0.3;
      mono[i] = static_cast<float>(gain * (0.3 * std::sin(2 * M_PI * 1000 * t) + 0.1 * std::sin(2 * M_PI * 125 * t)) +
                                   0.003 * gauss(random));
    }
    WriteWav(dir_ / "tone.wav", 1, mono);

    // The delay finder's recording: a 64-frame pulse on channel 2 at 0.1 s,
    // the same 320 frames (5 ms) later and quieter on channel 1.
    std::vector<float> pulse(2 * kRate, 0.0f);
    for (int i = 0; i < 64; ++i) {
      pulse[2 * (6400 + i) + 1] = 0.8f;
      pulse[2 * (6720 + i)] = 0.3f;
    }
    for (float& v : pulse) v += static_cast<float>(1e-4 * gauss(random));
    WriteWav(dir_ / "pulse.wav", 2, pulse);

    // An 8 ohm resistor behind 10 ohm: channel 2 is 8/18 of channel 1.
    std::vector<float> load(2 * 3 * kRate);
    for (size_t i = 0; i < load.size() / 2; ++i) {
      const double v = 0.2 * gauss(random);
      load[2 * i] = static_cast<float>(v);
      load[2 * i + 1] = static_cast<float>(v * 8.0 / 18.0);
    }
    WriteWav(dir_ / "load.wav", 2, load);

    // A loudspeaker-like load behind 10 ohm: Re 6 ohm and a resonance of
    // 30 ohm at 60 Hz with Qms 4, through a bilinear biquad of the divider.
    {
      const double w0 = 2 * M_PI * 60.0, re = 6.0, res = 30.0, q = 4.0, r = 10.0;
      const double a1 = 1 / (q * w0), a2 = 1 / (w0 * w0);
      const double num[3] = {re, (re + res) * a1, re * a2};
      const double den[3] = {r + re, (r + re + res) * a1, (r + re) * a2};
      const double k = w0 / std::tan(w0 / (2.0 * kRate));
      auto bilinear = [k](const double* c, double* z) {
        z[0] = c[0] + c[1] * k + c[2] * k * k;
        z[1] = 2 * c[0] - 2 * c[2] * k * k;
        z[2] = c[0] - c[1] * k + c[2] * k * k;
      };
      double b[3], a[3];
      bilinear(num, b);
      bilinear(den, a);
      std::vector<float> speaker(2 * 3 * kRate);
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t i = 0; i < speaker.size() / 2; ++i) {
        const double x = 0.2 * gauss(random);
        const double y = (b[0] * x + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2) / a[0];
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        speaker[2 * i] = static_cast<float>(x);
        speaker[2 * i + 1] = static_cast<float>(y);
      }
      WriteWav(dir_ / "speaker.wav", 2, speaker);
    }

    // Noise decaying by 60 dB in 0.5 s after 0.2 s of quiet, over a
    // background 70 dB down.
    std::vector<float> decay(3 * kRate);
    for (size_t i = 0; i < decay.size(); ++i) {
      const double t = (static_cast<double>(i) - 0.2 * kRate) / kRate;
      const double d = t < 0 ? 0.0 : 0.1 * std::pow(10.0, -3.0 * t / 0.5) * gauss(random);
      decay[i] = static_cast<float>(d + 3e-5 * gauss(random));
    }
    WriteWav(dir_ / "decay.wav", 1, decay);

    const RunResult stipa = Run("generate stipa " + (dir_ / "stipa.wav").string() + " --seconds 4 --snr 10");
    ASSERT_EQ(stipa.status, 0) << stipa.err;

    // A job file of two tests, 30 s and 20 s of 100 ms records, and a marker.
    apps::levmon::LeqStream stream;
    ASSERT_TRUE(stream.Open((dir_ / "job.leq").string())) << stream.Error();
    for (int test = 1; test <= 2; ++test) {
      ASSERT_TRUE(stream.AppendRunHeader(45000.5 + test * 0.01, "Job", "Hall", test));
      for (int r = 0; r < (test == 1 ? 300 : 200); ++r) {
        if (test == 2 && r == 50) {
          ASSERT_TRUE(stream.AppendMarker(3));
        }
        apps::levmon::LevelRecord record;
        for (float& w : record.words) w = static_cast<float>(60.0 + test);
        record.words[0] = 0.0f;
        record.Level(apps::levmon::kWeightA, apps::levmon::kLevelFast) =
            static_cast<float>(60.0 + 10.0 * std::sin(r / 20.0) + test);
        ASSERT_TRUE(stream.AppendRecord(record));
      }
    }
    ASSERT_TRUE(stream.AppendEnd());
    ASSERT_TRUE(stream.Close());
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static RunResult Run(const std::string& args) {
    const fs::path outPath = dir_ / "out.txt", errPath = dir_ / "err.txt";
    const std::string command =
        std::string(RM61CTL_PATH) + " " + args + " >" + outPath.string() + " 2>" + errPath.string();
    RunResult r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadAll(outPath);
    r.err = ReadAll(errPath);
    return r;
  }

  static fs::path dir_;
};

fs::path PlotTest::dir_;

struct PlotCase {
  const char* name;
  std::string args;  // the file is relative to the suite's folder
};

// Every command that draws, in each of the figures it makes.
const std::vector<PlotCase> kCases = {
    {"rta", "analyze rta @tone.wav --resolution 1/3"},
    {"rta_rating", "analyze rta @tone.wav --rating nc --offset 90"},
    {"slm", "analyze slm @tone.wav --offset 94"},
    {"sti", "analyze sti @stipa.wav --seconds 4"},
    {"delay", "analyze delay @pulse.wav"},
    {"delay_xcorr", "analyze delay @pulse.wav --method xcorr"},
    {"impedance", "analyze impedance @load.wav --reference 10"},
    {"impedance_complex", "analyze impedance @load.wav --reference 10 --complex"},
    {"impedance_thiele_small", "analyze impedance @speaker.wav --reference 10 --thiele-small"},
    {"rt60", "analyze rt60 @decay.wav"},
    {"leq", "leq @job.leq"},
};

std::string WithFiles(std::string args, const fs::path& dir) {
  for (size_t at; (at = args.find('@')) != std::string::npos;) args.replace(at, 1, dir.string() + "/");
  return args;
}

TEST_F(PlotTest, EachCommandDrawsWhatItPrintsAndPrintsTheSame) {
  const fs::path shots = RM61_SCREENSHOT_DIR;
  fs::create_directories(shots);
  for (const PlotCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string args = WithFiles(c.args, dir_);
    const RunResult plain = Run(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_FALSE(plain.out.empty());

    const fs::path png = shots / (std::string("plot_") + c.name + ".png");
    fs::remove(png);
    const RunResult drawn = Run(args + " --plot " + png.string());
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.out, plain.out);
    EXPECT_EQ(drawn.err, plain.err);

    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG")) << png;
    EXPECT_EQ(image.width(), 1200);
    EXPECT_EQ(image.height(), 700);
    // The data is drawn in the suite's red; a blank or axes-only picture
    // has (almost) none of it.
    long red = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (p.red() > 200 && p.green() < 60 && p.blue() < 60) ++red;
      }
    }
    EXPECT_GT(red, 300) << "too little of the data colour in " << png;
  }
}

TEST_F(PlotTest, UnwritablePlotFailsClearlyWithTheResultPrinted) {
  const std::string args = WithFiles("analyze rta @tone.wav --resolution 1/1", dir_);
  const RunResult plain = Run(args);
  ASSERT_EQ(plain.status, 0);
  fs::create_directories(dir_ / "folder");
  struct Target {
    std::string path;
    const char* reason;
  };
  const std::vector<Target> targets = {
      {(dir_ / "missing" / "rta.png").string(), "No such file or directory"},
      {(dir_ / "folder").string(), "Is a directory"},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.path);
    const RunResult r = Run(args + " --plot " + t.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_NE(r.err.find("rm61ctl analyze rta: cannot write " + t.path + ": " + t.reason), std::string::npos)
        << r.err;
  }
  // A recording named by mistake is not replaced by the picture.
  const std::string wav = (dir_ / "tone.wav").string();
  const std::string before = ReadAll(wav);
  const RunResult slip = Run(args + " --plot " + wav);
  EXPECT_EQ(slip.status, 1);
  EXPECT_EQ(slip.out, plain.out);
  EXPECT_NE(slip.err.find("cannot write " + wav + ": the file is there and is no PNG picture"), std::string::npos)
      << slip.err;
  EXPECT_EQ(ReadAll(wav), before);
  // The temporary file the picture was to be renamed from is gone.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // leq keeps its own exit status rules: the listing is complete, the plot failed.
  const RunResult leq = Run(WithFiles("leq @job.leq --plot @missing/leq.png", dir_));
  EXPECT_EQ(leq.status, 1);
  EXPECT_EQ(leq.out, Run(WithFiles("leq @job.leq", dir_)).out);
  EXPECT_NE(leq.err.find("rm61ctl leq: cannot write"), std::string::npos) << leq.err;
}

}  // namespace
