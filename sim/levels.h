// Physical levels at the module's inputs and the sample values they give:
// microphone inputs take sound pressure through a microphone of stated
// sensitivity, line inputs take volts, and the module's full scale turns
// volts into full-scale units.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// What feeds one channel of the module under an input routing.
enum class InputKind { kMicrophone, kLine };

// The input field (mask 0x0994) chooses per channel between the microphone
// and the line input: bit 0x0010 puts the line input on channel 1, bit
// 0x0100 the line input on channel 2. So 0x0880 and 0x0884 hear both
// microphones, 0x0980 and 0x0984 the microphone on channel 1 and the line on
// channel 2, 0x0990 both lines, 0x0890 the line on channel 1 and the
// microphone on channel 2. Bit 0x0004 (200 V polarisation) does not change
// what is heard. channel: 1 or 2.
InputKind KindOf(uint16_t inputField, int channel);

struct InputCalibration {
  // Microphone sensitivity in volts per pascal: 50 mV/Pa.
  double micVoltsPerPa = 0.050;
  // Module full scale: the peak input voltage that gives the sample value
  // 1.0 at the 0 dB gain step, for microphone and line inputs alike.
  double fullScaleVolts = 2.0;
};

// A level as a scene gives it: RMS of the signal in one of these units.
enum class LevelUnit {
  kDbSpl,  // dB re 20 µPa (microphone inputs)
  kPa,     // pascal (microphone inputs)
  kVolt,   // volts (line inputs)
  kDbV,    // dB re 1 V (line inputs)
  kDbu,    // dB re 0.7746 V (line inputs)
  kDbFs,   // dB re the sample value 1.0 at 0 dB gain (either input)
};

struct Level {
  double value = 0.0;
  LevelUnit unit = LevelUnit::kDbFs;
};

// Parses a unit name ("dB", "dBSPL", "Pa", "V", "mV", "dBV", "dBu",
// "dBFS"); mV comes back as volts with its factor in scale (1e-3).
bool ParseLevelUnit(const std::string& text, LevelUnit& unit, double& scale);
const char* LevelUnitName(LevelUnit unit);
// Whether an input of this kind takes the unit.
bool UnitFits(LevelUnit unit, InputKind kind);

// RMS in full-scale units at the 0 dB gain step; the gain step multiplies it
// by 0.1, 1 or 10. Returns -1 when the unit does not fit the input kind.
double RmsFullScale(const Level& level, InputKind kind, const InputCalibration& calibration);

}  // namespace sim
