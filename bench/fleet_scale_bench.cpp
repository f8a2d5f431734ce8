// How many Levmon nodes one broker holds: mosquitto on this machine,
// range(0) simulated nodes in one process (one MQTT connection each, driven
// by one poll loop), each publishing one interval message a second with
// QoS 1, and one subscriber that takes everything, as a store's consumer
// would. Counters: messages a second offered and delivered, the broker's
// share of a core, and its resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/levmon/fleet/interval.h"

namespace {

using namespace apps::levmon;
using namespace apps::levmon::fleet;
using Clock = std::chrono::steady_clock;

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

// Jiffies of CPU (user + system) and resident kB of a process.
void ProcessUse(pid_t pid, double& cpuSeconds, long& rssKb) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  rssKb = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rssKb = std::stol(line.substr(6));
  }
}

std::string IntervalMessage(uint64_t seq) {
  IntervalAggregator aggregator(10);
  LevelRecord r;
  for (int w = 0; w < kWeightings; ++w) {
    for (int i = 0; i < kLevelSetSize; ++i) r.Level(Weighting(w), LevelSetIndex(i)) = 61.7f + i * 0.13f;
  }
  for (int b = 0; b < kBands; ++b) r.words[measure::SLM::kWordOctaveLeqInterval + b] = 55.3f - b;
  for (int i = 0; i < 10; ++i) aggregator.Add(r, 1797149700000 + i * 100, false);
  return EncodeInterval("site-a-0001", seq, aggregator.TakeReady().at(0), {"RM61M", 42.8, -1});
}

void BM_BrokerWithNodes(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  mosquitto_lib_init();

  std::string pattern = (std::filesystem::temp_directory_path() / "fleet-scale-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  const int port = FreePort();
  std::ofstream(folder + "/mosquitto.conf") << "user root\nlistener " << port
                                            << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n"
                                               "max_inflight_messages 1000\n";
  const pid_t broker = ::fork();
  if (broker == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", (folder + "/mosquitto.conf").c_str(), nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::atomic<uint64_t> delivered{0};
  mosquitto* subscriber = mosquitto_new("fleet-consumer", true, &delivered);
  mosquitto_connect_callback_set(subscriber, [](mosquitto* m, void*, int) {
    mosquitto_subscribe(m, nullptr, "rm61/levmon/+/interval", 1);
  });
  mosquitto_message_callback_set(subscriber, [](mosquitto*, void* count, const mosquitto_message*) {
    ++*static_cast<std::atomic<uint64_t>*>(count);
  });
  mosquitto_connect(subscriber, "127.0.0.1", port, 30);
  mosquitto_loop_start(subscriber);

  std::vector<mosquitto*> clients;
  std::vector<std::string> topics;
  uint64_t acknowledged = 0;
  for (int i = 0; i < nodes; ++i) {
    const std::string id = "node-" + std::to_string(i);
    mosquitto* m = mosquitto_new(id.c_str(), true, &acknowledged);
    mosquitto_publish_callback_set(m, [](mosquitto*, void* count, int) { ++*static_cast<uint64_t*>(count); });
    if (mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
      state.SkipWithError("a node could not connect");
      break;
    }
    clients.push_back(m);
    topics.push_back("rm61/levmon/" + id + "/interval");
  }
  const std::string payload = IntervalMessage(48213);
  constexpr double kSeconds = 10;
  for (auto _ : state) {
    if (clients.size() != static_cast<size_t>(nodes)) break;
    double brokerCpu0, brokerCpu1;
    long rss = 0;
    ProcessUse(broker, brokerCpu0, rss);
    const uint64_t delivered0 = delivered.load();
    const uint64_t acked0 = acknowledged;
    const auto start = Clock::now();
    uint64_t sent = 0;
    std::vector<pollfd> fds(clients.size());
    auto lastMisc = start;
    while (Clock::now() - start < std::chrono::duration<double>(kSeconds)) {
      // Each node publishes once a second, the nodes spread over the second.
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const uint64_t due = static_cast<uint64_t>(elapsed * nodes);
      for (; sent < due; ++sent) {
        const size_t i = sent % clients.size();
        mosquitto_publish(clients[i], nullptr, topics[i].c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                          false);
      }
      for (size_t i = 0; i < clients.size(); ++i) {
        fds[i].fd = mosquitto_socket(clients[i]);
        fds[i].events = static_cast<short>(POLLIN | (mosquitto_want_write(clients[i]) ? POLLOUT : 0));
        fds[i].revents = 0;
      }
      ::poll(fds.data(), fds.size(), 5);
      for (size_t i = 0; i < clients.size(); ++i) {
        if (fds[i].revents & POLLIN) mosquitto_loop_read(clients[i], 1);
        if (fds[i].revents & POLLOUT) mosquitto_loop_write(clients[i], 1);
      }
      if (Clock::now() - lastMisc > std::chrono::seconds(1)) {
        for (auto* m : clients) mosquitto_loop_misc(m);
        lastMisc = Clock::now();
      }
    }
    // What was sent in the window may still be on its way: a second more.
    const auto settle = Clock::now();
    while (Clock::now() - settle < std::chrono::seconds(1)) {
      for (size_t i = 0; i < clients.size(); ++i) {
        fds[i].fd = mosquitto_socket(clients[i]);
        fds[i].events = static_cast<short>(POLLIN | (mosquitto_want_write(clients[i]) ? POLLOUT : 0));
      }
      ::poll(fds.data(), fds.size(), 5);
      for (size_t i = 0; i < clients.size(); ++i) {
        if (fds[i].revents & POLLIN) mosquitto_loop_read(clients[i], 1);
        if (fds[i].revents & POLLOUT) mosquitto_loop_write(clients[i], 1);
      }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ProcessUse(broker, brokerCpu1, rss);
    state.SetIterationTime(wall);
    state.counters["offered_per_s"] = static_cast<double>(sent) / kSeconds;
    state.counters["acked_fraction"] = static_cast<double>(acknowledged - acked0) / static_cast<double>(sent);
    state.counters["delivered_fraction"] = static_cast<double>(delivered.load() - delivered0) / static_cast<double>(sent);
    state.counters["broker_core_percent"] = 100.0 * (brokerCpu1 - brokerCpu0) / wall;
    state.counters["broker_rss_MB"] = static_cast<double>(rss) / 1024.0;
    state.counters["message_bytes"] = static_cast<double>(payload.size());
  }
  for (auto* m : clients) {
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
  }
  mosquitto_disconnect(subscriber);
  mosquitto_loop_stop(subscriber, false);
  mosquitto_destroy(subscriber);
  ::kill(broker, SIGTERM);
  ::waitpid(broker, nullptr, 0);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BrokerWithNodes)->Arg(100)->Arg(1000)->Arg(2000)->Arg(4000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
