// The hardware thread on the virtual bus, on a manual clock: every wait of
// the thread advances the clock, so seconds of module time pass at once,
// and a condition checked at each wait stops the thread at a known point.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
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
  // A FIFO large enough not to overrun while the module is closed and
  // brought up again: no records are lost but the wrapped block.
  sim::VirtualModuleOptions options = StreamingModule();
  options.fifoCapacityBytes = 32768 * 8;
  HardwareRig rig(options);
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

// The same loss while the module is initialised again after a buffer wrap,
// just before the fixed control word 0x1BA8 (whose reply the thread does
// not read): that word must not take the overrun report, so the first poll
// still tells. A FIFO of 32768 records keeps the wait before it from
// overrunning on its own; the frame after its 32768 records says so.
TEST(HardwareThread, AnOverrunWhileTheModuleIsReinitialisedIsFlaggedToo) {
  testutil::LogCapture log;
  sim::VirtualModuleOptions options = StreamingModule();
  options.fifoCapacityBytes = 32768 * 8;
  HardwareRig rig(options);
  int phase = 0;
  rig.RunUntil([&] {
    const SampleQueue::WriteState state = rig.Queue().GetWriteState();
    if (phase == 0 && state.framesStored >= 4 * 1024) {
      rig.VirtualModule().InjectBufferWrap();
      phase = 1;
    } else if (phase == 1 && rig.VirtualModule().ControlWord() == 0x8000) {
      // The last wait of the initialisation: nothing more is made before
      // the first block is read.
      const int64_t held = static_cast<int64_t>(rig.VirtualModule().FifoFillBytes() / 8);
      rig.Clock().Advance((32768 - held + 2048) * 15625);
      phase = 2;
    }
    return phase == 2 && state.resets == 2 && state.framesStored >= 32768 + 4096;
  });
  ASSERT_FALSE(rig.TimedOut());
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Hardware queue overrun: ", 0) == 0; }),
            0);
  EXPECT_EQ(rig.Queue().ReadFrame(32768).status & protocol::kStatusBufferWrap, protocol::kStatusBufferWrap);
  EXPECT_EQ(rig.Queue().ReadFrame(32768 + 4095).status & protocol::kStatusBufferWrap, 0);
}

// --- a scripted module: exact fill levels and blocks --------------------------

// One command the module received: its code and, for 0x58, its value.
struct Command {
  uint8_t code = 0;
  uint16_t value = 0;
};

// Answers the fill-level poll with the levels of a script (then 0), and
// data requests with blocks whose counters run on, one of them with a
// counter jump if asked. Records every command.
struct ScriptState {
  std::mutex lock;
  std::deque<uint16_t> fills;
  std::vector<Command> commands;
  int jumpInBlock = -1;  // the block (counting from 0) with a jump
  int jumpAtRecord = 500;
  int jumpTo = -1;  // the counter after the jump; -1: 100 records further on
  // The data request (counting from 0) whose response never comes, although
  // the module took its block out of the FIFO: 1024 records are lost, and
  // the counters after them run on as if nothing happened.
  int failResponseOfRequest = -1;
  int dataRequests = 0;
  int blocksSent = 0;
  uint16_t counter = 1;
  uint8_t pendingCode = 0;
  uint16_t pendingReply = 0;
};

