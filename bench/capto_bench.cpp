// The recorder's capture and writer threads: CPU time of one 2048-frame
// capture block (filter, meters, queue) and of writing it out, against the
// 32 ms the block lasts; and the writer's stall that the buffer pool absorbs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/capto/recorder.h"
#include "client/jacket/jacket.h"
#include "client/prompts.h"

namespace {

// A jacket that never delivers: the benchmark feeds blocks itself.
class IdleJacket final : public client::jacket::CJacket {
 public:
  bool Open() override { return true; }
  void Close() override {}
  bool IsPresent() override { return true; }
  void SetGain(int, int) override {}
  void SetInput(int, uint8_t) override {}
  void SetStreaming(bool, bool, bool, int, int) override {}
  int GetSampleRate() override { return 64000; }
  int Read(void*, void*, int) override { return 0; }
  bool GetBuildTag(std::string&) override { return false; }
  bool GetDriverInfo(client::jacket::DriverInfo&) override { return false; }
  bool ReadPage(int, uint8_t*) override { return false; }
  bool WritePage(int, const uint8_t*) override { return false; }
  bool GetVersionString(std::string&) override { return false; }
};

class QuietPrompts final : public client::Prompts {
 public:
  void Message(const std::string&, const std::string&) override {}
  bool Question(const std::string&, const std::string&) override { return true; }
};

// Stereo recording with the 80 Hz filter into a file in TMPDIR: each
// iteration is one capture block; the writer thread writes as it would.
// The time per iteration over 32 ms is the share of one core.
void BM_StereoRecordingBlock(benchmark::State& state) {
  IdleJacket jacket;
  QuietPrompts prompts;
  capto::CRecorder recorder(jacket, prompts);
  recorder.Start();
  recorder.SelectInput(6);
  recorder.SetHighPassCorner(80);
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp ? tmp : "/tmp") + "/capto_bench.wav";
  recorder.OpenWorkingFile(path, false);
  std::vector<int16_t> a(capto::kBlockFrames), b(capto::kBlockFrames), sa, sb;
  for (int i = 0; i < capto::kBlockFrames; ++i) {
    a[i] = static_cast<int16_t>(10000 * std::sin(0.1 * i));
    b[i] = static_cast<int16_t>(8000 * std::sin(0.07 * i));
  }
  recorder.StartRecording(true);
  int blocks = 0;
  for (auto _ : state) {
    sa = a;
    sb = b;
    recorder.ProcessBlock(sa.data(), sb.data());
    // Keep the file small: a new take every 512 blocks (16 MB).
    if (++blocks % 512 == 0) {
      state.PauseTiming();
      recorder.StopRecording(true);
      recorder.OpenWorkingFile(path, false);
      recorder.StartRecording(true);
      state.ResumeTiming();
    }
  }
  recorder.StopRecording(true);
  recorder.Shutdown();
  ::unlink(path.c_str());
  state.counters["block_ms"] = 32.0;
}
BENCHMARK(BM_StereoRecordingBlock)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The filter alone, both channels of one block.
void BM_HighPassBlock(benchmark::State& state) {
  capto::CHighPass filter;
  filter.SetCorner(80);
  std::vector<int16_t> x(capto::kBlockFrames);
  for (int i = 0; i < capto::kBlockFrames; ++i) x[i] = static_cast<int16_t>(10000 * std::sin(0.1 * i));
  for (auto _ : state) {
    filter.Filter(x.data(), x.data(), capto::kBlockFrames);
    filter.Filter(x.data(), x.data(), capto::kBlockFrames);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK(BM_HighPassBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
