// Input types, the calibration arithmetic of the Select Input dialog and
// the constants' two module pages; the checks a WAV file must pass to be
// the analyser's input.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace apps::rm61 {

constexpr int kInputTypes = 10;  // 0 the WAV file, 1..9 the module's inputs

struct InputTypeInfo {
  const char* caption;  // the dialog's radio button
  int32_t routing;      // Set Input value
  int streamChannel;    // analysed stream channel: 1 first, 2 second, 0 the file
};

// Types 1..6 are microphones (94 dB calibrators), 7..9 line inputs (120 dB
// for 1 V), 0 the WAV file.
const InputTypeInfo& InputType(int type);
bool IsMicrophoneType(int type);
// 94.0 for microphones, 120.0 for line inputs, 0 otherwise.
double DefaultCalibratorDb(int type);

// The dialog's working state: all nine constants and the type as they were
// when it opened, and as they are now.
class CalibrationSession {
 public:
  static constexpr double kMinCalibratorDb = 0.0;
  static constexpr double kMaxCalibratorDb = 200.0;

  // constantsDb[i] is the constant of input type i + 1.
  CalibrationSession(const std::array<float, 9>& constantsDb, int type);

  int Type() const { return type_; }
  void SetType(int type) { type_ = type; }
  const std::array<float, 9>& Constants() const { return constants_; }
  // The constant of the chosen type (0 for the WAV file).
  float ConstantDb() const;

  // "Calibrate": the constant moves so that the current level (read with
  // the old constant) becomes the calibrator level.
  void Calibrate(double calibratorDb, double currentDb);
  // "Manual Set": the constant becomes the number typed.
  void ManualSet(double valueDb);
  // "Clear".
  void Clear() { SetConstant(0.0); }

  // Whether the chosen type's constant differs from its value at opening
  // (OK then asks before keeping it).
  bool ChosenConstantChanged() const;
  // Cancel: every constant and the type as they were at opening.
  void Restore();

 private:
  void SetConstant(double valueDb);

  std::array<float, 9> original_;
  std::array<float, 9> constants_;
  int originalType_;
  int type_;
};

// The OK warning's text and caption.
extern const char* const kCalibrationWarning;
extern const char* const kCalibrationWarningCaption;

// Page 101: the constants of types 1..8 as eight little-endian floats.
std::array<uint8_t, 32> CalibrationPage101(const std::array<float, 9>& constantsDb);
// Page 102: its current content with the first float replaced by type 9's.
std::array<uint8_t, 32> CalibrationPage102(const std::array<uint8_t, 32>& current,
                                            const std::array<float, 9>& constantsDb);

// The module's pages as the dialog's caller reaches them.
class PageAccess {
 public:
  virtual ~PageAccess() = default;
  virtual bool GetPage(int32_t page, uint8_t bytes[32]) = 0;
  virtual bool SetPage(int32_t page, const uint8_t bytes[32]) = 0;
};
// Writes page 101 and (after reading it) page 102. When page 102 cannot be
// read it is left alone rather than overwritten with zeros; false when any
// page was not written (an absent module).
bool WriteCalibrationPages(PageAccess& pages, const std::array<float, 9>& constantsDb);

// What a WAV file offers as input.
struct WavInputInfo {
  int channels = 0;           // 1 or 2
  int64_t frames = 0;
  int64_t dataStart = 0;      // byte offset of the first sample
};

// The WAV input's checks, with the messages the user sees (caption
// "Error"): "Cannot open WAV file" (missing, or not RIFF), "Not a WAV file"
// (RIFF but not WAVE, or no "fmt " chunk), "WAV file sample rate is not
// 64,000", "WAV file samples are not 16 bit", "Insufficient samples in WAV
// file" (fewer than 4096 frames). The sample data is the "data" chunk:
// chunks between "fmt " and it (LIST, fact, ...) are skipped, and a data
// chunk that runs past the end of the file counts only what is there.
bool CheckWavInput(const std::string& path, WavInputInfo& info, std::string& error);

}  // namespace apps::rm61

namespace apps::rm61 {
class WavFileSource;
// Checks path as above and opens it in source (which the acquisition loop
// must not be reading from); false with the message when either fails.
bool OpenWavInput(const std::string& path, WavFileSource& source, WavInputInfo& info, std::string& error);
}  // namespace apps::rm61
