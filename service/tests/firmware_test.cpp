// Tests of the firmware download: Hexpath, Intel HEX parsing, the FPGA file,
// and both downloads against the virtual module.
#include <gtest/gtest.h>

#include <algorithm>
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
  // 0x0000-0x07FF covered; 16 bytes at 0xE010; 8 at the very end of the
  // code image; extended-address records (types 2 and 4) without effect.
  std::string text;
  for (uint16_t a = 0; a < 0x800; a += 16) text += HexRecord(a, Range(16, static_cast<uint8_t>(a >> 4)));
  text += HexRecord(0x0000, {0x12, 0x34}, 2);
  text += HexRecord(0x0000, {0x00, 0x01}, 4);
  text += HexRecord(0xE010, Range(16, 0xA0));
  text += HexRecord(0x3FF8, Range(8, 0x50));
  text += "\r\n";  // a blank line is allowed
  text += HexRecord(0, {}, 1);
  service::ControllerImages images;
  ASSERT_TRUE(service::ReadControllerHex(text, images).Ok());
  for (size_t a = 0; a < 0x800; ++a) ASSERT_EQ(images.code[a], static_cast<uint8_t>((a >> 4) + (a & 15))) << a;
  for (size_t a = 0x800; a < 0x3FF8; ++a) ASSERT_EQ(images.code[a], 0) << a;
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(images.code[0x3FF8 + i], 0x50 + i);
  for (size_t i = 0; i < 512; ++i) {
    EXPECT_EQ(images.data[i], (i >= 0x10 && i < 0x20) ? 0xA0 + (i - 0x10) : 0) << i;
  }
  // Whatever follows the end record is not read.
  EXPECT_TRUE(service::ReadControllerHex(text + "garbage\n", images).Ok());
}

// Files that are not firmware fail with the line that shows it; nothing of
// them would reach the controller.
TEST(ParseControllerHex, FilesThatAreNotFirmwareNameTheirLine) {
  const std::string good = HexRecord(0x0010, {0x11, 0x22});
  const std::string end = HexRecord(0, {}, 1);
  std::string badSum = HexRecord(0x0020, {0x33});
  badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string text;
    int line;
    std::string reason;
  } cases[] = {
      {"empty", "", 0, "no data records"},
      {"end record only", end, 0, "no data records"},
      {"text", "hello, world\n", 1, "not a record: it does not start with ':'"},
      {"bad checksum", good + badSum + end, 2, "bad checksum"},
      {"straddles the code image's end", good + HexRecord(0x3FF8, Range(16, 0x50)) + end, 2,
       "record outside the controller's memory"},
      {"between the images", HexRecord(0x8000, {1}) + end, 1, "record outside the controller's memory"},
      {"past the data image", HexRecord(0xE1FF, {1, 2}) + end, 1, "record outside the controller's memory"},
      {"cut in a record", good + ":0400300012AB3\r\n" + end, 2, "record cut short"},
      {"count and length disagree", good + ":0300300012AB11\r\n" + end, 2,
       "byte count does not match the record's length"},
      {"non-hex digit", good + ":02004000G1x2FF\r\n" + end, 2, "not a hexadecimal digit"},
      {"unknown type", good + HexRecord(0, {1}, 9) + end, 2, "unknown record type"},
      {"no end record", good + good, 2, "no end-of-file record: the file is cut short"},
  };
  for (const auto& c : cases) {
    service::ControllerImages images;
    images.code[0x10] = 0x99;
    const service::HexCheck check = service::ReadControllerHex(c.text, images);
    EXPECT_EQ(check.line, c.line) << c.name;
    EXPECT_EQ(check.reason, c.reason) << c.name;
    EXPECT_EQ(images.code[0x10], 0) << c.name;  // the images are zero after a failure
  }
}

