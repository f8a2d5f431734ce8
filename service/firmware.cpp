// Firmware download to the input module.
#include "service/firmware.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "service/log.h"

namespace service {

namespace {

constexpr int kPipeTimeoutMs = 3000;
constexpr size_t kPacketBytes = 62;
constexpr uint8_t kCommandFpgaStart = 0x53;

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

// The whole file, or false with errno set (EFBIG when it holds more than
// limit bytes).
bool ReadFile(const std::string& path, size_t limit, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == 0) errno = ENOENT;
    return false;
  }
  text.assign(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit + 1));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > limit) {
    errno = EFBIG;
    return false;
  }
  return true;
}

// The program's own path, for telling a build-tree run from an installed one.
std::string ProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void LogOpenFailure(const char* fileName, int error) {
  const std::string dir = FirmwareDirectory();
  if (ReadHexpath().empty()) {
    Log("Cannot open firmware file %s in %s: %s (%s names no Hexpath folder)", fileName,
        dir.empty() ? "/" : dir.c_str(), std::strerror(error), ConfigFilePath().c_str());
  } else {
    Log("Cannot open firmware file %s in %s: %s", fileName, dir.empty() ? "/" : dir.c_str(), std::strerror(error));
  }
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

std::string FirmwareDirectory() {
  std::string dir = ReadHexpath();
#if defined(RM61_BUILD_TREE_DIR) && defined(RM61_SOURCE_FIRMWARE_DIR)
  if (dir.empty()) {
    // Run from the build tree, with nothing installed: the firmware of the
    // sources it was built from.
    const std::string buildTree = std::string(RM61_BUILD_TREE_DIR) + "/";
    if (ProgramPath().compare(0, buildTree.size(), buildTree) == 0) dir = RM61_SOURCE_FIRMWARE_DIR;
  }
#endif
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") dir.clear();
  return dir;
}

std::string FirmwarePath(const char* fileName) { return FirmwareDirectory() + "/" + fileName; }

uint32_t HexValue(const char* chars, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count && chars[i] != '\0'; ++i) {
    value = value * 16 + static_cast<uint32_t>(DigitValue(chars[i]));
  }
  return value;
}

HexCheck ReadControllerHex(std::string_view text, ControllerImages& images) {
  images = ControllerImages{};
  auto fail = [&images](int line, const char* reason) {
    images = ControllerImages{};
    return HexCheck{line, reason};
  };
  bool anyData = false;
  bool ended = false;
  int line = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view record = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    while (!record.empty() && (record.back() == '\r' || record.back() == ' ' || record.back() == '\t'))
      record.remove_suffix(1);
    if (record.empty()) continue;
    if (record[0] != ':') return fail(line, "not a record: it does not start with ':'");
    record.remove_prefix(1);
    if (record.size() % 2 != 0 || record.size() < 10) return fail(line, "record cut short");
    uint8_t bytes[5 + 255];
    const size_t count = record.size() / 2;
    if (count > sizeof bytes) return fail(line, "record longer than 255 data bytes");
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const char high = record[2 * i];
      const char low = record[2 * i + 1];
      if (!std::isxdigit(static_cast<unsigned char>(high)) || !std::isxdigit(static_cast<unsigned char>(low)))
        return fail(line, "not a hexadecimal digit");
      bytes[i] = static_cast<uint8_t>(DigitValue(high) * 16 + DigitValue(low));
      sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    const size_t dataBytes = bytes[0];
    if (count != dataBytes + 5) return fail(line, "byte count does not match the record's length");
    if (sum != 0) return fail(line, "bad checksum");
    const uint32_t address = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
    const uint8_t type = bytes[3];
    if (type == 1) {
      ended = true;
      break;
    }
    if (type > 5) return fail(line, "unknown record type");
    if (type != 0) continue;  // address records have no effect
    const uint8_t* data = bytes + 4;
    if (address + dataBytes <= kCodeImageBytes) {
      std::memcpy(images.code.data() + address, data, dataBytes);
    } else if (address >= kDataImageAddress && address + dataBytes <= kDataImageAddress + kDataImageBytes) {
      std::memcpy(images.data.data() + (address - kDataImageAddress), data, dataBytes);
    } else {
      return fail(line, "record outside the controller's memory");
    }
    anyData = anyData || dataBytes > 0;
  }
  if (!anyData) return fail(0, "no data records");
  // Without its end record the file may have been cut at a line's end.
  if (!ended) return fail(line, "no end-of-file record: the file is cut short");
  return {};
}

ControllerImages ParseControllerHex(std::string_view text) {
  ControllerImages images;
  ReadControllerHex(text, images);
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
  errno = 0;
  if (!ReadFile(path, kLargestHexFileBytes, text)) {
    if (errno == EFBIG) {
      Log("Firmware file %s is larger than %zu bytes: not firmware", path.c_str(), kLargestHexFileBytes);
    } else {
      LogOpenFailure(kControllerFirmwareFile, errno);
    }
    return false;
  }
  // Nothing reaches the controller unless the whole file is good: a bad
  // image would run as its program.
  ControllerImages images;
  const HexCheck check = ReadControllerHex(text, images);
  if (!check.Ok()) {
    if (check.line > 0) {
      Log("Firmware file %s:%d: %s", path.c_str(), check.line, check.reason.c_str());
    } else {
      Log("Firmware file %s: %s", path.c_str(), check.reason.c_str());
    }
    return false;
  }
  if (!device.IsOpen()) return false;

  const uint8_t hold[2] = {1, 0};
  device.VendorWrite({kFirmwareLoadRequest, kCpuControlAddress, 0}, hold, 2, kPipeTimeoutMs);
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
  errno = 0;
  std::ifstream in(FirmwarePath(kFpgaFirmwareFile), std::ios::binary);
  if (!in) {
    LogOpenFailure(kFpgaFirmwareFile, errno != 0 ? errno : ENOENT);
    return false;
  }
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