class ScriptedHandle final : public usb::Handle {
 public:
  explicit ScriptedHandle(ScriptState& state) : state_(state) {}
  usb::Status GetDeviceDescriptor(usb::DeviceDescriptor& d) override {
    d.bytes = {18, 1, 0, 2, 0, 0, 0, 64, 0x6F, 0x56, 0x4D, 0x52, 2, 1, 0, 0, 0, 1};
    return usb::kSuccess;
  }
  usb::Status GetStringDescriptor(uint8_t, uint16_t, uint8_t*, size_t, size_t& length) override {
    length = 0;
    return usb::kSuccess;
  }
  usb::Status SetConfiguration(const usb::Configuration&) override { return usb::kSuccess; }
  usb::Status VendorOut(const usb::VendorRequest&, const uint8_t*, size_t, int) override { return usb::kSuccess; }
  usb::Status ResetPipe(uint8_t) override { return usb::kSuccess; }
  void CancelTransfers() override {}
  usb::Status BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, int, size_t& moved) override {
    std::lock_guard<std::mutex> guard(state_.lock);
    moved = length;
    if (endpoint == 0x02) {
      Command c{data[0], static_cast<uint16_t>(data[2] | data[3] << 8)};
      state_.commands.push_back(c);
      state_.pendingCode = c.code;
      state_.pendingReply = 0;
      if (c.code == 0xA5) ++state_.dataRequests;
      // Polls (control word + 3) take the next fill level of the script;
      // every other control word is answered with 0.
      if (c.code == 0x58 && c.value == protocol::kControlWordAtStart + 3) {
        if (!state_.fills.empty()) {
          state_.pendingReply = state_.fills.front();
          state_.fills.pop_front();
        }
      }
    } else if (endpoint == 0x86) {
      if (state_.pendingCode == 0xA5 && state_.dataRequests - 1 == state_.failResponseOfRequest) {
        state_.pendingCode = 0;
        ++state_.blocksSent;
        moved = 0;
        return usb::kErrorTimeout;
      }
      std::memset(data, 0, length);
      data[0] = state_.pendingCode;
      data[2] = static_cast<uint8_t>(state_.pendingReply);
      data[3] = static_cast<uint8_t>(state_.pendingReply >> 8);
    } else if (endpoint == 0x88) {
      std::memset(data, 0, length);
      const bool jump = state_.blocksSent++ == state_.jumpInBlock;
      for (size_t r = 0; r < std::min<size_t>(length / 8, 1024); ++r) {
        if (jump && static_cast<int>(r) == state_.jumpAtRecord) {
          state_.counter = static_cast<uint16_t>(state_.jumpTo >= 0 ? state_.jumpTo : (state_.counter + 100) & 0x3FF);
        }
        data[8 * r] = static_cast<uint8_t>(state_.counter >> 8);
        data[8 * r + 4] = static_cast<uint8_t>(state_.counter);
        data[8 * r + 2] = 0x10;  // a value that is not zero
        state_.counter = static_cast<uint16_t>((state_.counter + 1) & 0x3FF);
      }
    }
    return usb::kSuccess;
  }

 private:
  ScriptState& state_;
};

class ScriptedList final : public usb::DeviceList {
 public:
  explicit ScriptedList(ScriptState& state) : state_(state) {}
  size_t Count() const override { return 1; }
  usb::Status Open(size_t instance, std::shared_ptr<usb::Handle>& handle) override {
    if (instance != 0) return usb::kErrorNoSuchInstance;
    handle = std::make_shared<ScriptedHandle>(state_);
    return usb::kSuccess;
  }

 private:
  ScriptState& state_;
};

class ScriptedBus final : public usb::Bus {
 public:
  ScriptState state;
  std::unique_ptr<usb::DeviceList> BuildDeviceList(uint16_t, uint16_t) override {
    return std::make_unique<ScriptedList>(state);
  }
};

// Runs the hardware thread on the scripted module until the fill script is
// used up (the next poll answers 0), and returns the waits it made.
std::vector<int> RunScript(ScriptedBus& bus, SampleQueue& queue) {
  std::atomic<bool> stop{false};
  std::vector<int> waits;
  Module::Options deviceOptions;
  deviceOptions.sleep = [](int) {};
  deviceOptions.stop = &stop;
  Module device(bus, deviceOptions);
  ControlWord control;
  HardwareOptions options;
  int64_t nowMs = 0;
  options.nowMs = [&nowMs] { return nowMs; };
  options.sleep = [&](int ms) {
    waits.push_back(ms);
    nowMs += ms;
    std::lock_guard<std::mutex> guard(bus.state.lock);
    if (bus.state.fills.empty() || waits.size() > 1000) stop = true;
  };
  HardwareThread thread(device, queue, control, stop, options);
  thread.Run();
  return waits;
}

