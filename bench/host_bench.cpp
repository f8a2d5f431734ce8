// The service host's costs: decoding one module block in the hardware
// thread, and the CPU share of the whole rm61qmgr process while it streams
// the virtual module to 1, 8 or 32 clients (both channels, 3200-frame
// requests).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "service/acquisition.h"

namespace {

// A block as the module sends it: counters running on, noise in both channels.
service::RawBlock NoiseBlock() {
  service::RawBlock raw{};
  std::mt19937 random(61);
  for (size_t r = 0; r < service::kBlockRecords; ++r) {
    uint8_t* p = raw.data() + r * service::kRecordBytes;
    const uint16_t header = static_cast<uint16_t>((r + 1) & 0x3FF);
    p[0] = static_cast<uint8_t>(header >> 8);
    p[4] = static_cast<uint8_t>(header);
    for (int i : {1, 2, 3, 5, 6, 7}) p[i] = static_cast<uint8_t>(random());
  }
  return raw;
}

// One iteration is one block of 1024 records (16 ms of signal).
void BM_DecodeBlock(benchmark::State& state) {
  const service::RawBlock raw = NoiseBlock();
  service::FrameBlock frames;
  for (auto _ : state) {
    uint16_t last = 0;
    benchmark::DoNotOptimize(service::DecodeBlock(raw, last, frames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(service::kBlockRecords));
}
BENCHMARK(BM_DecodeBlock);

// CPU time (user + system) of a process in seconds, from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// rm61qmgr /t --sim on a free port, its log in a file.
class Service {
 public:
  explicit Service(const std::string& scene) {
    log_ = "/tmp/rm61-host-bench-" + std::to_string(getpid()) + ".log";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      setenv("RM61_PORT", "0", 1);
      execl(RM61QMGR_PATH, RM61QMGR_PATH, "/t", ("--sim=" + scene).c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(log_);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t at = text.find("Listening on 127.0.0.1 port ");
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 28);
    }
  }
  ~Service() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::remove(log_.c_str());
  }
  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

void BM_ServiceCpuWhileStreaming(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  // A sine on every input: the virtual module's own rendering stays small
  // beside the service's work.
  const std::string scene = "/tmp/rm61-host-bench-" + std::to_string(getpid()) + ".scene";
  std::ofstream(scene) << "firmware running\nmic both: sine 1000 Hz 94 dB\nline both: sine 1000 Hz 1 V\n";
  Service service(scene);
  if (service.Port() == 0) {
    state.SkipWithError("rm61qmgr did not start");
    return;
  }
  client::MertleOptions options;
  options.waitMode = client::WaitMode::Blocking;
  options.port = service.Port();
  {
    client::CMertle probe(options);
    probe.Connect();
    for (int i = 0; i < 300 && probe.GetStatus() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> frames{0};
  std::vector<std::unique_ptr<client::CMertle>> connections;
  std::vector<std::thread> readers;
  for (int c = 0; c < clients; ++c) {
    connections.push_back(std::make_unique<client::CMertle>(options));
    client::CMertle* connection = connections.back().get();
    connection->Connect();
    readers.emplace_back([connection, &stop, &frames] {
      std::vector<float> one(3200), two(3200);
      while (!stop) {
        uint16_t status = 0;
        if (!connection->GetSamples(one.data(), two.data(), 3200, status)) break;
        frames += 3200;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all clients at the newest frames

  double cpu = 0.0, wall = 0.0;
  const int64_t framesBefore = frames.load();
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds(service.Pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds(service.Pid()) - cpu0;
  }
  const int64_t served = frames.load() - framesBefore;
  stop = true;
  for (auto& connection : connections) connection->Interrupt();
  for (auto& reader : readers) reader.join();
  std::remove(scene.c_str());
  state.counters["service_cpu_pct"] = 100.0 * cpu / wall;
  state.counters["frames_per_client_per_s"] = static_cast<double>(served) / wall / clients;
}
BENCHMARK(BM_ServiceCpuWhileStreaming)->Arg(1)->Arg(8)->Arg(32)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
