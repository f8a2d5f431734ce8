// Tests of the module exchanges: the search, both bring-up branches against
// the virtual module, data requests, pages, and a module that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "service/module.h"
#include "service/tests/module_fixture.h"
#include "service/usb/virtual_bus.h"
#include "sim/virtual_module.h"

namespace {

namespace usb = service::usb;

// --- a scripted bus for the search -------------------------------------------

struct FakeBusState {
  std::vector<usb::DeviceDescriptor> devices;
  size_t failOpenAt = SIZE_MAX;
  std::vector<size_t> opened;
  std::vector<uint8_t> stringsRead;
  // Bytes of each response packet (0x86); SIZE_MAX: every transfer fails.
  size_t responseBytes = SIZE_MAX;
};

class FakeHandle final : public usb::Handle {
 public:
  FakeHandle(FakeBusState& state, size_t instance) : state_(state), instance_(instance) {}
  usb::Status GetDeviceDescriptor(usb::DeviceDescriptor& d) override {
    d = state_.devices[instance_];
    return usb::kSuccess;
  }
  usb::Status GetStringDescriptor(uint8_t index, uint16_t, uint8_t*, size_t, size_t& length) override {
    state_.stringsRead.push_back(index);
    length = 0;
    return usb::kSuccess;
  }
  usb::Status SetConfiguration(const usb::Configuration&) override { return usb::kSuccess; }
  usb::Status VendorOut(const usb::VendorRequest&, const uint8_t*, size_t, int) override { return usb::kSuccess; }
  usb::Status ResetPipe(uint8_t) override { return usb::kSuccess; }
  usb::Status BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, int, size_t& t) override {
    t = 0;
    if (state_.responseBytes == SIZE_MAX) return usb::kErrorTransfer;
    if (endpoint == 0x86) {
      t = std::min(length, state_.responseBytes);
      std::memset(data, 0xAB, t);
    } else if (endpoint == 0x88) {
      t = length;
      std::memset(data, 0x11, t);
    } else {
      t = length;  // commands are taken whole
    }
    return usb::kSuccess;
  }
  void CancelTransfers() override {}

 private:
  FakeBusState& state_;
  size_t instance_;
};

class FakeList final : public usb::DeviceList {
 public:
  explicit FakeList(FakeBusState& state) : state_(state) {}
  size_t Count() const override { return state_.devices.size(); }
  usb::Status Open(size_t instance, std::shared_ptr<usb::Handle>& handle) override {
    state_.opened.push_back(instance);
    if (instance >= Count()) return usb::kErrorNoSuchInstance;
    if (instance == state_.failOpenAt) return usb::kErrorAccess;
    handle = std::make_shared<FakeHandle>(state_, instance);
    return usb::kSuccess;
  }

 private:
  FakeBusState& state_;
};

class FakeBus final : public usb::Bus {
 public:
  FakeBusState state;
  bool listable = true;
  std::unique_ptr<usb::DeviceList> BuildDeviceList(uint16_t, uint16_t) override {
    if (!listable) return nullptr;
    return std::make_unique<FakeList>(state);
  }
};

usb::DeviceDescriptor Descriptor(uint16_t vendor, uint16_t product, uint8_t serialIndex) {
  usb::DeviceDescriptor d;
  d.bytes = {18, 1, 0, 2, 0, 0, 0, 64, static_cast<uint8_t>(vendor), static_cast<uint8_t>(vendor >> 8),
             static_cast<uint8_t>(product), static_cast<uint8_t>(product >> 8), 1, 0, 0, 0, serialIndex, 1};
  return d;
}

