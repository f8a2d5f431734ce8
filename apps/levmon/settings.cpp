// Reading and writing the logger's settings file, and its folders.
#include "apps/levmon/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apps/levmon/leq_file.h"

namespace apps::levmon {

std::string AppDataFolder() { return ui::platform::DataFolder("Levmon"); }

std::string SettingsFilePath() { return ui::platform::CompanyDataFolder() + "/settings.dat"; }

std::string DefaultWorkingFilePath() { return AppDataFolder() + "/tempdata.leq"; }

bool MakeFolders(const std::string& path) { return ui::platform::MakeFolders(path); }

SettingsRead DecodeSettings(const std::vector<uint8_t>& bytes) {
  SettingsRead read;
  read.opened = true;
  LevmonSettings& s = read.settings;
  const LevmonSettings defaults;
  ByteReader in(bytes.data(), bytes.size());
  bool ended = false;  // the file ran out (or a string was damaged)

  auto int32 = [&](int32_t& field, int32_t low, int32_t high, const char* name, int32_t fallback) {
    int32_t v;
    if (ended || !in.Int32(v)) {
      ended = true;
      return;
    }
    if (v < low || v > high) {
      read.replaced.push_back(name);
      field = fallback;
    } else {
      field = v;
    }
  };

  int32_t version = 0;
  if (!in.Int32(version)) {
    read.shortFile = true;
    s.workingFile = DefaultWorkingFilePath();
    return read;
  }
  read.version = version;
  if (version < 1) {
    read.replaced.push_back("version");
    s.workingFile = DefaultWorkingFilePath();
    return read;
  }
  for (int i = 0; i < 3; ++i) int32(s.leqRows[i], 1, 63, "Leq page rows", defaults.leqRows[i]);
  for (int i = 0; i < 3; ++i) int32(s.mainRows[i], 1, 63, "Main page rows", defaults.mainRows[i]);
  int32(s.stripQuantity, 0, 5, "strip quantity", defaults.stripQuantity);
  int32(s.octaveMode, 0, 1, "octave page mode", defaults.octaveMode);
  for (int i = 0; i < 5; ++i) int32(s.lnPercent[i], 0, 99, "Ln percentages", defaults.lnPercent[i]);
  int32(s.selectedInput, 0, kInputs - 1, "selected input", defaults.selectedInput);
  const int constants = version >= 3 ? kInputs : kInputs - 1;
  for (int i = 0; i < constants && !ended; ++i) {
    double v;
    if (!in.Double(v)) {
      ended = true;
    } else if (!std::isfinite(v) || std::fabs(v) > 1000.0) {
      read.replaced.push_back("calibration constants");
    } else {
      s.calibrationDb[i] = v;
    }
  }
  if (version >= 2 && !ended) {
    for (std::string* name : {&s.jobName, &s.areaName}) {
      std::string text;
      if (ended || !in.String(text, 0xFFFF)) {
        ended = true;
        break;
      }
      *name = text;
    }
  }
  if (version >= 4) {
    int32(s.thresholdDb, 0, 200, "dose threshold", defaults.thresholdDb);
    int32(s.criterionDb, 0, 200, "dose criterion", defaults.criterionDb);
    int32(s.exchangeRateDb, 3, 5, "exchange rate", defaults.exchangeRateDb);
  }
  if (version >= 5) int32(s.popupKeyboard, INT32_MIN, INT32_MAX, "popup keyboard", 0);
  if (version >= 6 && !ended) {
    std::string path;
    if (in.String(path, 0xFFFF)) {
      s.workingFile = path;
    } else {
      ended = true;
    }
  }
  read.shortFile = ended;
  if (s.workingFile.empty()) s.workingFile = DefaultWorkingFilePath();
  return read;
}

SettingsRead ReadSettings(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFileBytes(path, bytes, error)) {
    SettingsRead read;
    read.settings.workingFile = DefaultWorkingFilePath();
    return read;
  }
  return DecodeSettings(bytes);
}

std::vector<uint8_t> EncodeSettings(const LevmonSettings& s) {
  ByteWriter out;
  out.Int32(kSettingsVersion);
  for (int32_t v : s.leqRows) out.Int32(v);
  for (int32_t v : s.mainRows) out.Int32(v);
  out.Int32(s.stripQuantity);
  out.Int32(s.octaveMode);
  for (int32_t v : s.lnPercent) out.Int32(v);
  out.Int32(s.selectedInput);
  for (double v : s.calibrationDb) out.Double(v);
  out.String(s.jobName);
  out.String(s.areaName);
  out.Int32(s.thresholdDb);
  out.Int32(s.criterionDb);
  out.Int32(s.exchangeRateDb);
  out.Int32(s.popupKeyboard);
  out.String(s.workingFile);
  return out.Bytes();
}

bool WriteSettings(const std::string& path, const LevmonSettings& settings, std::string& error) {
  return ui::platform::WriteFileAtomically(path, EncodeSettings(settings), error);
}

}  // namespace apps::levmon
