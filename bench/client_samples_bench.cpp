// Speed of CMertle's sample path: Get Samples round trips against a loopback
// peer that answers with a ready-made reply, so the figure is the client's
// own cost (request, block reassembly, status) plus the loopback transfer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client/mertle.h"
#include "client/testing/fake_server.h"

namespace {

// The reply to Get Samples for frames frames of both channels, as the
// service lays it out: flags, blocks of at most 200 values, status word.
std::vector<uint8_t> SampleReply(int frames) {
  std::vector<uint8_t> bytes;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  const int32_t one = 1;
  put(&one, 4);
  put(&one, 4);
  int values = frames * 2;
  for (int done = 0; done < values;) {
    const int32_t k = std::min(200, values - done);
    put(&k, 4);
    for (int i = 0; i < k; ++i) {
      const float v = static_cast<float>((done + i) % 1000) / 1000.0f;
      put(&v, 4);
    }
    done += k;
  }
  const uint16_t status = 0x0010;
  put(&status, 2);
  return bytes;
}

void BM_GetSamples(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::vector<uint8_t> reply = SampleReply(frames);
  client::testing::FakeServer server([&](client::testing::FakePeer& peer) {
    int32_t code, n;
    while (peer.ReadInt32(code) && peer.ReadInt32(n)) peer.Write(reply.data(), reply.size());
  });
  client::MertleOptions options =
      client::OptionsFor(state.range(1) ? client::Program::Ohmra : client::Program::Levmon);
  options.port = server.Port();
  client::CMertle mertle(options);
  if (!mertle.Connect()) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<float> ch1(static_cast<size_t>(frames)), ch2(static_cast<size_t>(frames));
  for (auto _ : state) {
    uint16_t status = 0;
    if (!mertle.GetSamples(ch1.data(), ch2.data(), frames, status)) {
      state.SkipWithError("Get Samples failed");
      break;
    }
    benchmark::DoNotOptimize(ch1.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames / 64000.0, benchmark::Counter::kIsRate);
}

// Frame counts of the programs (RM61 3200, the others 6400); polling and
// blocking waits.
BENCHMARK(BM_GetSamples)
    ->ArgNames({"frames", "blocking"})
    ->Args({3200, 0})
    ->Args({6400, 0})
    ->Args({6400, 1})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