TEST(FindModule, SearchesTheListInOrder) {
  const auto other = Descriptor(0x1234, 0x524D, 3);
  const auto module = Descriptor(0x566F, 0x524D, 3);
  struct Case {
    const char* name;
    std::vector<usb::DeviceDescriptor> devices;
    size_t failOpenAt;
    bool found;
    size_t instance;
    std::vector<size_t> opened;
  } cases[] = {
      {"second of three matches", {other, module, other}, SIZE_MAX, true, 1, {0, 1}},
      {"failed open ends the search", {other, other, module}, 1, false, 0, {0, 1}},
      {"no match: stops at the end of the list", {other, other}, SIZE_MAX, false, 0, {0, 1, 2}},
      {"empty list", {}, SIZE_MAX, false, 0, {0}},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.state.devices = c.devices;
    bus.state.failOpenAt = c.failOpenAt;
    service::Module m(bus);
    EXPECT_EQ(m.FindModule(), c.found) << c.name;
    EXPECT_EQ(bus.state.opened, c.opened) << c.name;
    if (c.found) {
      EXPECT_EQ(m.FoundInstance(), c.instance) << c.name;
    }
    // The serial string is read from each device that names one.
    for (uint8_t index : bus.state.stringsRead) EXPECT_EQ(index, 3) << c.name;
  }
  FakeBus unlistable;
  unlistable.listable = false;
  service::Module m(unlistable);
  EXPECT_FALSE(m.FindModule());
}

// A response shorter than the module's 62-byte packet fails its exchange:
// its missing bytes are never served as a fill level or page bytes.
TEST(ModuleExchanges, ShortResponsesFailTheExchange) {
  for (size_t bytes : {size_t{0}, size_t{3}, size_t{4}, size_t{34}, size_t{35}, size_t{61}, size_t{62}}) {
    SCOPED_TRACE(bytes);
    testutil::LogCapture log;
    FakeBus bus;
    bus.state.devices = {Descriptor(0x566F, 0x524D, 0)};
    bus.state.responseBytes = bytes;
    service::Module m(bus);
    ASSERT_TRUE(m.FindModule());
    ASSERT_TRUE(m.BringUp());
    const bool whole = bytes == 62;
    EXPECT_EQ(m.SendControlWord(0x9BAB), whole ? static_cast<int16_t>(0xABAB) : -1);
    uint8_t page[32];
    std::memset(page, 0x5A, sizeof page);
    EXPECT_EQ(m.ReadModulePage(101, page), whole);
    EXPECT_EQ(page[31], whole ? 0xAB : 0x5A);  // untouched after a failure
    uint8_t sample[8192];
    EXPECT_EQ(m.RequestData(sample, sizeof sample), whole);
    uint8_t written[32] = {};
    EXPECT_EQ(m.WriteModulePage(101, written), whole);
    if (!whole) {
      const auto lines = log.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Failure in data response"), lines.end());
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Error 1 returned from Write"), lines.end());
    }
  }
}

// --- the virtual module --------------------------------------------------------

class ModuleTest : public ::testing::Test {
 protected:
  explicit ModuleTest(bool firmwareRunning = true)
      : vm_(clock_, VmOptions(firmwareRunning)),
        bus_(clock_, {&vm_}),
        module_(bus_, ModuleOptions()) {}

  static sim::VirtualModuleOptions VmOptions(bool firmwareRunning) {
    sim::VirtualModuleOptions o;
    o.firmwareRunning = firmwareRunning;
    o.serial = "VM61-TEST";
    return o;
  }
  service::Module::Options ModuleOptions() {
    service::Module::Options o;
    o.sleep = [this](int ms) { clock_.SleepMs(ms); };
    o.stop = &stop_;
    return o;
  }
  void Up() {
    ASSERT_TRUE(module_.FindModule());
    ASSERT_TRUE(module_.BringUp());
  }

  std::atomic<bool> stop_{false};
  testutil::ScratchConfig scratch_;
  testutil::LogCapture log_;
  sim::ManualClock clock_;
  sim::VirtualModule vm_;
  usb::VirtualBus bus_;
  service::Module module_;
};

int32_t Sample(const uint8_t* b) {
  int32_t v = b[0] | b[1] << 8 | b[2] << 16;
  return (v & 0x800000) ? v - 0x1000000 : v;
}

