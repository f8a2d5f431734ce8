// Tests of the firmware download: Hexpath, Intel HEX parsing, the FPGA file,
// and both downloads against the virtual module.
#include <gtest/gtest.h>

#include <random>

#include "service/firmware.h"
#include "service/tests/module_fixture.h"
#include "service/usb/virtual_bus.h"
#include "sim/virtual_module.h"

namespace {

using testutil::HexRecord;

std::vector<uint8_t> Range(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST(HexValue, DigitsAndOtherCharacters) {
  struct Case {
    const char* text;
    size_t count;
    uint32_t value;
  } cases[] = {
      {"1A", 2, 0x1A}, {"fF", 2, 0xFF}, {"E010", 4, 0xE010}, {"zz", 2, 0},
      {"G1", 2, 0x01}, {"1G", 2, 0x10}, {"1\0F", 3, 0x1},    {"", 2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(service::HexValue(c.text, c.count), c.value) << c.text;
}

TEST(ParseControllerHex, RecordsLandInTheirImages) {
  // 0x0000-0x07FF covered; 16 bytes at 0xE010; 16 at 0x3FF8 (8 dropped);
  // extended-address records (types 2 and 4) without effect.
  std::string text;
  for (uint16_t a = 0; a < 0x800; a += 16) text += HexRecord(a, Range(16, static_cast<uint8_t>(a >> 4)));
  text += HexRecord(0x0000, {0x12, 0x34}, 2);
  text += HexRecord(0x0000, {0x00, 0x01}, 4);
  text += HexRecord(0xE010, Range(16, 0xA0));
  text += HexRecord(0x3FF8, Range(16, 0x50));
  text += HexRecord(0, {}, 1);
  const auto images = service::ParseControllerHex(text);
  for (size_t a = 0; a < 0x800; ++a) ASSERT_EQ(images.code[a], static_cast<uint8_t>((a >> 4) + (a & 15))) << a;
  for (size_t a = 0x800; a < 0x3FF8; ++a) ASSERT_EQ(images.code[a], 0) << a;
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(images.code[0x3FF8 + i], 0x50 + i);
  for (size_t i = 0; i < 512; ++i) {
    EXPECT_EQ(images.data[i], (i >= 0x10 && i < 0x20) ? 0xA0 + (i - 0x10) : 0) << i;
  }
}

TEST(ParseControllerHex, StopConditions) {
  const std::string first = HexRecord(0x0010, {0x11, 0x22});
  const std::string later = HexRecord(0x0020, {0x33});
  struct Case {
    const char* name;
    std::string text;
    bool laterParsed;
  } cases[] = {
      {"end record stops", first + HexRecord(0, {}, 1) + later, false},
      {"count above 127 stops", first + ":80002000" + std::string(258, '0') + "\r\n" + later, false},
      {"count of 127 is read", first + HexRecord(0x0100, std::vector<uint8_t>(127, 7)) + later, true},
      {"no end record", first + later, true},
      {"garbage between records", first + "#!?\n\n" + later, true},
  };
  for (const auto& c : cases) {
    const auto images = service::ParseControllerHex(c.text);
    EXPECT_EQ(images.code[0x10], 0x11) << c.name;
    EXPECT_EQ(images.code[0x11], 0x22) << c.name;
    EXPECT_EQ(images.code[0x20], c.laterParsed ? 0x33 : 0) << c.name;
  }
}

TEST(ParseControllerHex, TruncatedAndGarbageInput) {
  // A record cut in its data: the digits present count, the rest read as 0.
  auto images = service::ParseControllerHex(":0400300012AB3");
  EXPECT_EQ(images.code[0x30], 0x12);
  EXPECT_EQ(images.code[0x31], 0xAB);
  EXPECT_EQ(images.code[0x32], 0x3);
  EXPECT_EQ(images.code[0x33], 0);
  // Shorter than 9 characters: nothing is parsed.
  images = service::ParseControllerHex(":01000000");
  EXPECT_EQ(images.code[0], 0);
  // Non-hex data characters read as digit 0.
  images = service::ParseControllerHex(":02004000G1x2FF\r\n:00000001FF");
  EXPECT_EQ(images.code[0x40], 0x01);
  EXPECT_EQ(images.code[0x41], 0x02);
  // Random bytes with colons sprinkled in never read or write out of bounds.
  std::mt19937 random(61);
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 400, '\0');
    for (char& c : text) c = (random() % 5 == 0) ? ':' : static_cast<char>(random() % 256);
    service::ParseControllerHex(text);
  }
}

TEST(FpgaBytes, DigitPairs) {
  uint8_t out[4] = {};
  EXPECT_EQ(service::FpgaBytesFromText("A5x1f", 5, out), 2u);  // trailing odd character dropped
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(out[1], 0x01);
}

TEST(Hexpath, ConfigurationFile) {
  testutil::ScratchConfig scratch;
  scratch.WriteConfig("# firmware\n  Hexpath = /opt/rm61/fw/ \nOther=1\n");
  EXPECT_EQ(service::ConfigFilePath(), scratch.ConfigPath());
  EXPECT_EQ(service::ReadHexpath(), "/opt/rm61/fw/");
  EXPECT_EQ(service::FirmwarePath(service::kControllerFirmwareFile), "/opt/rm61/fw/Mertle_USB.hex");
  // Missing value: the bare file name at the root, which usually does not open.
  scratch.WriteConfig("Other=1\n");
  EXPECT_EQ(service::FirmwarePath(service::kFpgaFirmwareFile), "/Mertle_Spartan.hex");
  unsetenv(service::kConfigFileEnvironment);
  EXPECT_EQ(service::ConfigFilePath(), "/etc/rm61/rm61qmgr.conf");
  EXPECT_EQ(service::ReadHexpath(scratch.Dir() + "/no-such-file"), "");
}

// Downloads over the virtual module's bus.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() : module_(clock_, Options()), bus_(clock_, {&module_}) {}
  static sim::VirtualModuleOptions Options() {
    sim::VirtualModuleOptions o;
    o.firmwareRunning = true;
    o.fpgaConfigured = false;
    return o;
  }
  void SetUp() override {
    list_ = bus_.BuildDeviceList(0x566F, 0x524D);
    ASSERT_EQ(device_.OpenDevice(0, list_.get()), service::usb::kSuccess);
    ASSERT_EQ(response_.AttachPipe(0, 0x86, list_.get()), service::usb::kSuccess);
    ASSERT_EQ(command_.AttachPipe(0, 0x02, list_.get()), service::usb::kSuccess);
    ASSERT_EQ(data_.AttachPipe(0, 0x88, list_.get()), service::usb::kSuccess);
    ASSERT_EQ(configuration_.AttachPipe(0, 0x04, list_.get()), service::usb::kSuccess);
  }
  bool LoadFpga() {
    return service::LoadFpgaConfiguration({response_, command_, data_, configuration_}, lock_);
  }

  testutil::ScratchConfig scratch_;
  testutil::LogCapture log_;
  sim::ManualClock clock_;
  sim::VirtualModule module_;
  service::usb::VirtualBus bus_;
  std::unique_ptr<service::usb::DeviceList> list_;
  std::mutex lock_;
  service::usb::CUsbIo device_;
  service::usb::CUsbIoPipe response_, command_, data_, configuration_;
};

TEST_F(DownloadTest, FpgaFileIsSentInWritesOfAtMost512Bytes) {
  struct Case {
    size_t chars;
    std::vector<size_t> writes;
  } cases[] = {{1030, {512, 3}}, {1025, {512}}, {1024, {512}}, {7, {3}}, {2048, {512, 512}}};
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.chars; ++i) text += "0123456789ABCDEF"[(i * 7) % 16];
    scratch_.Write(service::kFpgaFirmwareFile, text);
    ASSERT_TRUE(LoadFpga()) << c.chars;
    EXPECT_EQ(module_.FpgaWriteSizes(), c.writes) << c.chars;
    std::vector<uint8_t> expected(c.chars / 2);
    service::FpgaBytesFromText(text.data(), text.size(), expected.data());
    EXPECT_EQ(module_.FpgaBytes(), expected);
    EXPECT_TRUE(module_.FpgaConfigured());
  }
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DownloadTest, FpgaFailures) {
  // Missing file: false, nothing sent, no message.
  EXPECT_FALSE(LoadFpga());
  EXPECT_TRUE(module_.FpgaWriteSizes().empty());
  // A file without a single digit pair configures nothing.
  scratch_.Write(service::kFpgaFirmwareFile, "");
  EXPECT_FALSE(LoadFpga());
  scratch_.Write(service::kFpgaFirmwareFile, "A");
  EXPECT_FALSE(LoadFpga());
  // A module that does not take the start command.
  scratch_.Write(service::kFpgaFirmwareFile, "A5A5");
  module_.SetAnswering(false);
  EXPECT_FALSE(LoadFpga());
  module_.SetAnswering(true);
  // A write that fails ends the download.
  module_.Unplug();
  EXPECT_FALSE(LoadFpga());
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DownloadTest, ControllerDownloadSendsWholeImages) {
  // Data only in 0x0000-0x07FF: all 16384 code bytes and 512 data bytes go out.
  std::string text;
  for (uint16_t a = 0; a < 0x800; a += 16) text += HexRecord(a, Range(16, static_cast<uint8_t>(a)));
  text += HexRecord(0, {}, 1);
  scratch_.Write(service::kControllerFirmwareFile, text);
  module_.Replug(false);  // bare controller
  list_ = bus_.BuildDeviceList(0x566F, 0x524D);
  device_.CloseDevice();
  ASSERT_EQ(device_.OpenDevice(0, list_.get()), service::usb::kSuccess);
  ASSERT_TRUE(service::LoadControllerFirmware(device_, lock_));
  const auto images = service::ParseControllerHex(text);
  EXPECT_EQ(module_.ReceivedCodeImage(), std::vector<uint8_t>(images.code.begin(), images.code.end()));
  EXPECT_EQ(module_.ReceivedDataImage(), std::vector<uint8_t>(512, 0));
  EXPECT_FALSE(module_.Present());  // released from reset: off to re-enumerate
}

