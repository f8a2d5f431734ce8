// Speed of the module access path: Intel HEX parsing, and one acquisition
// cycle (fill-level poll, data request, 8192-byte block) over the virtual
// module's bus, against the 16 ms of signal that one block holds.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "service/firmware.h"
#include "service/module.h"
#include "service/usb/virtual_bus.h"
#include "sim/virtual_module.h"

namespace {

void BM_ParseControllerHex(benchmark::State& state) {
  std::ifstream in(std::string(RM61_FIRMWARE_DIR) + "/" + service::kControllerFirmwareFile,
                   std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    auto images = service::ParseControllerHex(text);
    benchmark::DoNotOptimize(images);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseControllerHex);

void BM_AcquisitionCycleVirtual(benchmark::State& state) {
  sim::ManualClock clock;
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule vm(clock, options);
  service::usb::VirtualBus bus(clock, {&vm});
  service::Module module(bus);
  if (!module.FindModule() || !module.BringUp()) {
    state.SkipWithError("virtual module did not come up");
    return;
  }
  std::vector<uint8_t> block(8192);
  for (auto _ : state) {
    clock.AdvanceMs(16);  // 1024 frames arrive
    module.SendControlWord(0x9BA8 + 3);
    module.SendControlWord(0x9BA8 + 1);
    module.RequestData(block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  // Frames per second of host time; real time needs 64000.
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1024,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcquisitionCycleVirtual);

}  // namespace

BENCHMARK_MAIN();