TEST_F(ModuleTest, RunningModuleComesUpAndDeliversBlocks) {
  Up();
  EXPECT_TRUE(module_.IsOpen());
  EXPECT_EQ(vm_.AlternateSetting(), 0);
  clock_.AdvanceMs(20);  // 1280 records in the FIFO
  const int16_t fill = module_.SendControlWord(0x9BA8 + 3);
  EXPECT_GE(static_cast<uint16_t>(fill), 8400);
  EXPECT_EQ(vm_.ControlWord(), 0x9BAB);
  std::vector<uint8_t> block(8192);
  ASSERT_TRUE(module_.RequestData(block.data(), block.size()));
  int lastCounter = -1;
  for (size_t r = 0; r < 1024; ++r) {
    const uint8_t* rec = block.data() + 8 * r;
    const int counter = (rec[0] << 8 | rec[4]) & 0x3FF;
    if (lastCounter >= 0) {
      EXPECT_EQ(counter, (lastCounter + 1) % 1024);
    }
    lastCounter = counter;
  }
  // The default source on channel 1: 1 kHz at 0.1 of full scale, at 0 dB.
  int32_t peak = 0;
  for (size_t r = 0; r < 1024; ++r) peak = std::max(peak, std::abs(Sample(block.data() + 8 * r + 1)));
  EXPECT_NEAR(peak / 8388608.0, 0.1, 1e-3);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ModuleTest, DataRequestRoundsUpToBlocksAndZeroFillsShortReads) {
  Up();
  module_.SendControlWord(0x9BAB);
  // 8193 bytes ask for 17 blocks (1088 records) and copy only 8193 bytes.
  clock_.AdvanceMs(40);  // 2560 records
  size_t before = vm_.FifoFillBytes();
  std::vector<uint8_t> buffer(8200, 0xEE);
  ASSERT_TRUE(module_.RequestData(buffer.data(), 8193));
  EXPECT_EQ(before - vm_.FifoFillBytes(), 17u * 512);
  EXPECT_EQ(buffer[8193], 0xEE);
  before = vm_.FifoFillBytes();
  ASSERT_TRUE(module_.RequestData(buffer.data(), 8192));
  EXPECT_EQ(before - vm_.FifoFillBytes(), 16u * 512);

  // Only 512 records (4096 bytes) stored: the second half reads as zeros and
  // the call still succeeds.
  while (vm_.FifoFillBytes() > 0) module_.RequestData(buffer.data(), 8192);
  clock_.AdvanceMs(8);  // 512 records
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_TRUE(module_.RequestData(buffer.data(), 8192));
  EXPECT_NE(std::count(buffer.begin(), buffer.begin() + 4096, 0xEE), 4096);
  EXPECT_EQ(std::count(buffer.begin() + 4096, buffer.begin() + 8192, 0), 4096);
  EXPECT_TRUE(log_.Lines().empty());

  // Nothing stored at all: the bulk read times out, is logged, and the
  // buffer is zero.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_TRUE(module_.RequestData(buffer.data(), 8192));
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 8192, 0), 8192);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Failure in data transfer"});
}

TEST_F(ModuleTest, PagesReadAndWrite) {
  uint8_t page[32];
  // Closed: 32 zeros, no log, and nothing reached the module.
  std::memset(page, 0xEE, sizeof page);
  EXPECT_FALSE(module_.ReadModulePage(1, page));
  EXPECT_EQ(std::count(page, page + 32, 0), 32);
  EXPECT_FALSE(module_.WriteModulePage(101, page));
  EXPECT_EQ(vm_.Page(101), (std::array<uint8_t, 32>{}));
  EXPECT_TRUE(log_.Lines().empty());

  Up();
  ASSERT_TRUE(module_.ReadModulePage(1, page));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 4)), "VM61-TEST");
  std::array<uint8_t, 32> calibration;
  for (int i = 0; i < 32; ++i) calibration[i] = static_cast<uint8_t>(100 + i);
  ASSERT_TRUE(module_.SetPage(107, calibration));
  EXPECT_EQ(vm_.Page(107), calibration);
  EXPECT_EQ(module_.GetPage(107), calibration);

  // A failing read: logged, buffer untouched; GetPage answers zeros.
  vm_.SetFailPageReads(true);
  std::memset(page, 0x5A, sizeof page);
  EXPECT_FALSE(module_.ReadModulePage(107, page));
  EXPECT_EQ(std::count(page, page + 32, 0x5A), 32);
  EXPECT_EQ(module_.GetPage(107), (std::array<uint8_t, 32>{}));
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Error 1 returned from Write",
                                                    "Error 1 returned from Write"}));
}

