// The libusb backend: without a module on the bus, and against the virtual
// module behind umockdev's emulation of the kernel's USB device files, where
// the real libusb code talks usbdevfs to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "service/firmware.h"
#include "service/module.h"
#include "service/usb/libusb_bus.h"
#include "service/usb/tests/usbfs_emulator.h"
#include "service/tests/module_fixture.h"
#include "sim/virtual_module.h"

namespace {

namespace usb = service::usb;

#define REQUIRE_MOCK_ENVIRONMENT()                                                  \
  if (!testutil::UsbfsEmulator::InMockEnvironment()) {                              \
    GTEST_SKIP() << "needs umockdev-wrapper (ctest runs this binary under it)";     \
  }

TEST(LibusbBus, NoModuleOnTheBus) {
  // Whatever this machine has on its buses, it is not an input module (or
  // there is no USB at all): the search says so and nothing else happens.
  auto bus = usb::MakeLibusbBus();
  testutil::LogCapture log;
  auto list = bus->BuildDeviceList(service::kModuleVendorId, service::kModuleProductId);
  if (list) {
    EXPECT_EQ(list->Count(), 0u);
    std::shared_ptr<usb::Handle> handle;
    EXPECT_EQ(list->Open(0, handle), usb::kErrorNoSuchInstance);
  }
  service::Module module(*bus);
  EXPECT_FALSE(module.FindModule());
  EXPECT_FALSE(module.IsOpen());
  EXPECT_EQ(module.SendControlWord(0x9BAB), -1);
  uint8_t page[32];
  std::memset(page, 0xEE, sizeof page);
  EXPECT_FALSE(module.ReadModulePage(1, page));
  EXPECT_EQ(std::count(page, page + 32, 0), 32);
  EXPECT_TRUE(log.Lines().empty());
}

// Sleeps of the bring-up run ten times faster, so the 2 s settling time after
// re-enumeration costs 0.2 s here.
service::Module::Options FastOptions() {
  service::Module::Options options;
  options.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10)); };
  return options;
}

TEST(LibusbOnEmulatedDevice, RunningModuleAcquiresThroughLibusb) {
  REQUIRE_MOCK_ENVIRONMENT();
  sim::SteadyClock clock;
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  options.serial = "VM61-LIBUSB";
  sim::VirtualModule vm(clock, options);
  testutil::UsbfsEmulator emulator(vm);
  auto bus = usb::MakeLibusbBus();
  testutil::LogCapture log;
  service::Module module(*bus, FastOptions());

  ASSERT_TRUE(module.FindModule());
  EXPECT_EQ(module.FoundDescriptor().VendorId(), 0x566F);
  EXPECT_NE(module.FoundDescriptor().ReleaseNumber(), 0);
  ASSERT_TRUE(module.BringUp());
  ASSERT_TRUE(module.IsOpen());

  uint8_t page[32];
  ASSERT_TRUE(module.ReadModulePage(1, page));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 4)), "VM61-LIBUSB");
  std::array<uint8_t, 32> calibration;
  for (int i = 0; i < 32; ++i) calibration[i] = static_cast<uint8_t>(3 * i);
  ASSERT_TRUE(module.SetPage(112, calibration));
  EXPECT_EQ(vm.Page(112), calibration);

  // A few acquisition cycles: poll the fill level, read blocks whose record
  // counters run on without a gap.
  std::vector<uint8_t> block(8192);
  int blocks = 0;
  int last = -1;
  bool overrun = false;  // a slow host (a sanitizer build) may let the FIFO overrun
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (blocks < 4 && std::chrono::steady_clock::now() < deadline) {
    const int16_t reply = module.SendControlWord(0x9BA8 + 3);
    ASSERT_NE(reply, -1);
    overrun = overrun || (static_cast<uint16_t>(reply) & 0x8000);
    if ((static_cast<uint16_t>(reply) & 0x7FFF) < 8400) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    module.SendControlWord(0x9BA8 + 1);
    ASSERT_TRUE(module.RequestData(block.data(), block.size()));
    for (size_t r = 0; r < 1024; ++r) {
      const int counter = (block[8 * r] << 8 | block[8 * r + 4]) & 0x3FF;
      if (last >= 0 && !overrun) {
        ASSERT_EQ(counter, (last + 1) % 1024) << "block " << blocks << " record " << r;
      }
      last = counter;
    }
    ++blocks;
  }
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(vm.ControlWord(), 0x9BA8 + 1);  // the last word went before the last data request
  EXPECT_GT(emulator.RequestsServed(), 20);
  EXPECT_TRUE(log.Lines().empty());

  module.Close();
  EXPECT_FALSE(module.IsOpen());
}

