// Ohmra's settings file "settings.dat": version, active cursor, the three
// cursor bands, units and the reference resistance, 4 bytes each,
// little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace apps::ohmra {

constexpr int kSettingsVersion = 1;
constexpr size_t kSettingsBytes = 28;

struct OhmraSettings {
  int32_t activeCursor = 0;  // 0..2
  std::array<int32_t, 3> cursors{10, 40, 70};  // bands 0..143
  int32_t units = 0;         // 0 Ohms, 1 Watts (US), 2 Watts (EU)
  float reference = 499.0f;  // ohms

  bool operator==(const OhmraSettings&) const = default;
};

// $XDG_DATA_HOME/Vorn Technologies/Ohmra/settings.dat, or the file named by
// OHMRA_SETTINGS when set.
std::string SettingsFilePath();

// Defaults for a file that is short, of another version or absent; a
// field out of its range (or a reference that is not a positive finite
// number) takes its default alone.
OhmraSettings DecodeSettings(const std::vector<uint8_t>& bytes, bool* usedDefaults = nullptr);
std::vector<uint8_t> EncodeSettings(const OhmraSettings& settings);
OhmraSettings ReadSettings(const std::string& path);
// Written whole or not at all; false with a message naming the file.
bool WriteSettings(const std::string& path, const OhmraSettings& settings, std::string& error);

}  // namespace apps::ohmra