TEST_F(ModuleTest, ModuleThatStopsAnsweringFailsWithinTheTimeouts) {
  Up();
  vm_.SetAnswering(false);
  const int64_t start = clock_.NowMs();
  EXPECT_EQ(module_.SendControlWord(0x9BAB), -1);
  EXPECT_LE(clock_.NowMs() - start, 3000 + 50);
  uint8_t buffer[8192];
  EXPECT_FALSE(module_.RequestData(buffer, sizeof buffer));
  uint8_t page[32];
  EXPECT_FALSE(module_.ReadModulePage(1, page));
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Failure in data request", "Error 2 returned from Write"}));
  EXPECT_LE(clock_.NowMs() - start, 5 * 3000 + 100);

  // Unplugged: fails at once.
  vm_.SetAnswering(true);
  vm_.Unplug();
  const int64_t unplugged = clock_.NowMs();
  EXPECT_EQ(module_.SendControlWord(0x9BAB), -1);
  EXPECT_EQ(clock_.NowMs(), unplugged);
  module_.Close();
  EXPECT_FALSE(module_.IsOpen());
  EXPECT_EQ(module_.SendControlWord(0x9BAB), -1);
  EXPECT_FALSE(module_.FindModule());
}

TEST_F(ModuleTest, CancelEndsAWaitingTransfer) {
  // A real clock here: the exchange would wait 3 s without the cancel.
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  sim::SteadyClock steady;
  sim::VirtualModule slow(steady, VmOptions(true));
  usb::VirtualBus slowBus(steady, {&slow});
  service::Module slowModule(slowBus);
  ASSERT_TRUE(slowModule.FindModule());
  ASSERT_TRUE(slowModule.BringUp());
  slow.SetAnswering(false);
  std::thread exchange([&] {
    result = slowModule.SendControlWord(0x9BAB);
    done = true;
  });
  while (!done) {
    slowModule.CancelTransfers();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exchange.join();
  EXPECT_EQ(result.load(), -1);
}

class BareModuleTest : public ModuleTest {
 protected:
  BareModuleTest() : ModuleTest(false) {}
};

TEST_F(BareModuleTest, DownloadsFirmwareWaitsForTheModuleAndConfiguresTheFpga) {
  scratch_.InstallShippedFirmware();
  ASSERT_TRUE(module_.FindModule());
  EXPECT_EQ(module_.FoundDescriptor().ReleaseNumber(), 0);
  const int64_t start = clock_.NowMs();
  ASSERT_TRUE(module_.BringUp());
  // Back after the module's 1 s, then the 2 s settling time.
  EXPECT_GE(clock_.NowMs() - start, 3000);
  EXPECT_TRUE(vm_.FirmwareRunning());
  EXPECT_NE(module_.FoundDescriptor().ReleaseNumber(), 0);
  EXPECT_TRUE(vm_.FpgaConfigured());
  EXPECT_EQ(vm_.AlternateSetting(), 0);

  const auto images = service::ParseControllerHex(scratch_.Read(service::kControllerFirmwareFile));
  EXPECT_EQ(vm_.ReceivedCodeImage(), std::vector<uint8_t>(images.code.begin(), images.code.end()));
  EXPECT_EQ(vm_.ReceivedDataImage(), std::vector<uint8_t>(images.data.begin(), images.data.end()));
  const std::string fpga = scratch_.Read(service::kFpgaFirmwareFile);
  std::vector<uint8_t> fpgaBytes(fpga.size() / 2);
  service::FpgaBytesFromText(fpga.data(), fpga.size(), fpgaBytes.data());
  EXPECT_EQ(vm_.FpgaBytes(), fpgaBytes);

  // Samples flow.
  clock_.AdvanceMs(20);
  EXPECT_GE(static_cast<uint16_t>(module_.SendControlWord(0x9BAB)), 8400);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(BareModuleTest, MissingFilesAreLoggedAndTheSearchGoesOn) {
  ASSERT_TRUE(module_.FindModule());
  EXPECT_FALSE(module_.BringUp());  // no controller file
  module_.Close();
  EXPECT_TRUE(vm_.Present());
  EXPECT_FALSE(vm_.FirmwareRunning());

  scratch_.InstallShippedFirmware();
  std::filesystem::remove(scratch_.Dir() + "/" + service::kFpgaFirmwareFile);
  ASSERT_TRUE(module_.FindModule());
  EXPECT_FALSE(module_.BringUp());  // controller loaded, no FPGA file
  module_.Close();
  EXPECT_TRUE(vm_.FirmwareRunning());
  EXPECT_FALSE(vm_.FpgaConfigured());
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "Cannot open firmware file Mertle_USB.hex in " + scratch_.Dir() +
                                  ": No such file or directory",
                              "Cannot open firmware file Mertle_Spartan.hex in " + scratch_.Dir() +
                                  ": No such file or directory",
                          }));

  // Found again with its firmware running: configured and up.
  ASSERT_TRUE(module_.FindModule());
  EXPECT_TRUE(module_.BringUp());
}

