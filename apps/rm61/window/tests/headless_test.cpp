// rm61 --headless as a child process: its exit status without a queue
// manager and on bad options, and its accuracy end to end on the virtual
// module: calibrated against the 94 dB calibrator, the octave scene's tones
// read 70 dB in their 1/1 and 1/3 bands, and the A and C levels of 70 dB
// pink noise match the truth.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rm61/conditioning_filter.h"
#include "apps/rm61/display_bands.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"

namespace {

using client::testing::FreePort;
using client::testing::QmgrProcess;
using client::testing::RunProgram;

std::vector<std::string> Args(int port, std::vector<std::string> more) {
  std::vector<std::string> args = {"--headless", "--port", std::to_string(port)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// band label -> level from the CSV output.
std::map<std::string, double> Bands(const std::string& csv) {
  std::map<std::string, double> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    int n;
    double f, level, maxDb;
    char label[32];
    if (std::sscanf(line.c_str(), "%d,%lf,%31[^,],%lf,%lf", &n, &f, label, &level, &maxDb) == 5) out[label] = level;
  }
  return out;
}

// The Leq of one network's row ("A    Fast ... Leq  70.12 ...").
double Leq(const std::string& out, const std::string& network) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    double fast, slow, leq, peak;
    char name[8];
    if (std::sscanf(line.c_str(), "%7s Fast %lf Slow %lf Leq %lf Peak %lf", name, &fast, &slow, &leq, &peak) == 5 &&
        network == name) {
      return leq;
    }
  }
  return NAN;
}

// Level of ideal pink noise, equal power per octave from 20 Hz to 20 kHz,
// through a weighting: total + 10 log10 of the weighted share.
double WeightedPinkDb(double totalDb, double (*weighting)(double)) {
  const int steps = 100000;
  const double a = std::log(20.0), b = std::log(20000.0);
  double sum = 0.0;
  for (int i = 0; i < steps; ++i) {
    const double f = std::exp(a + (b - a) * (i + 0.5) / steps);
    sum += std::pow(10.0, weighting(f) / 10.0);
  }
  return totalDb + 10.0 * std::log10(sum / steps);
}

// Runs rm61 and, when it reports blocks with frames missing (a loaded
// machine can make the virtual module lose its real-time pace), runs it
// again, up to three times: a damaged stream is not what the input heard.
client::testing::ProgramResult Measure(int port, const std::vector<std::string>& more) {
  client::testing::ProgramResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = RunProgram(RM61_BINARY, Args(port, more), 120);
    if (r.exitStatus != 0 || r.err.find("frames missing") == std::string::npos) break;
    std::printf("(the stream lost frames; measuring again)\n");
  }
  return r;
}