// Fill levels below 8400 bytes make the thread wait 50 ms without reading;
// 8400 and above (also with the overrun bit) read one block each; 0xFFFF
// is a failed exchange that ends acquisition.
TEST(HardwareThreadScripted, TheReadThresholdAndTheFailedPoll) {
  ScriptedBus bus;
  bus.state.fills = {8399, 0, 8400, 0x8000 | 9000, 8399, 0xFFFF};
  SampleQueue queue;
  testutil::LogCapture log;
  const std::vector<int> waits = RunScript(bus, queue);
  // After the fixed control word 0x1BA8: poll, wait; poll, wait; poll, read;
  // poll, read; poll, wait; poll fails.
  std::vector<Command> cycle;
  {
    std::lock_guard<std::mutex> guard(bus.state.lock);
    const auto& all = bus.state.commands;
    auto fixed = std::find_if(all.begin(), all.end(), [](const Command& c) { return c.value == 0x1BA8; });
    ASSERT_NE(fixed, all.end());
    cycle.assign(fixed + 1, all.end());
  }
  std::string shape;
  for (const Command& c : cycle) {
    if (c.code == 0x58 && c.value == 0x9BAB) shape += "P";
    else if (c.code == 0x58 && c.value == 0x9BA9) shape += "+";
    else if (c.code == 0xA5) shape += "D";
    else shape += "?";
  }
  EXPECT_EQ(shape, "PPP+DP+DPP");
  EXPECT_EQ(queue.GetWriteState().framesStored, 2 * 1024);
  EXPECT_FALSE(queue.ModuleConnected());
  EXPECT_EQ(std::count(waits.begin(), waits.end(), kBelowThresholdSleepMs), 3);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "fifo queue overun: interval = 0"), lines.end());
}

// A counter jump sends the poll value with bit 3 cleared once, and the
// block it was found in becomes zeros whose first frame says data was lost.
TEST(HardwareThreadScripted, ACounterJumpSendsItsCommandOnce) {
  ScriptedBus bus;
  bus.state.fills = {9000, 9000, 9000};
  bus.state.jumpInBlock = 1;
  SampleQueue queue;
  testutil::LogCapture log;
  RunScript(bus, queue);
  std::vector<uint16_t> values;
  {
    std::lock_guard<std::mutex> guard(bus.state.lock);
    for (const Command& c : bus.state.commands)
      if (c.code == 0x58) values.push_back(c.value);
  }
  EXPECT_EQ(std::count(values.begin(), values.end(), static_cast<uint16_t>(0x9BAB & ~0x0008)), 1);
  ASSERT_EQ(queue.GetWriteState().framesStored, 3 * 1024);
  EXPECT_NE(queue.ReadFrame(0).ch1, 0.0f);
  EXPECT_EQ(queue.ReadFrame(1024).ch1, 0.0f);
  EXPECT_EQ(queue.ReadFrame(1024 + 600).ch1, 0.0f);
  EXPECT_EQ(queue.ReadFrame(1024).status, protocol::kStatusBufferWrap);
  EXPECT_NE(queue.ReadFrame(2048).ch1, 0.0f);
  EXPECT_EQ(queue.ReadFrame(2048).status, 0);
  EXPECT_EQ(queue.ReadFrame(0).status, protocol::kStatusReinitialised);
}

