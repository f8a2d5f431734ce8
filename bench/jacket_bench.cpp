// The jacket's reader and status threads streaming one channel at 64000
// frames per second from a queue manager on this machine: the CPU share of
// one core that the two threads take (counter cpu_share_pct), while the
// benchmark's loop reads the FIFO as a measurement thread would.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/jacket/jacket.h"
#include "client/testing/service_fixture.h"

namespace {

// CPU seconds (user + system) of this process's threads whose name starts
// with prefix.
double ThreadCpuSeconds(const std::string& prefix) {
  double seconds = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (name.rfind(prefix, 0) != 0) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    // Fields after the name in brackets: utime and stime are 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) {
        stime = std::stod(field);
        break;
      }
    }
    seconds += (utime + stime) / tick;
  }
  ::closedir(dir);
  return seconds;
}

void BM_JacketStreamOneChannel(benchmark::State& state) {
  client::testing::RunningService service;
  service.StartFeeding();  // 1024 frames every 16 ms: the module's rate
  client::jacket::JacketOptions options;
  options.port = service.Port();
  client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Spekta, options);
  if (!jacket.Open()) {
    state.SkipWithError("the jacket did not open");
    return;
  }
  jacket.SetStreaming(false, true, false, 6400, 0);
  std::vector<int16_t> block(6400);
  jacket.Read(block.data(), nullptr, 12800);  // the stream runs

  const double cpuBefore = ThreadCpuSeconds("jacket-");
  const auto wallBefore = std::chrono::steady_clock::now();
  int64_t samples = 0;
  for (auto _ : state) {
    const int got = jacket.Read(block.data(), nullptr, 12800);
    benchmark::DoNotOptimize(block.data());
    samples += got / 2;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  const double cpu = ThreadCpuSeconds("jacket-") - cpuBefore;
  jacket.Close();
  state.counters["cpu_share_pct"] = 100.0 * cpu / wall;
  state.counters["frames_per_s"] = static_cast<double>(samples) / wall;
  state.SetItemsProcessed(samples);
}
// 0.1 s of signal per iteration: 100 iterations are 10 s of streaming, long
// enough for the 10 ms resolution of the thread clocks.
BENCHMARK(BM_JacketStreamOneChannel)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
