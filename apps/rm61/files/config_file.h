// The analyser's configuration file RM61v1.cfg in the user's data folder:
// its whole state between runs as 29 lines of text, one member of
// Rm61Config per line. The reader takes each line by its key, so a damaged
// or unknown line leaves only its own setting at the default.
#pragma once

#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "apps/rm61/files/spectrum_file.h"

namespace apps::rm61 {

class SpectrumMemories;

// The "Mode:" line: the measuring screen the program starts in.
enum class ConfigMode {
  Octave,      // "1/1 OCTAVE"
  Third,       // "1/3 OCTAVE"
  Sixth,       // "1/6 OCTAVE"
  Continuous,  // "CONTINUOUS" (1/12 octave)
  Leds10,
  Leds30,
  Leds60,
  Rt60,  // RT60 results or capture screen
  Spl,
  Seat,
  Chart,
  Polarity,
  Scope,
  Voltmeter,
  Generator,
};

enum class ConfigCursor { Decay, Average, Memory, Peak, None };
enum class ConfigChannels { Mic, Both, One, Two };  // "MIC", "1&2", "1", "2"

struct Rm61Config {
  ConfigMode mode = ConfigMode::Third;
  bool multichannel = false;  // the RTA modes' MULTICHANNEL variant
  // Memories 1..9 and P (index 9): the folder and name of each one's
  // spectrum file, both empty for "*EMPTY*".
  std::array<std::string, 10> memoryFolder{};
  std::array<std::string, 10> memoryFile{};
  int weighting = 0;  // 0 flat, 3..8 octave bands 125 Hz..4 kHz, 11 A, 12 C
  Detector speed = Detector::Fast;
  ConfigCursor cursor = ConfigCursor::Decay;
  int chartTimeMinutes = 0;  // 0 = continuous
  bool frequencyDetect = false;
  bool peakHold = false;  // written OFF while an RT60 screen is open
  int decay = 1;          // 1, 2 or 3
  bool powerAverage = true;  // POWER, else ARITHMETIC
  bool nc = false;
  bool nr = false;
  // The normal dB scale (not a subtract, NIC or preferred-curve scale):
  // maximum = minimum + 6 step.
  int scaleMaxDb = 90;
  int scaleMinDb = 0;
  int scaleStepDb = 15;
  // Optional chart scale lines that follow "dB Step" in some files; kept
  // and written back only when the file had them.
  bool hasChartScale = false;
  int chartScaleMaxDb = 90;
  int chartScaleMinDb = 0;
  int chartScaleStepDb = 15;
  int chartWarnMaxDb = 90;
  int chartWarnMinDb = 50;
  int splWarnMaxDb = 90;
  int splWarnMinDb = 50;
  std::string chartFile;  // empty for "*NONE*"
  int micType = 1;        // input type 1..9
  // Calibration constants (dB) by input type 1..9 (index 0 unused); the
  // module's pages replace them once it is read.
  std::array<float, 10> calibrationDb{};
  bool displayWeight = false;  // RTA weighting display
  ConfigChannels channels = ConfigChannels::Mic;
  bool twelfthOctave = false;
  bool limitRefresh = false;  // "Refresh: LIMIT", else FULL
  bool onScreenKeyboard = false;
  bool maxValues = false;  // "Display Max Values"

  bool operator==(const Rm61Config&) const = default;
};

inline constexpr const char* kConfigFileName = "RM61v1.cfg";
inline constexpr const char* kConfigProblem =
    "There was a problem reading the RM61 config file. A fresh config file will be created.";
inline constexpr const char* kConfigProblemCaption = "Error!";
inline constexpr const char* kCannotCreateConfig = "Cannot create Config File :-(";

// The configuration's place: RM61v1.cfg in the user's data folder.
std::string ConfigFilePath();

// The file's text; the first line carries the date and time of now.
std::string FormatConfig(const Rm61Config& config, std::time_t now);

struct ConfigRead {
  // False when the file is missing, unreadable, too large or holds no line
  // of a configuration at all: the program then shows kConfigProblem and
  // writes a fresh file.
  bool ok = false;
  std::string detail;
  Rm61Config config;  // defaults where a line was missing or damaged
  // Lines whose setting stayed at its default: "line 7: Decay: 9".
  std::vector<std::string> replaced;
  bool modeGiven = false;  // a valid "Mode:" line was read
};

ConfigRead ParseConfig(std::string_view text);
ConfigRead ReadConfigFile(const std::string& path);
// Atomic write; on failure the message is kCannotCreateConfig and the old
// file stays.
FileWrite WriteConfigFile(const std::string& path, const Rm61Config& config, std::time_t now);

// The memory lines from the memories (stored ones only), and back: each
// named file is loaded into its memory; the refusals are returned as
// "Scratch 3: <message> (<detail>)".
void MemoriesToConfig(const SpectrumMemories& memories, Rm61Config& config);
std::vector<std::string> LoadConfiguredMemories(const Rm61Config& config, SpectrumMemories& memories);

}  // namespace apps::rm61
