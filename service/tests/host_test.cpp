// The real rm61qmgr process on the virtual module, on a free port, talked
// to through the client library: streaming, gain changes, the module's
// faults, the terminal run's stop order and the systemd commands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "service/protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder for scenes, configuration and units, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = ::testing::TempDir() + "rm61host-XXXXXX";
    dir_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

// One run of rm61qmgr; its standard error is read on a thread of its own.
class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> environment)
      : Program(Path{RM61QMGR_PATH}, std::move(args), std::move(environment)) {}
  // Another program than rm61qmgr.
  struct Path {
    std::string value;
  };
  Program(const Path& program, std::vector<std::string> args,
          std::vector<std::pair<std::string, std::string>> environment) {
    const std::string path = program.value;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(path.c_str()));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    reader_ = std::thread([this, fd = err[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        err_.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  std::string Err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }
  // Waits until standard error holds text (after position from).
  bool WaitFor(const std::string& text, int timeoutMs = 30000, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      std::string err = Err();
      if (err.size() > from && err.find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int Port() {
    if (!WaitFor("Listening on 127.0.0.1 port ")) return 0;
    std::string err = Err();
    return std::atoi(err.c_str() + err.find("Listening on 127.0.0.1 port ") + 28);
  }
  void Signal(int number) { ::kill(pid_, number); }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::string err_;
};

// The service on a scene, with the firmware shipped for the virtual module.
class SimService {
 public:
  SimService(const Scratch& scratch, const std::string& sceneText, double speed,
             const std::string& hexpath = RM61_FIRMWARE_DIR)
      : program_({"/t", "--sim=" + scratch.Write("test.scene", sceneText), "--sim-speed=" + std::to_string(speed)},
                 {{"RM61_PORT", "0"},
                  {"RM61_QMGR_CONFIG", scratch.Write("rm61qmgr.conf", "Hexpath=" + hexpath + "\n")}}) {
    port_ = program_.Port();
  }
  Program& Process() { return program_; }
  int Port() const { return port_; }
  client::MertleOptions Options() const {
    client::MertleOptions options;
    options.waitMode = client::WaitMode::Blocking;
    options.fourInputValuesOnly = false;
    options.port = port_;
    return options;
  }
  // Waits until the module counts as connected (or not).
  bool WaitForStatus(client::CMertle& connection, int32_t want, int timeoutMs = 30000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      if (connection.GetStatus() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  Program program_;
  int port_ = 0;
};

// Reads until a request has to wait for the module: from then on the
// connection is at the newest frames. Returns the status bits seen.
uint16_t CatchUp(client::CMertle& connection) {
  std::vector<float> one(3200), two(3200);
  uint16_t seen = 0;
  for (int i = 0; i < 400; ++i) {
    uint16_t status = 0;
    const auto start = Clock::now();
    if (!connection.GetSamples(one.data(), two.data(), 3200, status)) break;
    seen |= status;
    if (Clock::now() - start > std::chrono::milliseconds(25)) break;
  }
  return seen;
}

double RmsDb(const std::vector<float>& values) {
  double sum = 0.0;
  for (float v : values) sum += static_cast<double>(v) * v;
  return 10.0 * std::log10(sum / static_cast<double>(values.size()));
}

// Largest deviation from the recurrence of a sine of frequencyHz,
// x[n+1] + x[n-1] = 2 cos(w) x[n]: a lost, doubled or shifted frame shows
// up as a jump far above the 24-bit quantisation.
double SineBreak(const std::vector<float>& x, double frequencyHz) {
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * frequencyHz / 64000.0);
  double worst = 0.0;
  for (size_t n = 1; n + 1 < x.size(); ++n) {
    worst = std::max(worst, std::fabs(double(x[n + 1]) + double(x[n - 1]) - c * double(x[n])));
  }
  return worst;
}

// Two lines of different tones: 997 Hz of 0.5 V on channel 1, 1499 Hz of
// 0.25 V on channel 2 (full scale is 2 V peak at the 0 dB step).
const char* const kTwoTones =
    "firmware running\n"
    "line 1: sine 997 Hz 0.5 V\n"
    "line 2: sine 1499 Hz 0.25 V\n";

TEST(ServiceHost, StreamsAtTheRealTimeRateToClientsWithTheirOwnChannels) {
  Scratch scratch;
  SimService service(scratch, kTwoTones, 1.0);
  ASSERT_GT(service.Port(), 0) << service.Process().Err();
  client::CMertle a(service.Options()), b(service.Options());
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  ASSERT_TRUE(service.WaitForStatus(a, 1)) << service.Process().Err();
  ASSERT_TRUE(a.SetInput(0x0990));  // both line inputs
  ASSERT_TRUE(a.SetChannels(1, 1));
  ASSERT_TRUE(b.SetChannels(0, 1));

  constexpr int kFrames = 3200;
  std::vector<float> a1, a2, b2;
  std::vector<float> one(kFrames), two(kFrames);
  uint16_t status = 0;
  // Past the input change, then both clients read 20 requests at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CatchUp(a);
  CatchUp(b);
  std::thread reader([&] {
    std::vector<float> bOne(kFrames), bTwo(kFrames);
    for (int i = 0; i < 20; ++i) {
      uint16_t s = 0;
      if (!b.GetSamples(bOne.data(), bTwo.data(), kFrames, s)) return;
      for (float v : bOne) EXPECT_EQ(v, 0.0f);  // not selected
      b2.insert(b2.end(), bTwo.begin(), bTwo.end());
    }
  });
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.GetSamples(one.data(), two.data(), kFrames, status));
    EXPECT_EQ(status & 0x0110, 0x0010) << i;  // connected, nothing dropped
    a1.insert(a1.end(), one.begin(), one.end());
    a2.insert(a2.end(), two.begin(), two.end());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  reader.join();
  ASSERT_EQ(b2.size(), a2.size());

  // 64000 frames at the module's rate, not faster (the reads wait for the
  // writer) and not much slower.
  EXPECT_GT(seconds, 0.75);
  EXPECT_LT(seconds, 1.6);
  // Each channel is its own tone, continuous across blocks and requests.
  EXPECT_LT(SineBreak(a1, 997.0), 1e-5);
  EXPECT_LT(SineBreak(a2, 1499.0), 1e-5);
  EXPECT_LT(SineBreak(b2, 1499.0), 1e-5);
  EXPECT_NEAR(RmsDb(a1), 20.0 * std::log10(0.5 / 2.0), 0.05);
  EXPECT_NEAR(RmsDb(a2), 20.0 * std::log10(0.25 / 2.0), 0.05);
  // Both clients read the same frames: find b's first 32 values in a's
  // stream and compare everything that overlaps.
  size_t offset = 0;
  bool found = false;
  for (; offset + 32 < a2.size() && !found; ++offset) {
    found = std::equal(b2.begin(), b2.begin() + 32, a2.begin() + static_cast<long>(offset));
  }
  --offset;
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::equal(a2.begin() + static_cast<long>(offset), a2.end(), b2.begin()));
}

TEST(ServiceHost, AGainChangeReachesEveryClientOnceAndMovesTheLevelBy20Db) {
  Scratch scratch;
  // 50 mV: 0.035 of full scale at its peak, 0.35 at +20 dB.
  SimService service(scratch, "firmware running\nline both: sine 997 Hz 50 mV\n", 1.0);
  client::CMertle a(service.Options()), b(service.Options());
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  ASSERT_TRUE(service.WaitForStatus(a, 1)) << service.Process().Err();
  ASSERT_TRUE(a.SetInput(0x0990));
  ASSERT_TRUE(b.SetChannels(1, 0));
  std::vector<float> one(6400);
  uint16_t status = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto* c : {&a, &b}) CatchUp(*c);
  ASSERT_TRUE(b.GetSamples(one.data(), nullptr, 6400, status));
  const double before = RmsDb(one);

  ASSERT_TRUE(a.SetGain(1, 0));  // channel 1 at +20 dB
  for (auto* c : {&a, &b}) {
    int flagged = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(c->GetSamples(one.data(), nullptr, 6400, status));
      if (status & protocol::kStatusGainChanged) ++flagged;
    }
    EXPECT_EQ(flagged, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CatchUp(b);
  ASSERT_TRUE(b.GetSamples(one.data(), nullptr, 6400, status));
  EXPECT_NEAR(RmsDb(one) - before, 20.0, 0.05);
  EXPECT_EQ(a.GetGain(), 0x0260);
}

// One client reading 4096-frame requests on a thread, noting every status
// word, until stopped.
class StatusWatcher {
 public:
  static constexpr int kFrames = 4096;
  explicit StatusWatcher(const client::MertleOptions& options) : connection_(options) {
    connected_ = connection_.Connect();
    thread_ = std::thread([this] {
      std::vector<float> values(2 * kFrames);
      while (!stop_) {
        uint16_t status = 0;
        const bool ok = connection_.GetSamples(values.data(), values.data() + kFrames, kFrames, status);
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) statuses_.push_back(status);
        if (!(status & protocol::kStatusModuleConnected)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
  }
  ~StatusWatcher() {
    stop_ = true;
    connection_.Interrupt();
    thread_.join();
  }
  bool Connected() const { return connected_; }
  // Index of the first status at or after from with all of the bits, or -1.
  int Find(uint16_t bits, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = from; i < statuses_.size(); ++i) {
      if ((statuses_[i] & bits) == bits) return static_cast<int>(i);
    }
    return -1;
  }
  int FindWithout(uint16_t bits, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = from; i < statuses_.size(); ++i) {
      if ((statuses_[i] & bits) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  bool WaitFind(uint16_t bits, size_t from, int& at, int timeoutMs = 30000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((at = Find(bits, from)) < 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return at >= 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_.size();
  }
  // The statuses from `from` on as runs ("0x0010x12 0x0050 ..."), for failure messages.
  std::string Describe(size_t from = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (size_t i = from; i < statuses_.size();) {
      size_t j = i;
      while (j < statuses_.size() && statuses_[j] == statuses_[i]) ++j;
      char run[32];
      std::snprintf(run, sizeof run, "0x%04X x%zu ", statuses_[i], j - i);
      text += run;
      i = j;
    }
    return text;
  }

 private:
  client::CMertle connection_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<uint16_t> statuses_;
};

// The fault timeline runs faster than real time, except in sanitizer builds:
// there a client held up for half a second at three times real time would lag
// by more than a request may, be moved forward past the re-initialised frame,
// and the test would not see what it is looking for.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kFaultTestSpeed = 1.0;
#else
constexpr double kFaultTestSpeed = 3.0;
#endif

TEST(ServiceHost, UnplugWrapCounterJumpAndOverrunAsClientsAndTheLogSeeThem) {
  Scratch scratch;
  SimService service(scratch,
                     // A FIFO of 2 s, so that a busy test machine does not
                     // add overruns of its own.
                     "firmware bare\n"
                     "fifo 1048576\n"
                     "line both: sine 997 Hz 0.5 V\n"
                     "at 7 s: unplug for 1 s\n"
                     "at 14 s: wrap\n"
                     "at 18 s: counter-jump 5\n"
                     "at 21 s: overrun\n",
                     kFaultTestSpeed);
  Program& process = service.Process();
  ASSERT_GT(service.Port(), 0) << process.Err();
  StatusWatcher watcher(service.Options());
  ASSERT_TRUE(watcher.Connected());

  // The bare module gets its firmware and comes up: the first frame the
  // client sees carries the re-initialised bit.
  int first = -1;
  ASSERT_TRUE(watcher.WaitFind(0x0050, 0, first)) << process.Err();

  // Unplugged: the module-connected bit falls; replugged (bare again), it is
  // brought up and the first frame after its initialisation carries 0x0040.
  int gone = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while ((gone = watcher.FindWithout(0x0010, static_cast<size_t>(first))) < 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(gone, 0) << process.Err();
  int back = -1;
  ASSERT_TRUE(watcher.WaitFind(0x0050, static_cast<size_t>(gone), back)) << process.Err();

  // The wrap bit: nothing of that block is queued, the module is
  // initialised again, and the next frame carries 0x0240.
  ASSERT_TRUE(process.WaitFor("\r\nHardware Buffer Wrap", 30000)) << process.Err();
  int wrapped = -1;
  ASSERT_TRUE(watcher.WaitFind(0x0250, static_cast<size_t>(back) + 1, wrapped))
      << watcher.Describe(static_cast<size_t>(back)) << "\n" << process.Err();

  // A counter jump: two log lines, one zero block, the next block taken.
  ASSERT_TRUE(process.WaitFor("\r\nHardware queue overrun: ", 30000)) << process.Err();
  ASSERT_TRUE(process.WaitFor("\r\nnext values: ", 5000)) << process.Err();
  // A FIFO overrun is logged with the time between the polls (and the lost
  // records show as a counter jump too).
  ASSERT_TRUE(process.WaitFor("\r\nfifo queue overun: interval = ", 30000)) << process.Err();

  const std::string log = process.Err();
  const size_t wrapAt = log.find("Hardware Buffer Wrap");
  EXPECT_NE(log.find("Initializing Hardware", wrapAt), std::string::npos) << log;
  // The jump at 18 s is one event: one pair of lines before the overrun.
  const size_t jumpAt = log.find("Hardware queue overrun: ");
  const size_t fifoAt = log.find("fifo queue overun");
  EXPECT_GT(log.find("Hardware queue overrun: ", jumpAt + 1), fifoAt) << log;
  // The stream goes on after the jump: connected frames keep coming.
  const size_t seen = watcher.Count();
  int later = -1;
  EXPECT_TRUE(watcher.WaitFind(0x0010, seen, later));

  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceHost, AModuleThatStopsAnsweringIsClosedAndFoundAgain) {
  Scratch scratch;
  SimService service(scratch,
                     "firmware running\n"
                     "at 4 s: stop-answering for 6 s\n",
                     4.0);
  Program& process = service.Process();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(service.WaitForStatus(connection, 1)) << process.Err();
  ASSERT_TRUE(service.WaitForStatus(connection, 0)) << process.Err();
  const size_t mark = process.Err().size();
  ASSERT_TRUE(service.WaitForStatus(connection, 1)) << process.Err();
  EXPECT_TRUE(process.WaitFor("Initializing Hardware", 1000, mark)) << process.Err();
  process.Signal(SIGINT);
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceHost, ABareModuleWithoutFirmwareFilesIsNeverReportedPresent) {
  Scratch scratch;
  std::filesystem::create_directory(scratch.Dir() + "/empty");
  SimService service(scratch, "firmware bare\n", 4.0, scratch.Dir() + "/empty");
  Program& process = service.Process();
  ASSERT_GT(service.Port(), 0) << process.Err();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // several searches
  EXPECT_EQ(connection.GetStatus(), 0);
  std::string version;
  ASSERT_TRUE(connection.GetVersion(version));
  EXPECT_EQ(version, protocol::kNoModuleText);
  std::vector<float> values(1000, 1.0f);
  uint16_t status = 0xFFFF;
  ASSERT_TRUE(connection.GetSamples(values.data(), nullptr, 1000, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(values[999], 0.0f);
  EXPECT_EQ(process.Err().find("Initializing Hardware"), std::string::npos) << process.Err();
  // The log says what is missing, and where it was looked for.
  EXPECT_NE(process.Err().find("Cannot open firmware file Mertle_USB.hex in " + scratch.Dir() + "/empty"),
            std::string::npos)
      << process.Err();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
}

// Run from the build tree with nothing installed and no configuration, the
// service takes the firmware of its own source tree and brings a bare
// virtual module up.
TEST(ServiceHost, ABuildTreeRunFindsTheFirmwareOfItsSourceTree) {
  Scratch scratch;
  Program process({"/t", "--sim=" + scratch.Write("bare.scene", "firmware bare\n"), "--sim-speed=4"},
                  {{"RM61_PORT", "0"}, {"RM61_QMGR_CONFIG", scratch.Dir() + "/no-such.conf"}});
  const int port = process.Port();
  ASSERT_GT(port, 0) << process.Err();
  client::MertleOptions options;
  options.port = port;
  client::CMertle connection(options);
  ASSERT_TRUE(connection.Connect());
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (connection.GetStatus() != 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(connection.GetStatus(), 1) << process.Err();
  EXPECT_EQ(process.Err().find("Cannot open firmware file"), std::string::npos) << process.Err();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceHost, ASilentModuleIsNotPresentUntilItsFpgaIsConfiguredAgain) {
  Scratch scratch;
  SimService service(scratch, "firmware running unconfigured\n", 4.0);
  Program& process = service.Process();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(process.WaitFor("Initializing Hardware")) << process.Err();
  EXPECT_EQ(connection.GetStatus(), 0);
  ASSERT_TRUE(process.WaitFor("No samples from the module: configuring its FPGA again")) << process.Err();
  ASSERT_TRUE(service.WaitForStatus(connection, 1)) << process.Err();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
}

TEST(ServiceHost, TerminalRunStopsServerThenHardwareThenShutsDown) {
  Scratch scratch;
  SimService service(scratch, kTwoTones, 1.0);
  Program& process = service.Process();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(service.WaitForStatus(connection, 1)) << process.Err();
  process.Signal(SIGINT);
  EXPECT_EQ(process.Wait(), 0);
  const std::string log = process.Err();
  const size_t server = log.find("\r\nServer thread stopped");
  const size_t hardware = log.find("\r\nHardware thread stopped");
  const size_t shutdown = log.find("\r\nshutdown");
  ASSERT_NE(server, std::string::npos) << log;
  EXPECT_LT(server, hardware);
  EXPECT_LT(hardware, shutdown);
  EXPECT_NE(log.find("\r\nRM61 Queue Manager\r\nSuccess", shutdown), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nSerial #:VM61-000001"), std::string::npos) << log;
}

TEST(ServiceHost, BadSceneIsReportedAndNothingRuns) {
  Scratch scratch;
  Program program({"/t", "--sim=" + scratch.Write("bad.scene", "mic both: bogus 3\n")}, {{"RM61_PORT", "0"}});
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(program.Err().find("bad.scene:1:"), std::string::npos) << program.Err();
}

// /i, /s, /q and /r against a scratch unit folder and a systemctl stand-in
// that notes its arguments (and fails when asked to).
TEST(ServiceHost, InstallStartStopAndRemoveThroughSystemctl) {
  Scratch scratch;
  const std::string calls = scratch.Dir() + "/calls";
  const std::string fake = scratch.Write("systemctl",
                                         "#!/bin/sh\n"
                                         "echo \"$*\" >> '" + calls + "'\n"
                                         "[ \"$1\" = \"$FAIL_ON\" ] && exit 5\n"
                                         "exit 0\n");
  ::chmod(fake.c_str(), 0755);
  const std::string units = scratch.Dir() + "/units";
  std::filesystem::create_directory(units);
  auto run = [&](const std::string& word, const std::string& failOn = "") {
    Program program({word}, {{"RM61_UNIT_DIR", units}, {"RM61_SYSTEMCTL", fake}, {"FAIL_ON", failOn},
                             {"RM61_QMGR_CONFIG", "/opt/rm61/rm61qmgr.conf"}});
    const int code = program.Wait();
    return std::make_pair(code, program.Err());
  };
  auto callsSoFar = [&] {
    std::string text = Slurp(calls);
    std::filesystem::remove(calls);
    return text;
  };

  auto [code, err] = run("/i");
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err, "\r\nRM61 Queue Manager\r\nSuccess\n");
  EXPECT_EQ(callsSoFar(), "daemon-reload\nenable rm61qmgr.service\n");
  const std::string unit = Slurp(units + "/rm61qmgr.service");
  EXPECT_NE(unit.find("ExecStart=" + std::filesystem::canonical(RM61QMGR_PATH).string() + "\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("Environment=RM61_QMGR_CONFIG=/opt/rm61/rm61qmgr.conf\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos) << unit;

  std::tie(code, err) = run("/start");  // the first two characters count
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(callsSoFar(), "start rm61qmgr.service\n");
  std::tie(code, err) = run("/q");
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(callsSoFar(), "stop rm61qmgr.service\n");

  // A failing systemctl: its exit status is the result text, exit code 1.
  std::tie(code, err) = run("/s", "start");
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("\r\nRM61 Queue Manager\r\n" + fake + " start rm61qmgr.service failed: exit status 5"),
            std::string::npos)
      << err;
  callsSoFar();

  // Remove on a stopped service: the failed stop does not keep the unit.
  std::tie(code, err) = run("/r", "stop");
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err, "\r\nRM61 Queue Manager\r\nSuccess\n");
  EXPECT_EQ(callsSoFar(), "stop rm61qmgr.service\ndisable rm61qmgr.service\ndaemon-reload\n");
  EXPECT_FALSE(std::filesystem::exists(units + "/rm61qmgr.service"));

  // Nothing installed: remove says so and fails.
  std::tie(code, err) = run("/r");
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("rm61qmgr.service: No such file or directory"), std::string::npos) << err;

  // A unit folder that cannot be written.
  Program unwritable({"/i"}, {{"RM61_UNIT_DIR", scratch.Dir() + "/missing"}, {"RM61_SYSTEMCTL", fake}});
  EXPECT_EQ(unwritable.Wait(), 1);
  EXPECT_NE(unwritable.Err().find("Cannot write " + scratch.Dir() + "/missing/rm61qmgr.service.new"),
            std::string::npos)
      << unwritable.Err();
}

// --- a sound card as the module -------------------------------------------------

// The service on an ALSA capture device "rm61test" that ALSA's file plugin
// reads from a raw file of 32-bit floats at 48000 Hz (a test .asoundrc in a
// scratch HOME); pages are kept in the scratch folder.
class CardService {
 public:
  CardService(const Scratch& scratch, std::vector<std::string> extra = {})
      : program_(Arguments(std::move(extra)),
                 {{"RM61_PORT", "0"},
                  {"HOME", scratch.Dir()},
                  {"RM61_STATE_DIR", scratch.Dir() + "/state"},
                  {"RM61_QMGR_CONFIG", scratch.Write("rm61qmgr.conf", "")}}) {
    port_ = program_.Port();
  }
  static std::vector<std::string> Arguments(std::vector<std::string> extra) {
    std::vector<std::string> args = {"/t", "--alsa=rm61test", "--alsa-rate=48000", "--alsa-format=FLOAT"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // seconds of 997 Hz at amplitude a1 on channel 1, 1499 Hz at a2 on channel 2.
  static void WriteDevice(const Scratch& scratch, double seconds, double a1, double a2) {
    std::vector<float> raw;
    for (int i = 0; i < static_cast<int>(seconds * 48000); ++i) {
      raw.push_back(static_cast<float>(a1 * std::sin(2.0 * std::numbers::pi * 997.0 * i / 48000.0)));
      raw.push_back(static_cast<float>(a2 * std::sin(2.0 * std::numbers::pi * 1499.0 * i / 48000.0)));
    }
    std::ofstream(scratch.Dir() + "/in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size() * sizeof(float)));
    scratch.Write(".asoundrc", "pcm.rm61test {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" +
                                   scratch.Dir() + "/in.raw\"\n  format \"raw\"\n}\n");
  }
  Program& Process() { return program_; }
  int Port() const { return port_; }
  client::MertleOptions Options() const {
    client::MertleOptions options;
    options.waitMode = client::WaitMode::Blocking;
    options.fourInputValuesOnly = false;
    options.port = port_;
    return options;
  }

 private:
  Program program_;
  int port_ = 0;
};

bool WaitForStatus(client::CMertle& connection, int32_t want, int timeoutMs = 15000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (connection.GetStatus() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Reads requests of 3200 frames; returns the status bits of all of them.
uint16_t ReadFrames(client::CMertle& connection, int requests, std::vector<float>& one, std::vector<float>& two) {
  std::vector<float> a(3200), b(3200);
  uint16_t seen = 0;
  for (int i = 0; i < requests; ++i) {
    uint16_t status = 0;
    if (!connection.GetSamples(a.data(), b.data(), 3200, status)) break;
    seen |= status;
    one.insert(one.end(), a.begin(), a.end());
    two.insert(two.end(), b.begin(), b.end());
  }
  return seen;
}

TEST(ServiceOnSoundCard, ServesTheCardsSamplesWithTheModulesGainStepsAndOverload) {
  Scratch scratch;
  CardService::WriteDevice(scratch, 60.0, 0.5, 0.25);
  CardService service(scratch);
  ASSERT_GT(service.Port(), 0) << service.Process().Err();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(WaitForStatus(connection, 1)) << service.Process().Err();
  ASSERT_TRUE(connection.SetChannels(1, 1));
  CatchUp(connection);

  // At the 0 dB step the card's values come through as they are: each
  // channel its own tone, continuous across blocks, at its level.
  std::vector<float> one, two;
  uint16_t seen = ReadFrames(connection, 20, one, two);
  EXPECT_EQ(seen & 0xE310, 0x0010) << std::hex << seen;
  EXPECT_LT(SineBreak(one, 997.0), 1e-5);
  EXPECT_LT(SineBreak(two, 1499.0), 1e-5);
  EXPECT_NEAR(RmsDb(one), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.01);
  EXPECT_NEAR(RmsDb(two), 20.0 * std::log10(0.25 / std::sqrt(2.0)), 0.01);

  // -20 dB on channel 1, +20 dB on channel 2: 0.25 x 10 clips, and the
  // module's overload bits say so.
  // Frames already in the module's FIFO keep the gain they were made with.
  ASSERT_TRUE(connection.SetGain(2, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CatchUp(connection);
  one.clear();
  two.clear();
  seen = ReadFrames(connection, 10, one, two);
  EXPECT_NEAR(RmsDb(one), 20.0 * std::log10(0.05 / std::sqrt(2.0)), 0.01);
  EXPECT_EQ(seen & 0xE000, 0xC000) << std::hex << seen;
  EXPECT_NEAR(*std::max_element(two.begin(), two.end()), 1.0, 1e-6);
  ASSERT_TRUE(connection.SetGain(0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CatchUp(connection);
  one.clear();
  two.clear();
  seen = ReadFrames(connection, 10, one, two);
  EXPECT_EQ(seen & 0xE000, 0);
  EXPECT_NEAR(RmsDb(two), 20.0 * std::log10(0.25 / std::sqrt(2.0)), 0.01);
  EXPECT_NE(service.Process().Err().find("ALSA device rm61test: 48000 Hz, FLOAT, 2 channels"), std::string::npos)
      << service.Process().Err();
}

TEST(ServiceOnSoundCard, AHeldUpServiceFlagsTheLostFramesAsAModuleOverrun) {
  Scratch scratch;
  CardService::WriteDevice(scratch, 60.0, 0.5, 0.25);
  CardService service(scratch);
  ASSERT_GT(service.Port(), 0) << service.Process().Err();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(WaitForStatus(connection, 1)) << service.Process().Err();
  CatchUp(connection);
  std::vector<float> one, two;
  EXPECT_EQ(ReadFrames(connection, 5, one, two) & 0x0200, 0);

  // Stopped for 2.5 s, far longer than the card's buffer of 1 s.
  const size_t logged = service.Process().Err().size();
  service.Process().Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  service.Process().Signal(SIGCONT);
  one.clear();
  two.clear();
  const uint16_t seen = ReadFrames(connection, 40, one, two);
  EXPECT_NE(seen & 0x0200, 0) << "the gap reaches the client flagged";
  EXPECT_TRUE(service.Process().WaitFor("overran: about ", 5000, logged)) << service.Process().Err();
  // The frames after the flagged block are the tone again, without a break.
  one.clear();
  two.clear();
  EXPECT_EQ(ReadFrames(connection, 10, one, two) & 0x0200, 0);
  EXPECT_LT(SineBreak(one, 997.0), 1e-5);
}

TEST(ServiceOnSoundCard, PagesPersistPerDeviceAcrossRestarts) {
  Scratch scratch;
  CardService::WriteDevice(scratch, 10.0, 0.5, 0.25);
  uint8_t page[32];
  for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(i * 7 + 1);
  {
    CardService service(scratch);
    client::CMertle connection(service.Options());
    ASSERT_TRUE(connection.Connect());
    ASSERT_TRUE(WaitForStatus(connection, 1)) << service.Process().Err();
    ASSERT_TRUE(connection.SetPage(105, page));
    uint8_t check[32] = {};
    ASSERT_TRUE(connection.GetPage(105, check));
    ASSERT_EQ(std::memcmp(check, page, 32), 0) << service.Process().Err();
    service.Process().Signal(SIGTERM);
    EXPECT_EQ(service.Process().Wait(), 0);
  }
  const std::string file = scratch.Dir() + "/state/alsa-rm61test.pages";
  EXPECT_EQ(std::filesystem::file_size(file), 19u * 32u);
  EXPECT_FALSE(std::filesystem::exists(file + ".new"));
  CardService again(scratch);
  client::CMertle connection(again.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(WaitForStatus(connection, 1)) << again.Process().Err();
  uint8_t back[32] = {};
  ASSERT_TRUE(connection.GetPage(105, back));
  EXPECT_EQ(std::memcmp(back, page, 32), 0);
}

TEST(ServiceOnSoundCard, ACardThatIsNotThereIsAnAbsentModuleUntilItComes) {
  Scratch scratch;
  CardService::WriteDevice(scratch, 10.0, 0.5, 0.25);
  std::filesystem::rename(scratch.Dir() + "/in.raw", scratch.Dir() + "/later.raw");
  CardService service(scratch);
  ASSERT_GT(service.Port(), 0) << service.Process().Err();
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(service.Process().WaitFor("ALSA device absent: cannot open rm61test")) << service.Process().Err();
  EXPECT_EQ(connection.GetStatus(), 0);
  std::filesystem::rename(scratch.Dir() + "/later.raw", scratch.Dir() + "/in.raw");
  EXPECT_TRUE(WaitForStatus(connection, 1)) << service.Process().Err();
}

TEST(ServiceOnSoundCard, ACalibrationFileMakesACalibratorReadAsOnTheModuleAndABadOneIsRefused) {
  // The card reads a 94 dB calibrator at -20.5 dBFS on both channels.
  Scratch scratch;
  const double amplitude = std::pow(10.0, -20.5 / 20.0) * std::sqrt(2.0);
  CardService::WriteDevice(scratch, 60.0, amplitude, amplitude);
  const std::string good = scratch.Write("mic.txt", "\"Mic 7001234\"\n94 dB SPL = -20.5 dBFS\n20 0 0\n20000 0 0\n");
  const std::string bad = scratch.Write("bad.txt", "20 0\n1000,5 0,2\n");
  CardService service(scratch, {"--mic-cal=1:" + good, "--mic-cal=2:" + bad});
  ASSERT_GT(service.Port(), 0) << service.Process().Err();
  EXPECT_TRUE(service.Process().WaitFor("Microphone calibration refused: " + bad +
                                        ":2: decimal comma in \"1000,5 0,2\"", 5000))
      << service.Process().Err();
  EXPECT_TRUE(service.Process().WaitFor("; channel 2 runs uncorrected", 5000));
  client::CMertle connection(service.Options());
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(WaitForStatus(connection, 1)) << service.Process().Err();
  ASSERT_TRUE(connection.SetChannels(1, 1));
  CatchUp(connection);
  std::vector<float> one, two;
  ReadFrames(connection, 20, one, two);
  // Channel 1 reads -32.02 dBFS: 94.0 dB SPL on the module's microphone path
  // (126.02 dB SPL at full-scale RMS), from the sensitivity alone.
  EXPECT_NEAR(RmsDb(one) + 126.0206, 94.0, 0.02);
  EXPECT_NEAR(RmsDb(two), -20.5, 0.02) << "the refused file leaves channel 2 as the card gives it";
}

// A real clocked device without hardware: a JACK server on its dummy
// backend (48000 Hz, 10 ms periods, clocked by the system timer), reached
// through ALSA's jack plugin. The test plays a tone into the server, which
// routes it to the service's capture; then the server goes away and comes
// back, as an unplugged card does.
class JackServer {
 public:
  JackServer(const std::string& name, const Scratch& scratch)
      : name_(name), program_(Start(name, scratch)) {}
  static Program Start(const std::string& name, const Scratch& scratch) {
    return Program(Program::Path{"/usr/bin/jackd"},
                   {"--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "480", "-C", "2", "-P", "2"},
                   Environment(name, scratch));
  }
  static std::vector<std::pair<std::string, std::string>> Environment(const std::string& name, const Scratch& scratch) {
    return {{"JACK_DEFAULT_SERVER", name}, {"JACK_NO_AUDIO_RESERVATION", "1"}, {"HOME", scratch.Dir()}};
  }
  Program& Process() { return program_; }

 private:
  std::string name_;
  Program program_;
};

TEST(ServiceOnSoundCard, ThroughAClockedAudioServerItsToneReadsTrueAndItsAbsenceShows) {
  if (!std::filesystem::exists("/usr/bin/jackd")) FAIL() << "jackd is missing: scripts/deps installs jackd2";
  Scratch scratch;
  const std::string server = "rm61-" + std::to_string(::getpid());
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("HOME", scratch.Dir().c_str(), 1);
  scratch.Write(".asoundrc",
                "pcm.jackcap {\n  type jack\n  capture_ports {\n    0 system:capture_1\n    1 system:capture_2\n  }\n}\n"
                "pcm.jackplay {\n  type jack\n  playback_ports {\n    0 system:playback_1\n  }\n}\n");
  auto serverUp = [] {
    for (int i = 0; i < 100; ++i) {
      if (std::system("jack_lsp >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  auto jack = std::make_unique<JackServer>(server, scratch);
  ASSERT_TRUE(serverUp()) << jack->Process().Err();

  auto environment = JackServer::Environment(server, scratch);
  environment.push_back({"RM61_PORT", "0"});
  environment.push_back({"RM61_STATE_DIR", scratch.Dir() + "/state"});
  environment.push_back({"RM61_QMGR_CONFIG", scratch.Write("rm61qmgr.conf", "")});
  Program service({"/t", "--alsa=jackcap"}, environment);
  const int port = service.Port();
  ASSERT_GT(port, 0) << service.Err();
  client::MertleOptions options;
  options.waitMode = client::WaitMode::Blocking;
  options.fourInputValuesOnly = false;
  options.port = port;
  client::CMertle connection(options);
  ASSERT_TRUE(connection.Connect());
  ASSERT_TRUE(WaitForStatus(connection, 1)) << service.Err();
  EXPECT_NE(service.Err().find("ALSA device jackcap: 48000 Hz, FLOAT, 2 channels"), std::string::npos) << service.Err();

  // A 1 kHz tone of amplitude 0.5 played into the server on its clock,
  // routed to the service's first capture port.
  std::atomic<bool> playing{true};
  std::thread player([&] {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "jackplay", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
    // Half a second queued, so that a loaded machine does not starve the tone.
    snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1, 500000);
    std::vector<float> period(480);
    int64_t n = 0;
    while (playing.load()) {
      for (float& v : period) v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n++) / 48000.0));
      if (snd_pcm_writei(pcm, period.data(), period.size()) < 0) snd_pcm_prepare(pcm);
    }
    snd_pcm_close(pcm);
  });
  // Route the player's port to the service's capture port once both exist.
  bool routed = false;
  for (int i = 0; i < 50 && !routed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FILE* list = ::popen("jack_lsp 2>/dev/null", "r");
    std::string out, in, line;
    char buffer[512];
    while (list != nullptr && std::fgets(buffer, sizeof buffer, list) != nullptr) {
      line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.find(".P.") != std::string::npos && line.find(":out_000") != std::string::npos) out = line;
      if (line.find("rm61qmgr.C.") != std::string::npos && line.find(":in_000") != std::string::npos) in = line;
    }
    if (list != nullptr) ::pclose(list);
    if (!out.empty() && !in.empty()) routed = std::system(("jack_connect '" + out + "' '" + in + "'").c_str()) == 0;
  }
  ASSERT_TRUE(routed);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(connection.SetChannels(1, 1));
  CatchUp(connection);
  std::vector<float> one, two;
  const uint16_t seen = ReadFrames(connection, 40, one, two);
  EXPECT_EQ(seen & 0x0200, 0) << "two seconds without a gap";
  EXPECT_NEAR(RmsDb(one), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
  EXPECT_LT(SineBreak(one, 1000.0), 1e-4);
  std::printf("tone through the audio server: %.4f dBFS, true %.4f dBFS, sine residual %.2g\n", RmsDb(one),
              20.0 * std::log10(0.5 / std::sqrt(2.0)), SineBreak(one, 1000.0));
  playing.store(false);
  player.join();

  // The server goes: the module is absent; it comes back: present again.
  jack.reset();
  EXPECT_TRUE(WaitForStatus(connection, 0, 10000)) << service.Err();
  jack = std::make_unique<JackServer>(server, scratch);
  EXPECT_TRUE(WaitForStatus(connection, 1, 15000)) << service.Err();
  const std::string log = service.Err();
  size_t opened = 0;
  for (size_t at = log.find("ALSA device jackcap: 48000 Hz"); at != std::string::npos;
       at = log.find("ALSA device jackcap: 48000 Hz", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 2u) << "opened at the start and once more after the server came back";
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
}

TEST(ServiceOnSoundCard, BadSoundCardOptionsAreUsageErrors) {
  const std::vector<std::string> kBad[] = {
      {"/t", "--alsa="}, {"/t", "--alsa=x", "--alsa-rate=fast"}, {"/t", "--alsa=x", "--alsa-format=S8"},
      {"/t", "--alsa=x", "--alsa-map=1"}, {"/t", "--alsa=x", "--alsa-channels=0"}, {"/t", "--sim", "--alsa=x"},
  };
  for (const auto& args : kBad) {
    Program program(args, {});
    EXPECT_EQ(program.Wait(), 2) << args.back();
    EXPECT_NE(program.Err().find("rm61qmgr: "), std::string::npos) << program.Err();
  }
}

}  // namespace
