// Levels at the virtual module's inputs.
#include "sim/levels.h"

#include <cmath>

namespace sim {

namespace {
constexpr double kReferencePa = 20e-6;
constexpr double kDbuVolts = 0.77459666924148;  // sqrt(0.6): 1 mW into 600 ohm
}  // namespace

InputKind KindOf(uint16_t inputField, int channel) {
  const uint16_t lineBit = channel == 1 ? 0x0010 : 0x0100;
  return (inputField & lineBit) ? InputKind::kLine : InputKind::kMicrophone;
}

bool ParseLevelUnit(const std::string& text, LevelUnit& unit, double& scale) {
  scale = 1.0;
  if (text == "dB" || text == "dBSPL") {
    unit = LevelUnit::kDbSpl;
  } else if (text == "Pa") {
    unit = LevelUnit::kPa;
  } else if (text == "V") {
    unit = LevelUnit::kVolt;
  } else if (text == "mV") {
    unit = LevelUnit::kVolt;
    scale = 1e-3;
  } else if (text == "dBV") {
    unit = LevelUnit::kDbV;
  } else if (text == "dBu") {
    unit = LevelUnit::kDbu;
  } else if (text == "dBFS") {
    unit = LevelUnit::kDbFs;
  } else {
    return false;
  }
  return true;
}

const char* LevelUnitName(LevelUnit unit) {
  switch (unit) {
    case LevelUnit::kDbSpl: return "dB SPL";
    case LevelUnit::kPa: return "Pa";
    case LevelUnit::kVolt: return "V";
    case LevelUnit::kDbV: return "dBV";
    case LevelUnit::kDbu: return "dBu";
    case LevelUnit::kDbFs: return "dBFS";
  }
  return "?";
}

bool UnitFits(LevelUnit unit, InputKind kind) {
  switch (unit) {
    case LevelUnit::kDbSpl:
    case LevelUnit::kPa: return kind == InputKind::kMicrophone;
    case LevelUnit::kVolt:
    case LevelUnit::kDbV:
    case LevelUnit::kDbu: return kind == InputKind::kLine;
    case LevelUnit::kDbFs: return true;
  }
  return false;
}

double RmsFullScale(const Level& level, InputKind kind, const InputCalibration& calibration) {
  if (!UnitFits(level.unit, kind)) return -1.0;
  double volts = 0.0;
  switch (level.unit) {
    case LevelUnit::kDbSpl:
      volts = kReferencePa * std::pow(10.0, level.value / 20.0) * calibration.micVoltsPerPa;
      break;
    case LevelUnit::kPa: volts = level.value * calibration.micVoltsPerPa; break;
    case LevelUnit::kVolt: volts = level.value; break;
    case LevelUnit::kDbV: volts = std::pow(10.0, level.value / 20.0); break;
    case LevelUnit::kDbu: volts = kDbuVolts * std::pow(10.0, level.value / 20.0); break;
    case LevelUnit::kDbFs: return std::pow(10.0, level.value / 20.0);
  }
  return volts / calibration.fullScaleVolts;
}

}  // namespace sim
