// The hardware thread on the virtual bus, on a manual clock: every wait of
// the thread advances the clock, so seconds of module time pass at once,
// and a condition checked at each wait stops the thread at a known point.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "service/acquisition.h"
#include "service/tests/module_fixture.h"
#include "service/usb/virtual_bus.h"
#include "sim/clock.h"
#include "sim/virtual_module.h"

namespace service {
namespace {

sim::VirtualModuleOptions StreamingModule() {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  options.fpgaConfigured = true;
  return options;
}

// A module, its bus, the queue and the hardware thread, run on the test's
// thread until stopWhen() holds at one of the thread's waits.
class HardwareRig {
 public:
  explicit HardwareRig(sim::VirtualModuleOptions options = StreamingModule())
      : module_(clock_, options), bus_(clock_, {&module_}), device_(bus_, DeviceOptions()) {}

  void RunUntil(std::function<bool()> stopWhen, int64_t limitMs = 600000) {
    stopWhen_ = std::move(stopWhen);
    limitMs_ = clock_.NowMs() + limitMs;
    stop_ = false;
    HardwareOptions options;
    options.sleep = [this](int ms) { Wait(ms); };
    options.nowMs = [this] { return clock_.NowMs(); };
    HardwareThread thread(device_, queue_, control_, stop_, options);
    thread.Run();
  }

  sim::ManualClock& Clock() { return clock_; }
  sim::VirtualModule& VirtualModule() { return module_; }
  Module& Device() { return device_; }
  SampleQueue& Queue() { return queue_; }
  ControlWord& Control() { return control_; }
  bool TimedOut() const { return timedOut_; }

 private:
  Module::Options DeviceOptions() {
    Module::Options options;
    options.sleep = [this](int ms) { clock_.AdvanceMs(ms); };
    options.stop = &stop_;
    return options;
  }
  void Wait(int ms) {
    clock_.AdvanceMs(ms);
    if (stopWhen_ && stopWhen_()) stop_ = true;
    if (clock_.NowMs() > limitMs_) {
      timedOut_ = true;
      stop_ = true;
    }
  }