TEST(LibusbOnEmulatedDevice, BareModuleIsBroughtUpThroughLibusb) {
  REQUIRE_MOCK_ENVIRONMENT();
  testutil::ScratchConfig scratch;
  scratch.InstallShippedFirmware();
  sim::SteadyClock clock;
  sim::VirtualModuleOptions options;
  options.reenumerationDelayMs = 300;
  sim::VirtualModule vm(clock, options);
  testutil::UsbfsEmulator emulator(vm);
  auto bus = usb::MakeLibusbBus();
  service::Module module(*bus, FastOptions());

  ASSERT_TRUE(module.FindModule());
  EXPECT_EQ(module.FoundDescriptor().ReleaseNumber(), 0);
  ASSERT_TRUE(module.BringUp());
  EXPECT_TRUE(vm.FirmwareRunning());
  EXPECT_TRUE(vm.FpgaConfigured());
  EXPECT_NE(module.FoundDescriptor().ReleaseNumber(), 0);

  const auto images = service::ParseControllerHex(scratch.Read(service::kControllerFirmwareFile));
  EXPECT_EQ(vm.ReceivedCodeImage(), std::vector<uint8_t>(images.code.begin(), images.code.end()));
  EXPECT_EQ(vm.ReceivedDataImage(), std::vector<uint8_t>(images.data.begin(), images.data.end()));
  const std::string fpga = scratch.Read(service::kFpgaFirmwareFile);
  std::vector<uint8_t> fpgaBytes(fpga.size() / 2);
  service::FpgaBytesFromText(fpga.data(), fpga.size(), fpgaBytes.data());
  EXPECT_EQ(vm.FpgaBytes(), fpgaBytes);
  EXPECT_EQ(vm.FpgaWriteSizes(), (std::vector<size_t>{512, 512, 512, 512}));

  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GT(module.SendControlWord(0x9BAB), 0);
}

TEST(LibusbOnEmulatedDevice, TransfersTimeOutAndDisconnectsAreSeen) {
  REQUIRE_MOCK_ENVIRONMENT();
  sim::SteadyClock clock;
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule vm(clock, options);
  testutil::UsbfsEmulator emulator(vm);
  auto bus = usb::MakeLibusbBus();
  auto list = bus->BuildDeviceList(0x566F, 0x524D);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 1u);
  usb::CUsbIo device;
  usb::CUsbIoPipe response;
  ASSERT_EQ(device.OpenDevice(0, list.get()), usb::kSuccess);
  ASSERT_EQ(device.ApplyConfiguration({}), usb::kSuccess);
  ASSERT_EQ(response.AttachPipe(0, 0x86, list.get()), usb::kSuccess);

  // Nothing to answer: the read is cancelled after its timeout.
  uint8_t buffer[62];
  size_t moved = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(response.PipeRead(buffer, sizeof buffer, 200, moved), usb::kErrorTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(moved, 0u);

  // A read cancelled from another thread ends at once.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    response.CancelTransfers();
  });
  EXPECT_EQ(response.PipeRead(buffer, sizeof buffer, 20000, moved), usb::kErrorAborted);
  canceller.join();

  // Unplugged: the next transfer reports the device gone.
  vm.Unplug();
  EXPECT_EQ(response.PipeRead(buffer, sizeof buffer, 1000, moved), usb::kErrorDeviceGone);
  // libusb hears of the removal before its context ends.
  EXPECT_TRUE(emulator.WaitUntilMirrored());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(bus->BuildDeviceList(0x566F, 0x524D)->Count(), 0u);
}

}  // namespace
