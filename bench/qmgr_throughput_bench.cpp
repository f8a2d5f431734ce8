// Queue-manager throughput: a writer stores 1024-frame blocks at 64000
// frames per second (as the hardware thread does) while K clients on real
// loopback sockets each ask for 3200-frame blocks of both channels as fast
// as the service answers. Reports whether every client kept up with real
// time, the frames dropped, and the CPU time spent per client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "service/log.h"
#include "service/protocol.h"
#include "service/queue_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kFramesPerRequest = 3200;
// Flags, 32 blocks of 200 values (4 + 800 bytes each), status.
constexpr size_t kReplyBytes = 8 + 32 * (4 + 800) + 2;
constexpr auto kRunTime = std::chrono::seconds(4);

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct ClientResult {
  int64_t framesInWindow = 0;
  int drops = 0;
  bool failed = false;
};

// One client: request, read the whole reply, repeat.
void RunClient(uint16_t port, Clock::time_point start, Clock::time_point end, ClientResult& result) {
  int fd = Connect(port);
  if (fd < 0) {
    result.failed = true;
    return;
  }
  std::vector<uint8_t> reply(kReplyBytes);
  const int32_t request[2] = {protocol::kGetSamples, kFramesPerRequest};
  while (Clock::now() < end) {
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
      result.failed = true;
      break;
    }
    ssize_t n = ::recv(fd, reply.data(), reply.size(), MSG_WAITALL);
    if (n != static_cast<ssize_t>(reply.size())) {
      result.failed = true;
      break;
    }
    uint16_t status;
    std::memcpy(&status, reply.data() + kReplyBytes - 2, 2);
    auto now = Clock::now();
    if (now >= start && now < end) {
      result.framesInWindow += kFramesPerRequest;
      if (status & protocol::kStatusFramesDropped) ++result.drops;
    }
  }
  ::close(fd);
}

// How a session builds and sends its replies.
struct Variant {
  int framesPerLock;
  size_t sendChunkBytes;
  int samplesPollMs;  // a waiting request looks again after each store or after this
};
const Variant kVariants[] = {
    {1, 0, 5},          // 0: a lock per frame, a send per block, a look every 5 ms
    {1024, 0, 5},       // 1: runs of up to 1024 frames per hold of the lock
    {1024, 65536, 5},   // 2: and replies sent in 64 KiB pieces
    {1024, 65536, 100}, // 3: and waiting requests woken by each stored block
};

// Args: K clients, variant.
void BM_ServeClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const Variant& variant = kVariants[state.range(1)];
  service::SetLogSink([](const std::string&) {});
  double worstRatio = 0, drops = 0, failed = 0, sessionCpuPerClient = 0, processCpu = 0;
  for (auto _ : state) {
    service::ServerOptions options;
    options.port = 0;
    options.acceptPauseMs = 0;
    options.listenBacklog = 512;
    options.session.framesPerLock = variant.framesPerLock;
    options.session.sendChunkBytes = variant.sendChunkBytes;
    options.session.samplesPollMs = variant.samplesPollMs;
    service::QueueManager manager(options);
    if (!manager.Start()) {
      state.SkipWithError("cannot listen");
      break;
    }
    service::SampleQueue& queue = manager.Queue();
    queue.SetModuleConnected(true);

    std::atomic<bool> stopWriter{false};
    std::thread writer([&] {
      std::vector<service::Frame> block(1024, service::Frame{0.5f, -0.5f, 0});
      auto next = Clock::now();
      while (!stopWriter.load()) {
        queue.StoreBlock(block);
        next += std::chrono::microseconds(16000);  // 1024 frames at 64000 per second
        std::this_thread::sleep_until(next);
      }
    });

    // The first second lets every client connect and reach steady state.
    auto start = Clock::now() + std::chrono::seconds(1);
    auto end = start + kRunTime;
    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back(RunClient, manager.Port(), start, end, std::ref(results[static_cast<size_t>(i)]));
    std::this_thread::sleep_until(start);
    double cpuStart = CpuSeconds();
    std::this_thread::sleep_until(end);
    double cpuEnd = CpuSeconds();
    for (auto& t : threads) t.join();
    stopWriter.store(true);
    writer.join();
    manager.Stop();

    const double expected = protocol::kFrameRateHz * std::chrono::duration<double>(kRunTime).count();
    worstRatio = 1e9;
    for (const ClientResult& r : results) {
      worstRatio = std::min(worstRatio, static_cast<double>(r.framesInWindow) / expected);
      drops += r.drops;
      failed += r.failed;
    }
    // Session threads' CPU covers their whole life (connect to close, about
    // the run plus one second); the process figure covers the window only
    // and includes the clients and the writer.
    double runSeconds = std::chrono::duration<double>(kRunTime).count();
    sessionCpuPerClient = static_cast<double>(manager.SessionCpuNs()) * 1e-9 / (runSeconds + 1.0) / clients * 100.0;
    processCpu = (cpuEnd - cpuStart) / runSeconds * 100.0;
  }
  state.counters["worst_rt_ratio"] = worstRatio;
  state.counters["drops"] = drops;
  state.counters["failed"] = failed;
  state.counters["session_cpu_pct_per_client"] = sessionCpuPerClient;
  state.counters["process_cpu_pct"] = processCpu;
  state.counters["process_cpu_pct_per_client"] = processCpu / clients;
  service::SetLogSink(nullptr);
}

void ClientCounts(benchmark::internal::Benchmark* b) {
  for (int64_t variant = 0; variant < 4; ++variant) {
    for (int64_t k : {1, 16, 64, 128, 192, 256, 384, 512}) b->Args({k, variant});
  }
  for (int64_t k : {768, 1024}) b->Args({k, 3});
}

BENCHMARK(BM_ServeClients)
    ->ArgNames({"clients", "variant"})
    ->Apply(ClientCounts)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