  sim::ManualClock clock_;
  sim::VirtualModule module_;
  usb::VirtualBus bus_;
  std::atomic<bool> stop_{false};
  Module device_;
  SampleQueue queue_;
  ControlWord control_;
  std::function<bool()> stopWhen_;
  int64_t limitMs_ = 0;
  bool timedOut_ = false;
};

// A module whose FPGA loses its configuration while it streams (the FPGA
// start command with no configuration bytes after it) falls silent; the
// thread configures it again, and that restart is a re-initialisation:
// the queue starts over and its first frame carries 0x0040.
TEST(HardwareThread, AReconfiguredFpgaRestartsTheQueueWithTheReinitialisedBit) {
  testutil::ScratchConfig config;
  config.InstallShippedFirmware();
  testutil::LogCapture log;
  HardwareRig rig;
  int phase = 0;
  uint32_t resetsBefore = 0;
  int64_t storedAtLoss = 0;
  rig.RunUntil([&] {
    const SampleQueue::WriteState state = rig.Queue().GetWriteState();
    if (phase == 0 && state.framesStored >= 20 * 1024) {
      resetsBefore = state.resets;
      storedAtLoss = state.framesStored;
      uint8_t none[1] = {0};
      EXPECT_EQ(rig.Device().ModuleCommand(0x53, none, 0), 0);
      EXPECT_FALSE(rig.VirtualModule().FpgaConfigured());
      phase = 1;
    }
    // Stop once the stream is back and two blocks have come since.
    return phase == 1 && rig.VirtualModule().FpgaConfigured() &&
           (state.resets != resetsBefore ? state.framesStored : state.framesStored - storedAtLoss) >= 2048;
  });
  ASSERT_FALSE(rig.TimedOut());
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No samples from the module: configuring its FPGA again"),
            lines.end());
  const SampleQueue::WriteState state = rig.Queue().GetWriteState();
  EXPECT_EQ(state.resets, resetsBefore + 1);
  EXPECT_LT(state.framesStored, SampleQueue::kCapacityFrames);
  EXPECT_EQ(rig.Queue().ReadFrame(0).status & protocol::kStatusReinitialised, protocol::kStatusReinitialised);
  EXPECT_EQ(rig.Queue().ReadFrame(1024).status & protocol::kStatusReinitialised, 0);
}

// A buffer wrap fails the cycle and stores nothing of its block; the module
// is initialised again and the first frame after it carries 0x0240.
TEST(HardwareThread, ABufferWrapLeadsToAReinitialisationFlaggedOnItsFirstFrame) {
  testutil::LogCapture log;
  HardwareRig rig;
  rig.VirtualModule().SetDefaultSource(1, std::make_shared<sim::SineSource>(997.0, 0.5));
  int phase = 0;
  uint32_t resetsBefore = 0;
  rig.RunUntil([&] {
    const SampleQueue::WriteState state = rig.Queue().GetWriteState();
    if (phase == 0 && state.framesStored >= 4 * 1024) {
      resetsBefore = state.resets;
      rig.VirtualModule().InjectBufferWrap();
      phase = 1;
    }
    return phase == 1 && state.resets != resetsBefore && state.framesStored >= 2048;
  });
  ASSERT_FALSE(rig.TimedOut());
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Hardware Buffer Wrap"), lines.end());
  EXPECT_EQ(rig.Queue().GetWriteState().resets, resetsBefore + 1);
  EXPECT_EQ(rig.Queue().ReadFrame(0).status & 0x03FF, protocol::kStatusReinitialised | protocol::kStatusBufferWrap);
  EXPECT_EQ(rig.Queue().ReadFrame(1).status & 0x03FF, 0);
  EXPECT_EQ(rig.Queue().ReadFrame(1024).status & 0x03FF, 0);
  EXPECT_NE(rig.Queue().ReadFrame(1500).ch1, 0.0f);
}

// A fill-level exchange that fails (0xFFFF) ends acquisition: the module
// is no longer reported and nothing more is stored until it answers again.
TEST(HardwareThread, AModuleThatStopsAnsweringIsNoLongerReported) {
  HardwareRig rig;
  int phase = 0;
  int64_t storedAtSilence = 0;
  int64_t waitsSince = 0;
  rig.RunUntil([&] {
    const SampleQueue::WriteState state = rig.Queue().GetWriteState();
    if (phase == 0 && state.framesStored >= 4 * 1024) {
      EXPECT_TRUE(rig.Queue().ModuleConnected());
      storedAtSilence = state.framesStored;
      rig.VirtualModule().SetAnswering(false);
      phase = 1;
    }
    return phase == 1 && ++waitsSince > 50;
  });
  ASSERT_FALSE(rig.TimedOut());
  EXPECT_FALSE(rig.Queue().ModuleConnected());
  const SampleQueue::WriteState state = rig.Queue().GetWriteState();
  EXPECT_LE(state.framesStored - storedAtSilence, 4 * 1024);  // at most what the FIFO held
}

// A jump of the record counter turns its block into zeros whose first
// frame says that data was lost; the blocks around it are the tone.
TEST(HardwareThread, ACounterJumpStoresOneZeroBlockFlaggedAsLostData) {
  testutil::LogCapture log;
  HardwareRig rig;
  rig.VirtualModule().SetDefaultSource(1, std::make_shared<sim::SineSource>(997.0, 0.5));
  rig.VirtualModule().SetDefaultSource(2, std::make_shared<sim::SineSource>(997.0, 0.5, 1.0));
  int phase = 0;
  int64_t storedAtJump = 0;
  rig.RunUntil([&] {
    const SampleQueue::WriteState state = rig.Queue().GetWriteState();
    if (phase == 0 && state.framesStored >= 8 * 1024) {
      storedAtJump = state.framesStored;
      rig.VirtualModule().InjectCounterJump(100);
      phase = 1;
    }
    return phase == 1 && state.framesStored >= storedAtJump + 16 * 1024;
  });
  ASSERT_FALSE(rig.TimedOut());
  int zeroBlocks = 0;
  for (int64_t first = storedAtJump; first < storedAtJump + 16 * 1024; first += 1024) {
    bool allZero = true;
    for (int64_t f = first; f < first + 1024; ++f) {
      const Frame frame = rig.Queue().ReadFrame(static_cast<int32_t>(f));
      allZero = allZero && frame.ch1 == 0.0f && frame.ch2 == 0.0f;
    }
    if (!allZero) {
      EXPECT_NE(rig.Queue().ReadFrame(static_cast<int32_t>(first)).ch1, 0.0f);
      EXPECT_EQ(rig.Queue().ReadFrame(static_cast<int32_t>(first)).status & protocol::kStatusBufferWrap, 0);
      continue;
    }
    ++zeroBlocks;
    EXPECT_EQ(rig.Queue().ReadFrame(static_cast<int32_t>(first)).status & 0x03FF, protocol::kStatusBufferWrap);
    EXPECT_EQ(rig.Queue().ReadFrame(static_cast<int32_t>(first + 1)).status, 0);
  }
  EXPECT_EQ(zeroBlocks, 1);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Hardware queue overrun: ", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace service