// A jump is a jump wherever it lands: also onto counter 0, and also from a
// record whose counter is 0 (the first block's counters run 1 .. 1023, 0,
// so the second block's first record follows a 0).
TEST(HardwareThreadScripted, ACounterJumpToOrFromZeroIsFlaggedToo) {
  struct Case {
    const char* what;
    int atRecord;
    int to;
  };
  const Case cases[] = {
      {"onto counter 0", 500, 0},
      {"from counter 0", 0, 300},
      {"onto 0 at the block's start", 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedBus bus;
    bus.state.fills = {9000, 9000, 9000};
    bus.state.jumpInBlock = 1;
    bus.state.jumpAtRecord = c.atRecord;
    bus.state.jumpTo = c.to;
    SampleQueue queue;
    testutil::LogCapture log;
    RunScript(bus, queue);
    ASSERT_EQ(queue.GetWriteState().framesStored, 3 * 1024) << c.what;
    EXPECT_EQ(queue.ReadFrame(1024 + 600).ch1, 0.0f) << c.what;
    EXPECT_EQ(queue.ReadFrame(1024).status, protocol::kStatusBufferWrap) << c.what;
    EXPECT_NE(queue.ReadFrame(2048).ch1, 0.0f) << c.what;
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Hardware queue overrun: ", 0) == 0; }),
              1)
        << c.what;
  }
}

// A data request whose response does not come delivers no block, while
// the module may already have taken 1024 records out of its FIFO: records
// that the 10-bit counters cannot show as missing. The block becomes zeros
// whose first frame says data was lost, never the previous block again.
TEST(HardwareThreadScripted, AFailedDataRequestStoresZerosFlaggedAsLostData) {
  ScriptedBus bus;
  bus.state.fills = {9000, 9000, 9000};
  bus.state.failResponseOfRequest = 1;
  SampleQueue queue;
  testutil::LogCapture log;
  RunScript(bus, queue);
  ASSERT_EQ(queue.GetWriteState().framesStored, 3 * 1024);
  EXPECT_NE(queue.ReadFrame(0).ch1, 0.0f);
  for (int32_t f = 1024; f < 2048; ++f) ASSERT_EQ(queue.ReadFrame(f).ch1, 0.0f) << "frame " << f;
  EXPECT_EQ(queue.ReadFrame(1024).status, protocol::kStatusBufferWrap);
  EXPECT_EQ(queue.ReadFrame(1025).status, 0);
  EXPECT_NE(queue.ReadFrame(2048).ch1, 0.0f);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Failure in data response"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GetData failed"), lines.end());
}

// An overrun report bounds where the lost records lie: behind the records
// the FIFO holds, so within the next level / 8 + 1 records (a saturated
// level bounds nothing until a later poll does). Every frame in that
// stretch says that data may be lost there, whatever the counters show.
TEST(HardwareThreadScripted, AnOverrunReportFlagsEveryFrameTheLossMayPrecede) {
  struct Case {
    const char* what;
    std::deque<uint16_t> fills;
    std::vector<int> flagged;  // per stored block: its first frames flagged
  };
  const Case cases[] = {
      {"level known", {0x8000 | 2048, 9000, 9000}, {257, 0, 0}},
      {"saturated, then known", {0x8000 | 0x7FFE, 0x7FFE, 9000, 9000}, {1024, 1024, 1024, 102}},
      {"a second report", {0x8000 | 9000, 0x8000 | 9000, 9000}, {1024, 1024, 102}},
      {"no report", {9000, 9000}, {0, 0}},
  };
  for (const Case& c : cases) {
    ScriptedBus bus;
    bus.state.fills = c.fills;
    SampleQueue queue;
    testutil::LogCapture log;
    RunScript(bus, queue);
    ASSERT_EQ(queue.GetWriteState().framesStored, static_cast<int64_t>(c.flagged.size()) * 1024) << c.what;
    for (size_t b = 0; b < c.flagged.size(); ++b) {
      int first = 0;
      int all = 0;
      for (int r = 0; r < 1024; ++r) {
        const bool marked = (queue.ReadFrame(static_cast<int32_t>(b * 1024 + r)).status & protocol::kStatusBufferWrap) != 0;
        all += marked ? 1 : 0;
        if (marked && first == r) ++first;
      }
      EXPECT_EQ(first, c.flagged[b]) << c.what << ", block " << b;
      EXPECT_EQ(all, c.flagged[b]) << c.what << ", block " << b;
    }
  }
}