TEST_F(BareModuleTest, WaitForReenumerationEndsOnTimeoutOrStop) {
  scratch_.InstallShippedFirmware();
  vm_.Unplug();
  vm_.Replug(false);
  // A module that never comes back: the wait gives up after its timeout.
  sim::VirtualModuleOptions never = VmOptions(false);
  never.reenumerationDelayMs = 1000000;
  sim::VirtualModule lost(clock_, never);
  usb::VirtualBus lostBus(clock_, {&lost});
  service::Module lostModule(lostBus, ModuleOptions());
  ASSERT_TRUE(lostModule.FindModule());
  const int64_t start = clock_.NowMs();
  EXPECT_FALSE(lostModule.BringUp());
  EXPECT_GE(clock_.NowMs() - start, service::kReenumerationTimeoutMs);
  EXPECT_LT(clock_.NowMs() - start, service::kReenumerationTimeoutMs + 1000);

  // The service stopping ends it too.
  lost.Replug(false);
  service::Module::Options options = ModuleOptions();
  options.sleep = [this](int ms) {
    clock_.SleepMs(ms);
    stop_ = true;
  };
  service::Module stopping(lostBus, options);
  ASSERT_TRUE(stopping.FindModule());
  EXPECT_FALSE(stopping.BringUp());
  EXPECT_LT(clock_.NowMs() - start, service::kReenumerationTimeoutMs + 2000);
}

// An acquisition loop and client page requests at the same time: every
// exchange stays whole under the device lock.
TEST_F(ModuleTest, AcquisitionAndPageRequestsInterleaveSafely) {
  Up();
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> ended{false};
  std::thread acquisition([&] {
    struct Ended {
      std::atomic<bool>& flag;
      ~Ended() { flag = true; }
    } ended_{ended};
    std::vector<uint8_t> block(8192);
    int last = -1;
    while (!stop) {
      const uint16_t fill = static_cast<uint16_t>(module_.SendControlWord(0x9BAB));
      ASSERT_NE(fill, 0xFFFF);
      if (fill < 8400) {
        clock_.SleepMs(50);
        continue;
      }
      module_.SendControlWord(0x9BA9);
      ASSERT_TRUE(module_.RequestData(block.data(), block.size()));
      for (size_t r = 0; r < 1024; ++r) {
        const int counter = (block[8 * r] << 8 | block[8 * r + 4]) & 0x3FF;
        if (last >= 0) {
          ASSERT_EQ(counter, (last + 1) % 1024);
        }
        last = counter;
      }
      ++blocks;
    }
  });
  std::vector<std::thread> sessions;
  for (int s = 0; s < 2; ++s) {
    sessions.emplace_back([&, s] {
      std::array<uint8_t, 32> mine{};
      mine.fill(static_cast<uint8_t>(s + 1));
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(module_.SetPage(static_cast<uint8_t>(110 + s), mine));
        ASSERT_EQ(module_.GetPage(static_cast<uint8_t>(110 + s)), mine);
        ASSERT_EQ(module_.GetPage(1)[4], 'V');
      }
    });
  }
  for (auto& t : sessions) t.join();
  while (blocks < 5 && !ended) std::this_thread::yield();
  stop = true;
  acquisition.join();
  EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
