// Firmware download to the input module.
#include "service/firmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace service {

namespace {

constexpr int kPipeTimeoutMs = 3000;
constexpr size_t kPacketBytes = 62;
constexpr uint8_t kCommandFpgaStart = 0x53;
// A HEX file for 16.5 KiB of RAM is about 50 KB; far larger files are not
// firmware, and only their beginning is read.
constexpr std::streamsize kLargestHexFile = 16 << 20;

std::string Trim(std::string s) {
  const char* space = " \t\r\n";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(static_cast<size_t>(kLargestHexFile), '\0');
  in.read(text.data(), kLargestHexFile);
  text.resize(static_cast<size_t>(in.gcount()));
  return true;
}

void ClearPipes(const ModulePipes& pipes) {
  pipes.response.ClearPipe();
  pipes.command.ClearPipe();
  pipes.data.ClearPipe();
  pipes.configuration.ClearPipe();
}

}  // namespace

std::string ConfigFilePath() {
  const char* env = std::getenv(kConfigFileEnvironment);
  return (env && *env) ? env : kDefaultConfigFile;
}

std::string ReadHexpath(const std::string& configFile) {
  std::ifstream in(configFile);
  std::string line;
  std::string value;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (Trim(line.substr(0, equals)) == "Hexpath") value = Trim(line.substr(equals + 1));
  }
  return value;
}

std::string ReadHexpath() { return ReadHexpath(ConfigFilePath()); }

std::string FirmwarePath(const char* fileName) {
  std::string dir = ReadHexpath();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  return dir + "/" + fileName;
}

uint32_t HexValue(const char* chars, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count && chars[i] != '\0'; ++i) {
    value = value * 16 + static_cast<uint32_t>(DigitValue(chars[i]));
  }
  return value;
}

ControllerImages ParseControllerHex(std::string_view text) {
  ControllerImages images;
  const size_t length = text.size();
  if (length < 9) return images;
  size_t pos = 0;
  // Reads n characters at the file position; characters past the end read
  // as NUL, which ends a digit run.
  auto take = [&](size_t n) {
    std::string chars(n, '\0');
    const size_t available = pos < length ? std::min(n, length - pos) : 0;
    std::memcpy(chars.data(), text.data() + pos, available);
    pos += available;
    return chars;
  };
  for (;;) {
    while (pos < length && text[pos] != ':') ++pos;
    if (pos >= length) break;
    ++pos;  // the ':'
    const std::string head = take(8);
    const uint32_t count = HexValue(head.data(), 2);
    const uint32_t address = HexValue(head.data() + 2, 4);
    const uint32_t type = HexValue(head.data() + 6, 2);
    if (count > 127 || type == 1) break;
    if (type == 0) {
      const std::string body = take(2 * count + 2);
      uint8_t bytes[127];
      for (uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(HexValue(body.data() + 2 * i, 2));
      }
      if (address < kCodeImageBytes) {
        const size_t n = std::min<size_t>(count, kCodeImageBytes - address);
        std::memcpy(images.code.data() + address, bytes, n);
      } else if (address - kDataImageAddress < kDataImageBytes) {
        const size_t offset = address - kDataImageAddress;
        const size_t n = std::min<size_t>(count, kDataImageBytes - offset);
        std::memcpy(images.data.data() + offset, bytes, n);
      }
    }
    if (pos + 9 > length) break;  // position > L - 9
  }
  return images;
}

size_t FpgaBytesFromText(const char* chars, size_t count, uint8_t* out) {
  const size_t pairs = count / 2;
  for (size_t i = 0; i < pairs; ++i) {
    out[i] = static_cast<uint8_t>(DigitValue(chars[2 * i]) * 16 + DigitValue(chars[2 * i + 1]));
  }
  return pairs;
}

bool LoadControllerFirmware(usb::CUsbIo& device, std::mutex& deviceLock) {
  std::lock_guard<std::mutex> lock(deviceLock);
  // The path is read under the lock too, as the whole download is one step.
  const std::string path = FirmwarePath(kControllerFirmwareFile);
  std::string text;
  if (!ReadFile(path, text)) return false;
  if (!device.IsOpen()) return false;

  const uint8_t hold[2] = {1, 0};
  device.VendorWrite({kFirmwareLoadRequest, kCpuControlAddress, 0}, hold, 2, kPipeTimeoutMs);
  const ControllerImages images = ParseControllerHex(text);
  for (uint16_t address = 0; address < kCodeImageBytes; address += 4096) {
    device.VendorWrite({kFirmwareLoadRequest, address, 0}, images.code.data() + address, 4096,
                       kPipeTimeoutMs);
  }
  device.VendorWrite({kFirmwareLoadRequest, kDataImageAddress, 0}, images.data.data(),
                     kDataImageBytes, kPipeTimeoutMs);
  const uint8_t run[2] = {0, 0};
  device.VendorWrite({kFirmwareLoadRequest, kCpuControlAddress, 0}, run, 2, kPipeTimeoutMs);
  return true;
}

bool LoadFpgaConfiguration(const ModulePipes& pipes, std::mutex& deviceLock) {
  std::lock_guard<std::mutex> lock(deviceLock);
  std::ifstream in(FirmwarePath(kFpgaFirmwareFile), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  long long remaining = static_cast<long long>(in.tellg());
  in.seekg(0, std::ios::beg);
  if (remaining < 0) return false;

  ClearPipes(pipes);
  uint8_t packet[kPacketBytes] = {kCommandFpgaStart, 0};
  size_t moved = 0;
  if (pipes.command.PipeWrite(packet, kPacketBytes, kPipeTimeoutMs, moved) != usb::kSuccess) {
    return false;
  }

  char chars[kFpgaReadChars];
  uint8_t bytes[kFpgaReadChars / 2];
  size_t sent = 0;
  bool writeFailed = false;
  for (;;) {
    in.read(chars, kFpgaReadChars);
    const size_t n = static_cast<size_t>(in.gcount());
    remaining -= static_cast<long long>(n);
    const size_t count = FpgaBytesFromText(chars, n, bytes);
    if (count > 0) {  // a lone trailing character makes no byte and no write
      if (pipes.configuration.PipeWrite(bytes, count, kPipeTimeoutMs, moved) != usb::kSuccess) {
        writeFailed = true;
        break;
      }
      sent += count;
    }
    if (remaining <= 0 || n == 0) break;
  }
  // An FPGA that received nothing is not configured; the module would stay
  // silent while reported up.
  if (writeFailed || sent == 0) return false;

  uint8_t response[kPacketBytes];
  pipes.response.PipeRead(response, kPacketBytes, kPipeTimeoutMs, moved);
  ClearPipes(pipes);
  return true;
}

}  // namespace service