// Where the counters show the gap, the loss the report bounded is found:
// the frames after it follow no loss and say none, however far the
// report's bound reached. A client that starts reading just after the gap
// (as one does that connects while the service drains a FIFO that overran
// at start-up) records without a false alarm. A second report still
// bounds a loss of its own.
TEST(HardwareThreadScripted, AGapTheCountersShowEndsTheReportsBound) {
  struct Case {
    const char* what;
    std::deque<uint16_t> fills;
    std::vector<int> flagged;  // per stored block: its first frames flagged
  };
  const Case cases[] = {
      // 9000 bytes bound the loss within 1126 records; it lies in block 1.
      {"one report", {0x8000 | 0x7FFE, 9000, 9000, 9000}, {1024, 1, 0, 0}},
      // The second report bounds another loss, which the counters may not
      // show (a whole number of counter turns): its bound stands.
      {"two reports", {0x8000 | 0x7FFE, 0x8000 | 9000, 9000, 9000}, {1024, 1024, 102, 0}},
  };
  for (const Case& c : cases) {
    ScriptedBus bus;
    bus.state.fills = c.fills;
    bus.state.jumpInBlock = 1;
    bus.state.jumpAtRecord = 500;
    SampleQueue queue;
    testutil::LogCapture log;
    RunScript(bus, queue);
    ASSERT_EQ(queue.GetWriteState().framesStored, static_cast<int64_t>(c.flagged.size()) * 1024) << c.what;
    for (size_t b = 0; b < c.flagged.size(); ++b) {
      int first = 0;
      int all = 0;
      for (int r = 0; r < 1024; ++r) {
        const bool marked = (queue.ReadFrame(static_cast<int32_t>(b * 1024 + r)).status & protocol::kStatusBufferWrap) != 0;
        all += marked ? 1 : 0;
        if (marked && first == r) ++first;
      }
      EXPECT_EQ(first, c.flagged[b]) << c.what << ", block " << b;
      EXPECT_EQ(all, c.flagged[b]) << c.what << ", block " << b;
    }
  }
}

// The virtual module's FIFO overruns while the host is away and loses
// exactly 2048 records: the counters run on unbroken, and only the overrun
// report tells. The frame after the loss says so.
TEST(HardwareThread, AnOverrunOfWholeCounterTurnsIsFlaggedWhereItLies) {
  testutil::LogCapture log;
  HardwareRig rig;
  rig.VirtualModule().SetDefaultSource(1, std::make_shared<sim::SineSource>(997.0, 0.5));
  int phase = 0;
  int64_t storedAtLoss = 0;
  rig.RunUntil([&] {
    const SampleQueue::WriteState state = rig.Queue().GetWriteState();
    if (phase == 0 && state.framesStored >= 4 * 1024) {
      // Fill the FIFO to its 8192 records and 2048 past it, 15625 ns a frame.
      const int64_t held = static_cast<int64_t>(rig.VirtualModule().FifoFillBytes() / 8);
      storedAtLoss = state.framesStored;
      rig.Clock().Advance((8192 - held + 2048) * 15625);
      phase = 1;
    }
    return phase == 1 && state.framesStored >= storedAtLoss + 8192 + 4096;
  });
  ASSERT_FALSE(rig.TimedOut());
  ASSERT_EQ(rig.Queue().GetWriteState().resets, 1u);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Hardware queue overrun: ", 0) == 0; }),
            0);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("fifo queue overun", 0) == 0; }),
            lines.end());
  // The records before the loss are the FIFO's 8192; the first after it
  // is stored right behind them.
  const int32_t after = static_cast<int32_t>(storedAtLoss + 8192);
  EXPECT_EQ(rig.Queue().ReadFrame(after).status & protocol::kStatusBufferWrap, protocol::kStatusBufferWrap);
  EXPECT_EQ(rig.Queue().ReadFrame(after + 4096).status & protocol::kStatusBufferWrap, 0);
  EXPECT_EQ(rig.Queue().ReadFrame(static_cast<int32_t>(storedAtLoss) - 1).status & protocol::kStatusBufferWrap, 0);
}

}  // namespace
}  // namespace service
