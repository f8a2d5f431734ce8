// rm61ctl measure sweep through rm61qmgr --sim: the virtual module's paths
// state their delay, roll-off, polarity and distortion, and the measured
// impulse response must find them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"
#include "measure/irfile.h"
#include "measure/roomir.h"
#include "measure/wavfile.h"

namespace {

using client::testing::ProgramResult;
using client::testing::RunProgram;

using client::testing::FreePort;

// Runs one rm61qmgr service in simulation for a test. A temporary folder holds the scene file, the
// service log and the simulation socket. The service lives from construction to destruction, and
// Measure runs rm61ctl measure sweep against it.
class Scene {
 public:
  // The scene file is written before the fork because the child reads it at start. The given text
  // follows the fixed firmware and FIFO lines, so each test states only its paths.
  explicit Scene(const std::string& text) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is held in a
    // writable std::string.
    std::string pattern = (std::filesystem::temp_directory_path() / "rm61ctl-sweep-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // A FIFO of 8 s: a busy test machine must not lose frames under the sweep.
    std::ofstream(dir_ + "/test.scene") << "firmware running\nfifo 4194304\n" << text;
    // The port is picked before the fork so that the child's RM61_PORT, the parent's client and
    // every rm61ctl run all name the same one.
    port_ = FreePort();
    pid_ = ::fork();
    // In the child, output goes to service.log in the folder, the environment names the port,
    // config and socket, and the process becomes rm61qmgr. _exit(127) is reached only if execl
    // fails, and it skips the destructors of the copied parent state.
    if (pid_ == 0) {
      const int log = ::open((dir_ + "/service.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::dup2(log, STDOUT_FILENO);
      ::setenv("RM61_PORT", std::to_string(port_).c_str(), 1);
      ::setenv("RM61_QMGR_CONFIG", RM61_QMGR_CONFIG_FILE, 1);
      ::setenv("RM61_SIM_SOCKET", (dir_ + "/sim.sock").c_str(), 1);
      const std::string sim = "--sim=" + dir_ + "/test.scene";
      ::execl(RM61QMGR_PATH, RM61QMGR_PATH, "/t", sim.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    client::MertleOptions options = client::OptionsFor(client::Program::Delay);
    options.port = port_;
    client::CMertle mertle(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Polls every 100 ms, for at most 30 s, until a client connects and GetStatus returns 1.
      // Past the deadline the constructor returns anyway, and nothing here reports the timeout.
      if ((mertle.IsConnected() || mertle.Connect()) && mertle.GetStatus() == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // SIGTERM and then waitpid, so the service has ended and been reaped before its folder, with the
  // socket and log, is removed.
  ~Scene() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // measure sweep with args; a run that the machine's load broke (the
  // command refuses it: on a loaded 2-core test machine the player thread
  // is sometimes not scheduled for over 100 ms, which leaves a gap in the
  // sweep) is measured again, up to six times.
  ProgramResult Measure(std::vector<std::string> args) {
    ::setenv("RM61_SOUND", "loopback", 1);
    ::setenv("RM61_SIM_SOCKET", (dir_ + "/sim.sock").c_str(), 1);
    // Global options come first: the port of this scene's service, then the subcommand, then the
    // caller's arguments.
    std::vector<std::string> all = {"--port", std::to_string(port_), "measure", "sweep"};
    all.insert(all.end(), args.begin(), args.end());
    ProgramResult result;
    // Only the two load messages cause a retry. Any other outcome, success or failure, ends the
    // loop, and after six broken runs the last result is returned as it is.
    for (int attempt = 0; attempt < 6; ++attempt) {
      result = RunProgram(RM61CTL_PATH, all, 120);
      if (result.err.find("did not play through") == std::string::npos &&
          result.err.find("frames were lost") == std::string::npos) {
        break;
      }
    }
    ::unsetenv("RM61_SOUND");
    ::unsetenv("RM61_SIM_SOCKET");
    // The environment is cleared before returning so that nothing run later in this process
    // inherits loopback sound.
    return result;
  }

 private:
  // Folder made by mkdtemp in the constructor; every scene path is built from it.
  std::string dir_;
  int port_ = 0;
  // Child process id from fork; the destructor signals and reaps it.
  pid_t pid_ = -1;
};

// Reads a whole WAV and returns its first channel as doubles. Frames are interleaved, so frame i
// of a 2-channel file is sample 2i. The file is expected to be the 64000 Hz float file the sweep
// writes.
std::vector<double> ReadIr(const std::string& path) {
  measure::WavInfo info;
  std::vector<float> frames;
  std::string error;
  EXPECT_TRUE(measure::ReadWholeWav(path, info, frames, error)) << error;
  EXPECT_EQ(info.sampleRateHz, 64000);
  EXPECT_TRUE(info.isFloat);
  std::vector<double> ir(static_cast<size_t>(info.frames));
  for (size_t i = 0; i < ir.size(); ++i) ir[i] = frames[i * static_cast<size_t>(info.channels)];
  return ir;
}

TEST(MeasureSweep, DelayPolarityAndDistortionOfAPathAreFound) {
  Scene scene(
      "mic 1: loopback speaker 94 dB at 3.45 m invert distortion h2 -40 dB h3 -50 dB\n"
      "line 2: loopback electrical 1 V\n");
  const ProgramResult r = scene.Measure({"--output", scene.Path("ir.wav"), "--rate", "64000", "--length", "3", "--tail", "1",
                                         "--start", "50", "--end", "16000", "--level", "-10", "--harmonics",
                                         scene.Path("h.csv")});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  std::printf("%s", r.out.c_str());
  const auto meta = measure::ReadIrMetadata(scene.Path("ir.wav"));
  ASSERT_TRUE(meta.count("clock_drift_ppm")) << r.out;
  // The virtual module's loopback keeps the players' clock exact.
  EXPECT_NEAR(std::stod(meta.at("clock_drift_ppm")), 0.0, 1.0);
  EXPECT_EQ(meta.at("reference"), "loopback");
  const std::vector<double> ir = ReadIr(scene.Path("ir.wav"));
  const measure::DirectSound direct = measure::FindDirectSound(ir, 64000.0);
  ASSERT_TRUE(direct.found);
  // The arrival in frames minus the frame that the metadata marks as time zero gives the path
  // delay: 3.45 m / 344.96 m/s × 64000 = 640.0742 frames, to be met within 0.1 frame.
  const double delayFrames = direct.arrivalS * 64000.0 - std::stod(meta.at("time_zero_frame"));
  std::printf("direct sound %.4f frames after the reference (truth 640.0742)\n", delayFrames);
  EXPECT_NEAR(delayFrames, 3.45 / 344.96 * 64000.0, 0.1);
  // The inversion shows as a negative direct-sound value.
  EXPECT_LT(direct.value, 0.0) << "the inverted path";
  // At -10 dB re full scale (A = 0.316): 2nd harmonic 0.01 A, 3rd 0.00316 A^2.
  std::ifstream csv(scene.Path("h.csv"));
  std::string line;
  // Skips the header row.
  std::getline(csv, line);
  int rows = 0;
  // Each row is split on commas: column 0 is the frequency, and columns 2 and 3 are the harmonic
  // levels in dB.
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    const double f = std::stod(cells[0]);
    // Only 100 Hz to 5 kHz is checked, and rows without both harmonic values are skipped. H2 grows
    // with A, so -40 + 20 log10(0.316) = -50 dB. H3 grows with A², so -50 - 20 = -70 dB.
    if (f < 100 || f > 5000 || cells.size() < 4 || cells[2].empty() || cells[3].empty()) continue;
    EXPECT_NEAR(std::stod(cells[2]), -50.0, 0.5) << f << " Hz, H2";
    EXPECT_NEAR(std::stod(cells[3]), -70.0, 0.5) << f << " Hz, H3";
    ++rows;
  }
  // Requiring more than ten checked rows means a table that is empty or entirely skipped does not
  // pass.
  EXPECT_GT(rows, 10);
}

TEST(MeasureSweep, RollOffOfAPathWithinATenthOfADecibel) {
  Scene scene(
      "mic 1: loopback speaker 94 dB at 1 m lowpass 4 kHz\n"
      "line 2: loopback electrical 1 V\n");
  const ProgramResult r = scene.Measure({"--output", scene.Path("ir.wav"), "--rate", "64000", "--length", "3", "--tail", "1",
                                         "--start", "50", "--end", "16000"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::vector<double> ir = ReadIr(scene.Path("ir.wav"));
  const auto meta = measure::ReadIrMetadata(scene.Path("ir.wav"));
  // Time zero in seconds plus the 1 m flight at 344.96 m/s, so the response is taken from the
  // direct sound.
  const double zero = std::stod(meta.at("time_zero_frame")) / 64000.0 + 1.0 / 344.96;
  // 94 dB SPL at 1 m through 50 mV/Pa and 2 V full scale: sqrt 2 x 10^((94 - 126.02) / 20)
  // per full scale played, through the second-order Butterworth low-pass (bilinear, prewarped).
  const double gain = std::sqrt(2.0) * std::pow(10.0, (94.0 - 126.0206) / 20.0);
  // Prewarped bilinear constants for a 4 kHz corner at 64 kHz: k = tan(π/16) = 0.1989, and q =
  // 0.7071 gives the Butterworth shape.
  const double k = std::tan(std::numbers::pi * 4000.0 / 64000.0), q = std::numbers::sqrt2 / 2;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  // Biquad normalised so that a0 = 1. At DC both polynomials sum to 4k²·norm, so the filter's gain
  // there is exactly 1 and the truth is the -29.01 dB above.
  const double b0 = k * k * norm, a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
  double worst = 0.0;
  for (const measure::ResponsePoint& p : measure::FrequencyResponse(ir, 64000.0, zero, 0, 63.0, 14000.0)) {
    // z here is e^(-jω), so the polynomials below are in z^-1, as the coefficients are written.
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * p.frequencyHz / 64000.0);
    const double truth = 20 * std::log10(gain * std::abs(b0 * (1.0 + 2.0 * z + z * z) / (1.0 + a1 * z + a2 * z * z)));
    // worst only feeds the printout; each point is checked on its own against 0.1 dB.
    worst = std::max(worst, std::fabs(p.magnitudeDb - truth));
    EXPECT_NEAR(p.magnitudeDb, truth, 0.1) << p.frequencyHz << " Hz";
  }
  std::printf("roll-off: worst %.4f dB from 63 Hz to 14 kHz\n", worst);
}

TEST(MeasureSweep, NoModuleAndClippingAreRefusedAndNothingIsWritten) {
  {
    // 2 V on a line input clips at 0 dB gain.
    Scene scene("mic 1: loopback speaker 94 dB at 1 m\nline 2: loopback electrical 3 V\n");
    // Full level with the 3 V line path must be refused as clipping, with exit 1 and no IR file
    // left.
    const ProgramResult r = scene.Measure({"--output", scene.Path("ir.wav"), "--length", "1", "--tail", "0.5",
                                           "--level", "0"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("the input clips"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(scene.Path("ir.wav")));
  }
  {
    // A quiet path under loud noise leaves too little above the noise.
    Scene scene("mic 1: loopback speaker 40 dB at 10 m + pink 80 dB\nline 2: loopback electrical 1 V\n");
    // The 40 dB path at 10 m under 80 dB of pink noise must be refused the same way.
    const ProgramResult r = scene.Measure({"--output", scene.Path("ir.wav"), "--length", "1", "--tail", "0.5"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("too little signal above the noise"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(scene.Path("ir.wav")));
  }
  // No service: one line, exit 1.
  const ProgramResult none = RunProgram(RM61CTL_PATH, {"--port", std::to_string(FreePort()), "measure", "sweep",
                                                       "--output", "/tmp/never-written.wav"});
  // With nothing listening on a fresh port, the command fails with exit 1 and writes no file.
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.wav"));
  // Exit 2 marks a command line refused outright, here for a missing --output and for an --end of
  // 30000 Hz, unlike the runs above that fail with 1.
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"measure", "sweep"}).exitStatus, 2);
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"measure", "sweep", "--output", "x.wav", "--end", "30000"}).exitStatus, 2);
}

}  // namespace
