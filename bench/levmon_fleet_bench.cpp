// The fleet node's cost: an interval summed and encoded, the disk queue's
// append (synced) and removal, a message through a real broker on loopback
// until it is acknowledged, and a whole node at one message a second
// (share of a core). Counters give the queue's disk bytes per message from
// /proc/self/io.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "apps/levmon/fleet/disk_queue.h"
#include "apps/levmon/fleet/fleet_node.h"
#include "apps/levmon/fleet/interval.h"
#include "apps/levmon/fleet/mqtt_publisher.h"

namespace {

using namespace apps::levmon;
using namespace apps::levmon::fleet;

LevelRecord Record(float level) {
  LevelRecord r;
  for (int w = 0; w < kWeightings; ++w) {
    for (int i = 0; i < kLevelSetSize; ++i) r.Level(Weighting(w), LevelSetIndex(i)) = level + i * 0.1f;
  }
  for (int b = 0; b < kBands; ++b) r.words[measure::SLM::kWordOctaveLeqInterval + b] = level - b;
  return r;
}

std::string ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fleet-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Bytes this process caused to be written to storage (/proc/self/io).
int64_t WrittenBytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One 1 s interval: ten records summed, closed and encoded.
void BM_IntervalEncode(benchmark::State& state) {
  IntervalAggregator aggregator(10);
  const LevelRecord record = Record(62.0f);
  uint64_t seq = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) aggregator.Add(record, 1797149700000 + i * 100, false);
    for (const auto& interval : aggregator.TakeReady()) {
      const std::string message = EncodeInterval("site-a-01", ++seq, interval, {"RM61M", 42.8, -1});
      bytes = message.size();
      benchmark::DoNotOptimize(message.data());
    }
  }
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IntervalEncode);

// Append (with fdatasync when range(0) is 1) and removal of one message of
// the encoded size.
void BM_QueueAppendRemove(benchmark::State& state) {
  const std::string folder = ScratchFolder();
  DiskQueue queue;
  QueueOptions options;
  options.folder = folder;
  options.sync = state.range(0) != 0;
  std::string error;
  if (!queue.Open(options, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string payload(1300, 'x');
  const int64_t written = WrittenBytes();
  for (auto _ : state) {
    const uint64_t seq = queue.Append([&](uint64_t) { return payload; }, error);
    queue.RemoveThrough(seq);
  }
  ::sync();
  state.counters["disk_bytes_per_msg"] =
      static_cast<double>(WrittenBytes() - written) / static_cast<double>(state.iterations());
  queue.Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_QueueAppendRemove)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// mosquitto on loopback (plain, anonymous, in memory) for the benchmarks.
class LocalBroker {
 public:
  explicit LocalBroker(const std::string& folder) : port_(FreePort()) {
    const std::string conf = folder + "/mosquitto.conf";
    std::ofstream(conf) << "user root\nlistener " << port_ << " 127.0.0.1\nallow_anonymous true\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), nullptr);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~LocalBroker() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }

 private:
  int port_;
  pid_t pid_;
};

// Messages appended (synced) and sent until the broker acknowledged them
// and the queue removed them; CPU of this process (both threads) per
// message.
void BM_PublishAcknowledged(benchmark::State& state) {
  const std::string folder = ScratchFolder();
  LocalBroker broker(folder);
  DiskQueue queue;
  QueueOptions queueOptions;
  queueOptions.folder = folder + "/queue";
  std::string error;
  queue.Open(queueOptions, error);
  PublisherOptions options;
  options.url = "mqtt://127.0.0.1:" + std::to_string(broker.Port());
  ParseBrokerUrl(options.url, options.address, error);
  options.clientId = "bench";
  options.intervalTopic = "bench/interval";
  options.statusTopic = "bench/status";
  options.healthTopic = "bench/health";
  options.drainPerS = 100000;
  MqttPublisher publisher(queue, options);
  publisher.Start();
  for (int i = 0; i < 500 && !publisher.Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!publisher.Connected()) {
    state.SkipWithError("no broker");
    return;
  }
  const std::string payload(1300, 'x');
  const double cpu = ProcessCpuSeconds();
  // Batches of 100: the publisher's loop wakes every 50 ms, and waiting
  // here sleeps, so the CPU counted is the work of sending.
  constexpr int kBatch = 100;
  for (auto _ : state) {
    uint64_t seq = 0;
    for (int i = 0; i < kBatch; ++i) seq = queue.Append([&](uint64_t) { return payload; }, error);
    while (queue.FrontSeq() != 0 && queue.FrontSeq() <= seq) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["cpu_us_per_msg"] =
      (ProcessCpuSeconds() - cpu) * 1e6 / static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
  publisher.Stop(0);
  queue.Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PublishAcknowledged)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole node for 20 s of wall time: ten records a second into 1 s
// intervals, queue, publisher, health; the share of one core it took
// (this process: the tick's work and the publisher's thread) and the disk
// bytes it wrote, per hour.
void BM_NodeAtOneMessagePerSecond(benchmark::State& state) {
  const std::string folder = ScratchFolder();
  LocalBroker broker(folder);
  for (auto _ : state) {
    FleetNode node;
    FleetConfig config;
    config.url = "mqtt://127.0.0.1:" + std::to_string(broker.Port());
    config.nodeId = "bench";
    config.queueFolder = folder + "/queue";
    std::string error;
    if (!node.Open(config, folder, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    node.Start();
    NodeFacts facts{true, true, "RM61M", 42.8};
    const LevelRecord record = Record(62.0f);
    const int64_t written = WrittenBytes();
    const double cpu = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kSeconds = 20;
    // The display tick's rhythm: a record or two every 150 ms.
    for (int r = 0; r < kSeconds * 10; ++r) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (r + 1)));
      node.TakeRecords({record}, 1);
      node.Poll(facts);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = ProcessCpuSeconds() - cpu;
    ::sync();
    const double bytes = static_cast<double>(WrittenBytes() - written);
    state.SetIterationTime(wall);
    state.counters["core_percent"] = 100.0 * used / wall;
    state.counters["disk_MB_per_hour"] = bytes / wall * 3600 / 1e6;
    state.counters["published"] = static_cast<double>(node.Queued());
    node.Finish(2000);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NodeAtOneMessagePerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
