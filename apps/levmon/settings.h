// The logger's settings file "settings.dat" (versions 1 to 6) and where it
// and the default working file lie.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace apps::levmon {

constexpr int kInputs = 8;
constexpr double kDefaultCalibrationDb = 42.8;
constexpr int kSettingsVersion = 6;

struct LevmonSettings {
  std::array<int32_t, 3> leqRows{1, 9, 17};   // Leq page display codes
  std::array<int32_t, 3> mainRows{1, 9, 17};  // Main page display codes
  int32_t stripQuantity = 0;                  // 0..5
  int32_t octaveMode = 0;                     // 0 short, 1 cumulative
  std::array<int32_t, 5> lnPercent{99, 80, 60, 40, 10};
  int32_t selectedInput = 0;  // 0..7
  std::array<double, kInputs> calibrationDb{42.8, 42.8, 42.8, 42.8, 42.8, 42.8, 42.8, 42.8};
  std::string jobName = "Untitled Job";        // UTF-8
  std::string areaName = "LEQ-24 Measurement";
  int32_t thresholdDb = 80;
  int32_t criterionDb = 85;
  int32_t exchangeRateDb = 5;  // 3, 4 or 5
  int32_t popupKeyboard = 0;
  std::string workingFile;  // empty: DefaultWorkingFilePath()

  bool operator==(const LevmonSettings&) const = default;
};

// The per-user application-data folder of the logger:
// $XDG_DATA_HOME/Vorn Technologies/Levmon (XDG_DATA_HOME defaulting to
// ~/.local/share). Not created here.
std::string AppDataFolder();
// The folder above it, with "settings.dat".
std::string SettingsFilePath();
// The application-data folder with "tempdata.leq".
std::string DefaultWorkingFilePath();
// Creates a folder and its parents; false if it cannot.
bool MakeFolders(const std::string& path);

struct SettingsRead {
  LevmonSettings settings;
  bool opened = false;    // false: the file could not be opened, all defaults
  int version = 0;        // as read
  bool shortFile = false;  // ended before its last field; the rest took defaults
  // Fields whose stored value made no sense and took the default instead.
  std::vector<std::string> replaced;
};

// Decodes a settings file's bytes. A field the version does not carry, a
// field after the end of the file, and a value outside its range take the
// default. The working file path, if empty, becomes the default.
SettingsRead DecodeSettings(const std::vector<uint8_t>& bytes);
SettingsRead ReadSettings(const std::string& path);
// Version 6, every field.
std::vector<uint8_t> EncodeSettings(const LevmonSettings& settings);
// Creates the file (and its folder), writes, flushes and closes. False with
// a message on failure.
bool WriteSettings(const std::string& path, const LevmonSettings& settings, std::string& error);

}  // namespace apps::levmon