TEST(ParseControllerHex, EveryCutOrFlippedByteIsCaught) {
  std::string text;
  for (uint16_t a = 0; a < 0x80; a += 16) text += HexRecord(a, Range(16, static_cast<uint8_t>(a)));
  text += HexRecord(0xE000, Range(4, 1)) + HexRecord(0, {}, 1);
  service::ControllerImages images;
  ASSERT_TRUE(service::ReadControllerHex(text, images).Ok());
  const std::string last = HexRecord(0, {}, 1);
  const size_t lastStart = text.size() - last.size();
  // Every cut short of the end record's last digit fails.
  for (size_t n = 0; n + 2 < text.size(); ++n) {
    ASSERT_FALSE(service::ReadControllerHex(text.substr(0, n), images).Ok()) << n;
  }
  // Every changed digit fails the checksum or the record's form.
  for (size_t i = 0; i < lastStart; ++i) {
    if (text[i] == '\r' || text[i] == '\n' || text[i] == ':') continue;
    std::string changed = text;
    changed[i] = changed[i] == '7' ? '8' : '7';
    if (changed == text) continue;
    const service::HexCheck check = service::ReadControllerHex(changed, images);
    ASSERT_FALSE(check.Ok()) << i;
    ASSERT_EQ(check.line, static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(i), '\n')) + 1)
        << i;
  }
  // Random bytes with colons sprinkled in are refused, with a line inside
  // the text, and leave the images zero.
  std::mt19937 random(61);
  for (int round = 0; round < 300; ++round) {
    std::string garbage(random() % 400, '\0');
    for (char& c : garbage) c = (random() % 5 == 0) ? ':' : static_cast<char>(random() % 256);
    images.code[0] = 1;
    const service::HexCheck check = service::ReadControllerHex(garbage, images);
    ASSERT_FALSE(check.Ok()) << round;
    ASSERT_LE(check.line, static_cast<int>(std::count(garbage.begin(), garbage.end(), '\n')) + 1);
    ASSERT_EQ(images.code[0], 0);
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
  // Missing value: a program of this build tree (as this test is) takes the
  // firmware of its source tree.
  scratch.WriteConfig("Other=1\n");
  EXPECT_EQ(service::FirmwarePath(service::kFpgaFirmwareFile), std::string(RM61_FIRMWARE_DIR) + "/Mertle_Spartan.hex");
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
  // Missing file: false, nothing sent, and the log names the file and folder.
  EXPECT_FALSE(LoadFpga());
  EXPECT_TRUE(module_.FpgaWriteSizes().empty());
  ASSERT_EQ(log_.Lines(), std::vector<std::string>{"Cannot open firmware file Mertle_Spartan.hex in " +
                                                   scratch_.Dir() + ": No such file or directory"});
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
  EXPECT_EQ(log_.Lines().size(), 1u);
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
  // Missing file: false and not a single request; the log names the file
  // and the folder.
  module_.Replug(false);
  list_ = bus_.BuildDeviceList(0x566F, 0x524D);
  device_.CloseDevice();
  ASSERT_EQ(device_.OpenDevice(0, list_.get()), service::usb::kSuccess);
  EXPECT_FALSE(service::LoadControllerFirmware(device_, lock_));
  EXPECT_TRUE(module_.Present());
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Cannot open firmware file Mertle_USB.hex in " + scratch_.Dir() +
                                                   ": No such file or directory"});
  // Files that are not firmware: false, nothing sent, the file and line logged.
  const std::string path = scratch_.Dir() + "/" + service::kControllerFirmwareFile;
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"", "Firmware file " + path + ": no data records"},
      {"\x7f\x45\x4c\x46 garbage", "Firmware file " + path + ":1: not a record: it does not start with ':'"},
      {HexRecord(0, {1}) + ":0100010002FF\r\n" + HexRecord(0, {}, 1), "Firmware file " + path + ":2: bad checksum"},
      {HexRecord(0x4000, {1}) + HexRecord(0, {}, 1), "Firmware file " + path + ":1: record outside the controller's memory"},
      {std::string(service::kLargestHexFileBytes + 1, '\n'),
       "Firmware file " + path + " is larger than " + std::to_string(service::kLargestHexFileBytes) +
           " bytes: not firmware"},
  };
  for (const auto& c : cases) {
    scratch_.Write(service::kControllerFirmwareFile, c.text);
    EXPECT_FALSE(service::LoadControllerFirmware(device_, lock_)) << c.line;
    EXPECT_EQ(log_.Lines().back(), c.line);
    EXPECT_TRUE(module_.Present());
    EXPECT_EQ(module_.ReceivedCodeImage(), std::vector<uint8_t>(16384, 0)) << c.line;
  }
  // Device not open: false.
  scratch_.Write(service::kControllerFirmwareFile, HexRecord(0, {1}) + HexRecord(0, {}, 1));
  device_.CloseDevice();
  EXPECT_FALSE(service::LoadControllerFirmware(device_, lock_));
}

TEST(ShippedFirmware, FilesAreWellFormed) {
  testutil::ScratchConfig scratch;
  scratch.InstallShippedFirmware();
  const std::string hex = scratch.Read(service::kControllerFirmwareFile);
  service::ControllerImages images;
  ASSERT_TRUE(service::ReadControllerHex(hex, images).Ok());
  EXPECT_EQ(images.code[0], 0x02);  // a jump at the reset vector
  EXPECT_NE(images.data[0], 0);
  EXPECT_NE(hex.find(":00000001FF"), std::string::npos);
  const std::string fpga = scratch.Read(service::kFpgaFirmwareFile);
  EXPECT_EQ(fpga.size() % 2, 0u);
  EXPECT_EQ(fpga.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