class Scene {
 public:
  explicit Scene(const std::string& text) {
    char name[] = "/tmp/rm61-headless-XXXXXX.scene";
    const int fd = ::mkstemps(name, 6);
    ::close(fd);
    path_ = name;
    std::ofstream(path_) << "firmware running\n" << text;
  }
  ~Scene() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(Rm61Headless, NoServiceAndBadOptions) {
  const auto result = RunProgram(RM61_BINARY, Args(FreePort(), {"--seconds", "1"}));
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_NE(result.err.find("rm61: Unable to connect to the Queue Manager: The RM61 Queue Manager Service is "
                            "not running. Start the Queue Manager Service and restart RTA"),
            std::string::npos)
      << result.err;
  const std::vector<std::vector<std::string>> bad = {
      {}, {"--seconds", "0"}, {"--seconds", "2", "--resolution", "1/2"}, {"--seconds", "2", "--weighting", "B"},
      {"--seconds", "2", "--gain", "10"}, {"--seconds", "2", "--input", "10"}, {"--seconds", "2", "extra"}};
  for (const auto& args : bad) {
    const auto r = RunProgram(RM61_BINARY, Args(1, args));
    EXPECT_EQ(r.exitStatus, 2) << (args.empty() ? "" : args.back()) << r.err;
  }
}

// The window program runs once per user: a second start asks the first to
// come forward and exits at once, without connecting (the first one, with no
// queue manager to reach, waits on its "not running" box, holding its place).
TEST(Rm61Program, SecondStartComesForwardWithoutConnecting) {
  char runtime[] = "/tmp/rm61-instance-XXXXXX";
  ASSERT_NE(::mkdtemp(runtime), nullptr);
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("RM61_PORT", std::to_string(FreePort()).c_str(), 1);
  const pid_t first = ::fork();
  if (first == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(RM61_BINARY, RM61_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The first start holds its lock within a few seconds.
  bool held = false;
  for (int i = 0; i < 300 && !held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DIR* d = ::opendir(runtime);
    for (dirent* e = d != nullptr ? ::readdir(d) : nullptr; e != nullptr; e = ::readdir(d)) {
      held = held || std::string(e->d_name).find(".lock") != std::string::npos;
    }
    if (d != nullptr) ::closedir(d);
  }
  EXPECT_TRUE(held);
  const auto second = RunProgram(RM61_BINARY, {}, 60);
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);  // the first still runs
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  std::filesystem::remove_all(runtime);
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("RM61_PORT");
}

TEST(Rm61Headless, CalibratedTonesAndPinkNoiseOnTheVirtualModule) {
  // Calibration: the 94 dB calibrator at 1 kHz read with a constant of 0;
  // the constant is what the reading lacks.
  double constant = NAN;
  {
    Scene scene("mic both: calibrator 94 dB\nline both: sine 1000 Hz 1 V\n");
    QmgrProcess qmgr(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene.Path(), FreePort());
    ASSERT_TRUE(qmgr.WaitForModule());
    const auto r = Measure(qmgr.Port(), {"--seconds", "2", "--resolution", "1/1", "--calibration", "0", "--csv"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto bands = Bands(r.out);
    ASSERT_EQ(bands.size(), 10u) << r.out;
    constant = 94.0 - bands.at("1000");
    std::printf("calibration: the calibrator read %.3f dB with constant 0: constant %.3f dB\n",
                bands.at("1000"), constant);
  }
  // The octave scene: 70 dB tones at 125 Hz .. 8 kHz.
  {
    Scene scene("mic both: multitone 125 250 500 1000 2000 4000 8000 Hz 70 dB each\n");
    QmgrProcess qmgr(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene.Path(), FreePort());
    ASSERT_TRUE(qmgr.WaitForModule());
    char cal[32];
    std::snprintf(cal, sizeof cal, "%.3f", constant);
    for (const char* resolution : {"1/1", "1/3"}) {
      const auto r = Measure(qmgr.Port(), {"--seconds", "2", "--resolution", resolution, "--calibration", cal, "--csv"});
      ASSERT_EQ(r.exitStatus, 0) << r.err;
      const auto bands = Bands(r.out);
      std::printf("%s octave:", resolution);
      for (const char* f : {"125", "250", "500", "1000", "2000", "4000", "8000"}) {
        ASSERT_EQ(bands.count(f), 1u) << f << "\n" << r.out;
        std::printf(" %s Hz %.2f", f, bands.at(f));
        // The input conditioning filter loses 2.02 dB at 1 kHz (where the
        // calibration takes it out) but only 1.81 dB at 8 kHz: the 8 kHz tone
        // reads that much higher (0.21 dB), by design of the filter.
        const double filterDb = 20.0 * std::log10(apps::rm61::ConditioningFilter::ResponseMagnitude(std::stod(f)) /
                                                  apps::rm61::ConditioningFilter::ResponseMagnitude(1000.0));
        EXPECT_NEAR(bands.at(f) - filterDb, 70.0, 0.2) << resolution << " " << f << " Hz";
        EXPECT_NEAR(bands.at(f), 70.0, 0.35) << resolution << " " << f << " Hz";
      }
      std::printf("\n");
      // A band between the tones reads far below them.
      if (std::string(resolution) == "1/3") {
        EXPECT_LT(bands.at("160"), 55.0);
      }
    }
  }
  // Pink noise of 70 dB SPL, 20 Hz - 20 kHz: broadband A and C Leq.
  {
    Scene scene("mic both: pink 70 dB\n");
    QmgrProcess qmgr(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene.Path(), FreePort());
    ASSERT_TRUE(qmgr.WaitForModule());
    char cal[32];
    std::snprintf(cal, sizeof cal, "%.3f", constant);
    const auto r = Measure(qmgr.Port(), {"--seconds", "4", "--calibration", cal});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const double trueA = WeightedPinkDb(70.0, apps::rm61::AWeightingDb);
    const double trueC = WeightedPinkDb(70.0, apps::rm61::CWeightingDb);
    const double a = Leq(r.out, "A"), c = Leq(r.out, "C"), z = Leq(r.out, "Z");
    std::printf("pink 70 dB: LAeq %.2f (truth %.2f), LCeq %.2f (truth %.2f), LZeq %.2f\n", a, trueA, c, trueC, z);
    EXPECT_NEAR(a, trueA, 0.3) << r.out;
    EXPECT_NEAR(c, trueC, 0.3) << r.out;
  }
}

}  // namespace
