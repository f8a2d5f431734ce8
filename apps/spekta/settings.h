// Spekta's settings, their load rules, the scrambled password and the
// figures derived from them (module gain, calibration of meter and engine).
#pragma once

#include <array>
#include <string>

namespace apps::spekta {

constexpr int kInputs = 8;

struct SpektaSettings {
  int maxAmbientSpl = 6000;  // hundredths of a dB
  int targetSpl = 8500;
  int targetSplRange = 1000;
  std::string lastFile;
  int useAutoLocationNum = 1;
  int playSound = 1;
  int flashScreen = 1;
  int voice = 0;        // 0 male, 1 female
  int colorScheme = 0;  // 0..2
  int runTime = 15;     // seconds
  std::string password;  // plain: empty or four digits
  int rtaFullResolution = 0;
  int input = 0;  // 0..7
  int showDiag = 0;
};

// Brings loaded values into their ranges (target first, then the ambient
// maximum against it).
void ApplyLoadRules(SpektaSettings& s);

// Module gain in dB for a target level (hundredths of a dB): above 10999
// -20, below 9000 +20, else 0.
int GainForTarget(int targetSpl);
// Jacket input type of input 0..7: 4 -> 1; 6, 7 -> 2; else 0.
int InputType(int input);
extern const char* const kInputNames[7];  // "RM61M" .. "RCA (Channel #1)"

// Sound level meter offset and engine calibration of a constant K and gain
// G. The detector's intensity scale reads a tone 1.62 dB above its mean
// square, so its calibration is K - 49 + 55.08 - G (not 56.7, which would
// read every band 1.6 dB above the meter's reading of the same sound).
constexpr double kDetectorOffsetDb = 55.08;
inline double MeterOffsetDb(double constantDb) { return constantDb - 49.0; }
inline float EngineCalibrationDb(double constantDb, int gainDb) {
  return static_cast<float>(constantDb - 49.0 + kDetectorOffsetDb - gainDb);
}
// "Calibrate": a calibrator at 80 dB or more corrects the constant by the
// difference to the reading; a lower level replaces it.
double CalibratedConstant(double constantDb, double calibratorDb, double readingDb);

// Set Target SPL Reference, values in dB, corrected in order: range into
// 5..15, ambient at least 40, target within ambient + 15 .. 110, ambient at
// most target - 15.
void CorrectTargetReference(double& targetDb, double& rangeDb, double& ambientDb);

// Password: empty or exactly four digits.
bool IsValidPassword(const std::string& password);
// Eight hex digits; each character XOR the key's.
std::string ScramblePassword(const std::string& password);
// Reverses ScramblePassword, stopping at the first byte below 33; anything
// but eight hex digits is no password.
std::string UnscramblePassword(const std::string& stored);

// Calibration constants as page 101 holds them: eight 32-bit floats,
// little-endian, input 0 first.
std::array<double, kInputs> ConstantsFromPage(const unsigned char page[32]);
void ConstantsToPage(const std::array<double, kInputs>& constants, unsigned char page[32]);

}  // namespace apps::spekta
