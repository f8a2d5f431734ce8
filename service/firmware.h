// Firmware download to the input module: where the two firmware files lie,
// reading the controller's Intel HEX file into its code and data images, and
// the two downloads (controller RAM over vendor requests, FPGA configuration
// over its endpoint).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "service/usb/usb.h"

namespace service {

// The service's configuration file; its line "Hexpath=<directory>" names the
// firmware directory. RM61_QMGR_CONFIG names another file.
constexpr const char* kDefaultConfigFile = "/etc/rm61/rm61qmgr.conf";
constexpr const char* kConfigFileEnvironment = "RM61_QMGR_CONFIG";
constexpr const char* kControllerFirmwareFile = "Mertle_USB.hex";
constexpr const char* kFpgaFirmwareFile = "Mertle_Spartan.hex";

// The configuration file in use: $RM61_QMGR_CONFIG if set and not empty,
// else /etc/rm61/rm61qmgr.conf.
std::string ConfigFilePath();
// The value of Hexpath in that file, read afresh each time; empty when the
// file or the line is missing.
std::string ReadHexpath(const std::string& configFile);
std::string ReadHexpath();
// The folder the firmware files are taken from: Hexpath without trailing
// slashes. Without a Hexpath, a program run from the build tree it was
// built in takes the firmware of its own source tree; anything else gets
// "" (the root folder).
std::string FirmwareDirectory();
// That folder, a slash and the file name.
std::string FirmwarePath(const char* fileName);

// Controller RAM: code at 0x0000-0x3FFF, data at 0xE000-0xE1FF; writing 1 to
// 0xE600 holds the CPU in reset, 0 lets it run.
constexpr size_t kCodeImageBytes = 16384;
constexpr size_t kDataImageBytes = 512;
constexpr uint16_t kDataImageAddress = 0xE000;
constexpr uint16_t kCpuControlAddress = 0xE600;
constexpr uint8_t kFirmwareLoadRequest = 0xA0;

struct ControllerImages {
  std::array<uint8_t, kCodeImageBytes> code{};
  std::array<uint8_t, kDataImageBytes> data{};
};

// A run of characters as one hexadecimal number, most significant digit
// first. Characters other than 0-9, A-F, a-f count as 0; a NUL ends the run.
uint32_t HexValue(const char* chars, size_t count);

// Largest controller HEX file read; the images fill about 50 KB of text,
// and a larger file is refused rather than cut.
constexpr size_t kLargestHexFileBytes = 1 << 20;

// Why a controller HEX text is not firmware: the 1-based line and the
// reason, or an empty reason when it is.
struct HexCheck {
  int line = 0;  // 0: the file as a whole
  std::string reason;
  bool Ok() const { return reason.empty(); }
};

// Reads an Intel HEX text into the two images (zero where no record lands).
// Every line that is not blank must be one whole record: ':' then hex digit
// pairs (count, address, type, count data bytes, checksum) whose sum is 0
// modulo 256. Data records (0) must lie wholly in the code or the data
// image; the end record (1) must come and ends the text; address records
// (2 to 5) have no effect. A text without a data record is not firmware
// either. On failure the images are all zero.
HexCheck ReadControllerHex(std::string_view text, ControllerImages& images);
// The images of ReadControllerHex; all zero when the text is not firmware.
ControllerImages ParseControllerHex(std::string_view text);

// FPGA file: hex digit pairs, each one configuration byte. Converts the
// count / 2 complete pairs of chars into out; returns their number.
size_t FpgaBytesFromText(const char* chars, size_t count, uint8_t* out);

// Bytes the FPGA download reads from its file at a time (so at most 512
// configuration bytes per write).
constexpr size_t kFpgaReadChars = 1024;

// The pipes of the FPGA download.
struct ModulePipes {
  usb::CUsbIoPipe& response;       // 0x86
  usb::CUsbIoPipe& command;        // 0x02
  usb::CUsbIoPipe& data;           // 0x88
  usb::CUsbIoPipe& configuration;  // 0x04
};

// Controller download, holding deviceLock throughout. Needs the device open
// on the bare controller with alternate setting 1. False, with a log line
// naming the file (and the line of a bad record), when the HEX file cannot
// be opened, is larger than kLargestHexFileBytes or is not firmware; false
// when the device is not open. Nothing is sent unless the whole file is
// good. The results of the vendor requests are not checked.
bool LoadControllerFirmware(usb::CUsbIo& device, std::mutex& deviceLock);

// FPGA download, holding deviceLock throughout. Needs the module's firmware
// running and the four pipes attached. False when the file cannot be opened
// (logged with the file and its folder) or holds no configuration byte, the
// start command is refused, or a configuration write fails.
bool LoadFpgaConfiguration(const ModulePipes& pipes, std::mutex& deviceLock);

}  // namespace service