TEST_F(DownloadTest, ControllerDownloadFailures) {
  // Missing file: false and not a single request.
  module_.Replug(false);
  list_ = bus_.BuildDeviceList(0x566F, 0x524D);
  device_.CloseDevice();
  ASSERT_EQ(device_.OpenDevice(0, list_.get()), service::usb::kSuccess);
  EXPECT_FALSE(service::LoadControllerFirmware(device_, lock_));
  EXPECT_TRUE(module_.Present());
  // Device not open: false.
  scratch_.Write(service::kControllerFirmwareFile, HexRecord(0, {1}) + HexRecord(0, {}, 1));
  device_.CloseDevice();
  EXPECT_FALSE(service::LoadControllerFirmware(device_, lock_));
  EXPECT_TRUE(log_.Lines().empty());
}

TEST(ShippedFirmware, FilesAreWellFormed) {
  testutil::ScratchConfig scratch;
  scratch.InstallShippedFirmware();
  const std::string hex = scratch.Read(service::kControllerFirmwareFile);
  const auto images = service::ParseControllerHex(hex);
  EXPECT_EQ(images.code[0], 0x02);  // a jump at the reset vector
  EXPECT_NE(images.data[0], 0);
  EXPECT_NE(hex.find(":00000001FF"), std::string::npos);
  const std::string fpga = scratch.Read(service::kFpgaFirmwareFile);
  EXPECT_EQ(fpga.size() % 2, 0u);
  EXPECT_EQ(fpga.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
