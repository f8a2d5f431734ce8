// Spekta's settings rules and derived figures.
#include "apps/spekta/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace apps::spekta {

namespace {
// XOR key for the password: character i is combined with byte i, so ScramblePassword and
// UnscramblePassword must index it in the same order.
constexpr char kPasswordKey[4] = {'Q', 'v', 'R', 'k'};

// Turns any nonzero flag into 1, so a flag read as 5 or -1 becomes 1.
int Bool01(int v) { return v != 0 ? 1 : 0; }
}  // namespace

const char* const kInputNames[7] = {"RM61M", "RM61M - 2nd", "RM 2P", "RM 2P / 3P (28V)",
                                    "RM 3P (200V)", "Mic Dynamic", "RCA (Channel #1)"};

// The target is clamped before the ambient maximum is checked against it. Example: target 12000
// becomes 11000, so an ambient of 10000 is lowered to 9500. The 4000 floor is checked only when
// the ceiling did not apply; since the target is at least 6000, the ceiling is never below 4500.
void ApplyLoadRules(SpektaSettings& s) {
  s.targetSpl = std::clamp(s.targetSpl, 6000, 11000);
  s.targetSplRange = std::clamp(s.targetSplRange, 500, 1500);
  if (s.maxAmbientSpl > s.targetSpl - 1500) {
    s.maxAmbientSpl = s.targetSpl - 1500;
  } else if (s.maxAmbientSpl < 4000) {
    s.maxAmbientSpl = 4000;
  }
  s.useAutoLocationNum = Bool01(s.useAutoLocationNum);
  s.playSound = Bool01(s.playSound);
  s.flashScreen = Bool01(s.flashScreen);
  if (s.voice != 0 && s.voice != 1) s.voice = 0;
  if (s.colorScheme < 0 || s.colorScheme > 2) s.colorScheme = 0;
  // A run time outside 10..20 becomes 20, not the struct's default of 15.
  if (s.runTime < 10 || s.runTime > 20) s.runTime = 20;
  s.rtaFullResolution = Bool01(s.rtaFullResolution);
  if (s.input < 0 || s.input >= kInputs) s.input = 0;
  s.showDiag = Bool01(s.showDiag);
  if (!IsValidPassword(s.password)) s.password.clear();
}

// Examples: 11000 gives -20, 9500 gives 0, 8500 gives +20.
int GainForTarget(int targetSpl) {
  if (targetSpl > 10999) return -20;
  if (targetSpl < 9000) return 20;
  return 0;
}

int InputType(int input) {
  if (input == 4) return 1;
  if (input == 6 || input == 7) return 2;
  return 0;
}

// Example: constant 50, calibrator 94, reading 93.5 gives 50.5. Below 80, the calibrator level
// itself is returned and the other two arguments are not used.
double CalibratedConstant(double constantDb, double calibratorDb, double readingDb) {
  return calibratorDb >= 80.0 ? constantDb + calibratorDb - readingDb : calibratorDb;
}

// Example: target 120, range 20, ambient 100. The range becomes 15 and the ambient stays 100. The
// target goes to 115, then to the 110 cap, and that cap pulls the ambient down to 95.
void CorrectTargetReference(double& targetDb, double& rangeDb, double& ambientDb) {
  rangeDb = std::clamp(rangeDb, 5.0, 15.0);
  ambientDb = std::max(ambientDb, 40.0);
  targetDb = std::min(std::max(targetDb, ambientDb + 15.0), 110.0);
  ambientDb = std::min(ambientDb, targetDb - 15.0);
}

bool IsValidPassword(const std::string& password) {
  if (password.empty()) return true;
  return password.size() == 4 &&
         std::all_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the first four characters count, and the content is not checked. Each character becomes two
// upper-case hex digits, so four characters give eight.
std::string ScramblePassword(const std::string& password) {
  std::string out;
  for (size_t i = 0; i < password.size() && i < 4; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(password[i] ^ kPasswordKey[i])));
    out += hex;
  }
  return out;
}

// Any stored value that is not exactly eight hex digits comes back empty. Decoding stops at the
// first space or control character, so the result can be shorter than four.
std::string UnscramblePassword(const std::string& stored) {
  if (stored.size() != 8 ||
      !std::all_of(stored.begin(), stored.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::string();
  }
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    // Cannot throw, because the two characters were already checked to be hex digits.
    const unsigned byte = static_cast<unsigned>(std::stoul(stored.substr(2 * i, 2), nullptr, 16));
    const unsigned char c = static_cast<unsigned char>(byte ^ static_cast<unsigned char>(kPasswordKey[i]));
    if (c < 33) break;
    out += static_cast<char>(c);
  }
  return out;
}

// Byte 3 is shifted in first, so page[4 i] ends up least significant and the result does not
// depend on the host's byte order. The bits are then reinterpreted as a float; a NaN or infinite
// constant reads as 0.
std::array<double, kInputs> ConstantsFromPage(const unsigned char page[32]) {
  std::array<double, kInputs> out{};
  for (int i = 0; i < kInputs; ++i) {
    uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | page[4 * i + b];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    out[i] = std::isfinite(value) ? value : 0.0;
  }
  return out;
}

// This is the inverse of ConstantsFromPage: the least significant byte is stored first. The
// doubles are narrowed to float, so a round trip keeps only float precision.
void ConstantsToPage(const std::array<double, kInputs>& constants, unsigned char page[32]) {
  for (int i = 0; i < kInputs; ++i) {
    const float value = static_cast<float>(constants[i]);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 4; ++b) page[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
  }
}

}  // namespace apps::spekta
