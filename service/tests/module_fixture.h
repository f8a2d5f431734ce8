// Test helpers for the module and firmware tests: a scratch folder with a
// configuration file, captured log lines, a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "service/firmware.h"
#include "service/log.h"

namespace testutil {

// A fresh folder under the test temp dir, removed afterwards; its
// rm61qmgr.conf names it as Hexpath and RM61_QMGR_CONFIG points at it.
class ScratchConfig {
 public:
  ScratchConfig() {
    std::string pattern = ::testing::TempDir() + "rm61fw-XXXXXX";
    dir_ = mkdtemp(pattern.data());
    WriteConfig("Hexpath=" + dir_ + "\n");
    setenv(service::kConfigFileEnvironment, ConfigPath().c_str(), 1);
  }
  ~ScratchConfig() {
    unsetenv(service::kConfigFileEnvironment);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Dir() const { return dir_; }
  std::string ConfigPath() const { return dir_ + "/rm61qmgr.conf"; }
  void WriteConfig(const std::string& text) const { Write("rm61qmgr.conf", text); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  // Copies the firmware files shipped for the virtual module.
  void InstallShippedFirmware() const {
    for (const char* name : {service::kControllerFirmwareFile, service::kFpgaFirmwareFile}) {
      std::filesystem::copy_file(std::string(RM61_FIRMWARE_DIR) + "/" + name, dir_ + "/" + name);
    }
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
};

// Collects the service's log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    service::SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { service::SetLogSink({}); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// An Intel HEX data record with its checksum.
inline std::string HexRecord(uint16_t address, const std::vector<uint8_t>& bytes, uint8_t type = 0) {
  std::vector<uint8_t> all = {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), type};
  all.insert(all.end(), bytes.begin(), bytes.end());
  uint8_t sum = 0;
  for (uint8_t b : all) sum = static_cast<uint8_t>(sum + b);
  all.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  char digits[3];
  for (uint8_t b : all) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text + "\r\n";
}

}  // namespace testutil
