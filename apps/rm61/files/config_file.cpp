// Writing and reading RM61v1.cfg.
#include "apps/rm61/files/config_file.h"

#include <cstdlib>

#include "apps/rm61/files/data_files.h"
#include "apps/rm61/files/memories.h"
#include "apps/rm61/files/text_format.h"

namespace apps::rm61 {

namespace {

// A configuration is a few kilobytes; paths may be long.
constexpr size_t kMaxConfigBytes = 256 * 1024;
constexpr size_t kMaxConfigLine = 8192;
constexpr size_t kMaxPath = 4096;  // a file named in a line, as PATH_MAX
constexpr int kCalibrationOrder[9] = {1, 2, 3, 9, 4, 5, 6, 7, 8};

const char* ModeText(ConfigMode mode) {
  switch (mode) {
    case ConfigMode::Octave: return "1/1 OCTAVE";
    case ConfigMode::Third: return "1/3 OCTAVE";
    case ConfigMode::Sixth: return "1/6 OCTAVE";
    case ConfigMode::Continuous: return "CONTINUOUS";
    case ConfigMode::Leds10: return "LEDS 10";
    case ConfigMode::Leds30: return "LEDS 30";
    case ConfigMode::Leds60: return "LEDS 60";
    case ConfigMode::Rt60: return "RT60";
    case ConfigMode::Spl: return "SPL";
    case ConfigMode::Seat: return "SEAT";
    case ConfigMode::Chart: return "CHART";
    case ConfigMode::Polarity: return "POLARITY";
    case ConfigMode::Scope: return "SCOPE";
    case ConfigMode::Voltmeter: return "VOLTMETER";
    case ConfigMode::Generator: return "GENERATOR";
  }
  return "1/3 OCTAVE";
}

bool IsRtaMode(ConfigMode mode) {
  return mode == ConfigMode::Octave || mode == ConfigMode::Third || mode == ConfigMode::Sixth ||
         mode == ConfigMode::Continuous;
}

const char* SpeedText(Detector speed) {
  switch (speed) {
    case Detector::Slow: return "SLOW";
    case Detector::Impulse: return "IMPULSE";
    case Detector::Peak: return "PEAK";
    default: return "FAST";
  }
}

const char* CursorText(ConfigCursor cursor) {
  switch (cursor) {
    case ConfigCursor::Average: return "AVERAGE";
    case ConfigCursor::Memory: return "MEMORY";
    case ConfigCursor::Peak: return "PEAK";
    case ConfigCursor::None: return "NONE";
    default: return "DECAY";
  }
}

const char* ChannelsText(ConfigChannels channels) {
  switch (channels) {
    case ConfigChannels::Both: return "1&2";
    case ConfigChannels::One: return "1";
    case ConfigChannels::Two: return "2";
    default: return "MIC";
  }
}

std::string OnOff(bool on) { return on ? "ON" : "OFF"; }

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The mode words, tested in this order (a "1/1" test before "1/3" would do
// no harm either, but files rely on nothing else).
bool ParseMode(std::string_view value, ConfigMode& mode, bool& multichannel) {
  multichannel = Contains(value, "MULTICHANNEL");
  if (Contains(value, "1/3")) mode = ConfigMode::Third;
  else if (Contains(value, "1/6")) mode = ConfigMode::Sixth;
  else if (Contains(value, "1/1")) mode = ConfigMode::Octave;
  else if (Contains(value, "LEDS")) {
    if (Contains(value, "LEDS 60")) mode = ConfigMode::Leds60;
    else if (Contains(value, "LEDS 30")) mode = ConfigMode::Leds30;
    else if (Contains(value, "LEDS 10")) mode = ConfigMode::Leds10;
    else return false;
  } else if (Contains(value, "CONT")) mode = ConfigMode::Continuous;
  else if (Contains(value, "SPL")) mode = ConfigMode::Spl;
  else if (Contains(value, "SEAT")) mode = ConfigMode::Seat;
  else if (Contains(value, "CHART")) mode = ConfigMode::Chart;
  else if (Contains(value, "POLARITY")) mode = ConfigMode::Polarity;
  else if (Contains(value, "SCOPE")) mode = ConfigMode::Scope;
  else if (Contains(value, "VOLTMETER")) mode = ConfigMode::Voltmeter;
  else if (Contains(value, "GENERATOR")) mode = ConfigMode::Generator;
  else if (Contains(value, "RT60")) mode = ConfigMode::Rt60;
  else return false;
  if (!IsRtaMode(mode)) multichannel = false;
  return true;
}

// A whole decimal number and nothing else.
bool ParseWhole(std::string_view value, int low, int high, int& out) {
  long v = 0;
  size_t used = 0;
  value = Trim(value);
  if (!ParseInteger(value, v, &used) || used != value.size() || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseFlag(std::string_view value, bool& flag) {
  value = Trim(value);
  if (value == "ON") flag = true;
  else if (value == "OFF") flag = false;
  else return false;
  return true;
}

template <typename T, size_t N>
bool ParseWord(std::string_view value, const std::pair<const char*, T> (&words)[N], T& out) {
  value = Trim(value);
  for (const auto& [word, v] : words) {
    if (value == word) {
      out = v;
      return true;
    }
  }
  return false;
}

bool ValidWeighting(int code) { return code == 0 || (code >= 3 && code <= 8) || code == 11 || code == 12; }

bool ValidStep(int step) { return step == 1 || step == 3 || step == 5 || step == 10 || step == 12 || step == 15; }

}  // namespace

std::string ConfigFilePath() { return JoinPath(UserFolder(), kConfigFileName); }

std::string FormatConfig(const Rm61Config& c, std::time_t now) {
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  line(LongDateTime(now) + " " + kProgramIdentification);
  line(std::string("Mode: ") + ModeText(c.mode) + (c.multichannel && IsRtaMode(c.mode) ? " MULTICHANNEL" : ""));
  for (int n = 0; n < 10; ++n) {
    const bool stored = !c.memoryFile[n].empty();
    // Folder and name are joined by a backslash, as in every file written
    // so far; the reader splits at the last one.
    line("Scratch " + std::to_string(n + 1) + ": " +
         (stored ? c.memoryFolder[n] + "\\" + c.memoryFile[n] : std::string("*EMPTY*")));
  }
  line("Weighting: " + Decimal(c.weighting));
  line(std::string("Speed: ") + SpeedText(c.speed));
  line(std::string("Cursor: ") + CursorText(c.cursor));
  line("Chart Time: " + Decimal(c.chartTimeMinutes));
  line(std::string("Detect: ") + (c.frequencyDetect ? "REALTIME" : "OFF"));
  line("PeakHold: " + OnOff(c.peakHold && c.mode != ConfigMode::Rt60));
  line("Decay: " + Decimal(c.decay));
  line(std::string("Average: ") + (c.powerAverage ? "POWER" : "ARITHMETIC"));
  line("NC: " + OnOff(c.nc));
  line("NR: " + OnOff(c.nr));
  line("dB Scale Max: " + Decimal(c.scaleMaxDb));
  line("dB Scale Min: " + Decimal(c.scaleMinDb));
  line("dB Step: " + Decimal(c.scaleStepDb));
  if (c.hasChartScale) {
    line("dB Scale Chart Max: " + Decimal(c.chartScaleMaxDb));
    line("dB Scale Chart Min: " + Decimal(c.chartScaleMinDb));
    line("dB Step Chart: " + Decimal(c.chartScaleStepDb));
  }
  line("dB Max Warning Chart: " + Decimal(c.chartWarnMaxDb));
  line("dB Min Warning Chart: " + Decimal(c.chartWarnMinDb));
  line("dB Max Warning SPL: " + Decimal(c.splWarnMaxDb));
  line("dB Min Warning SPL: " + Decimal(c.splWarnMinDb));
  line("Chart: " + (c.chartFile.empty() ? std::string("*NONE*") : c.chartFile));
  line("Mic Type: " + Decimal(c.micType));
  std::string calibrations = "Calibrations:";
  for (int type : kCalibrationOrder) calibrations += " " + Fixed(c.calibrationDb[type], 1, 4);
  line(calibrations);
  line("DisplayWeight: " + OnOff(c.displayWeight));
  line(std::string("Channels: ") + ChannelsText(c.channels));
  line("12thOctave: " + OnOff(c.twelfthOctave));
  line(std::string("Refresh: ") + (c.limitRefresh ? "LIMIT" : "FULL"));
  line("OSK: " + OnOff(c.onScreenKeyboard));
  // "Maxvals" with a small v when off: the files have always said so, and
  // since the reader knows only "MaxVals" an off option comes from the
  // default.
  line(c.maxValues ? "MaxVals: ON" : "Maxvals: OFF");
  return out;
}

ConfigRead ParseConfig(std::string_view text) {
  ConfigRead read;
  Rm61Config& c = read.config;
  if (text.size() > kMaxConfigBytes) {
    read.detail = "the file is larger than a configuration can be";
    return read;
  }
  std::vector<std::string_view> lines;
  size_t bad = 0;
  if (!SplitLines(text, lines, kMaxConfigLine, 10000, &bad)) {
    read.detail = "line " + std::to_string(bad) + " is longer than a configuration's lines";
    return read;
  }
  // Every line ends in a line feed; a last line without one was cut and
  // may have lost digits ("Chart Time: 12" of 120), so it is not taken.
  if (!text.empty() && text.back() != '\n' && !lines.empty()) {
    read.replaced.push_back("line " + std::to_string(lines.size()) + " is cut short: " + std::string(lines.back()));
    lines.pop_back();
  }
  int known = 0;
  bool scaleGiven = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    bool ok = true;
    bool isKey = true;
    if (key == "Mode") {
      ok = ParseMode(value, c.mode, c.multichannel);
      read.modeGiven = read.modeGiven || ok;
    } else if (key.substr(0, 8) == "Scratch ") {
      int n = 0;
      ok = ParseWhole(key.substr(8), 1, 10, n);
      if (ok) {
        const std::string_view path = Trim(value);
        if (path.size() > kMaxPath) {
          ok = false;
        } else if (path == "*EMPTY*") {
          c.memoryFolder[n - 1].clear();
          c.memoryFile[n - 1].clear();
        } else {
          size_t split = path.find_last_of('\\');
          if (split == std::string_view::npos) split = path.find_last_of('/');
          ok = !path.empty() && split != std::string_view::npos && split + 1 < path.size();
          if (ok) {
            c.memoryFolder[n - 1] = std::string(path.substr(0, split));
            c.memoryFile[n - 1] = std::string(path.substr(split + 1));
          }
        }
      }
    } else if (key == "Weighting") {
      int w = 0;
      ok = ParseWhole(value, 0, 12, w) && ValidWeighting(w);
      if (ok) c.weighting = w;
    } else if (key == "Speed") {
      static const std::pair<const char*, Detector> kWords[] = {
          {"FAST", Detector::Fast}, {"SLOW", Detector::Slow}, {"IMPULSE", Detector::Impulse}, {"PEAK", Detector::Peak}};
      ok = ParseWord(value, kWords, c.speed);
    } else if (key == "Cursor") {
      static const std::pair<const char*, ConfigCursor> kWords[] = {{"DECAY", ConfigCursor::Decay},
                                                                    {"AVERAGE", ConfigCursor::Average},
                                                                    {"MEMORY", ConfigCursor::Memory},
                                                                    {"PEAK", ConfigCursor::Peak},
                                                                    {"NONE", ConfigCursor::None}};
      ok = ParseWord(value, kWords, c.cursor);
    } else if (key == "Chart Time") {
      ok = ParseWhole(value, 0, 10080, c.chartTimeMinutes);
    } else if (key == "Detect") {
      static const std::pair<const char*, bool> kWords[] = {{"REALTIME", true}, {"OFF", false}};
      ok = ParseWord(value, kWords, c.frequencyDetect);
    } else if (key == "PeakHold") {
      ok = ParseFlag(value, c.peakHold);
    } else if (key == "Decay") {
      ok = ParseWhole(value, 1, 3, c.decay);
    } else if (key == "Average") {
      static const std::pair<const char*, bool> kWords[] = {{"POWER", true}, {"ARITHMETIC", false}};
      ok = ParseWord(value, kWords, c.powerAverage);
    } else if (key == "NC") {
      ok = ParseFlag(value, c.nc);
    } else if (key == "NR") {
      ok = ParseFlag(value, c.nr);
    } else if (key == "dB Scale Max") {
      ok = ParseWhole(value, -160, 250, c.scaleMaxDb);
      scaleGiven = true;
    } else if (key == "dB Scale Min") {
      ok = ParseWhole(value, -160, 160, c.scaleMinDb);
      scaleGiven = true;
    } else if (key == "dB Step") {
      int step = 0;
      ok = ParseWhole(value, 1, 15, step) && ValidStep(step);
      if (ok) c.scaleStepDb = step;
      scaleGiven = true;
    } else if (key == "dB Scale Chart Max") {
      ok = ParseWhole(value, -160, 250, c.chartScaleMaxDb);
      c.hasChartScale = c.hasChartScale || ok;
    } else if (key == "dB Scale Chart Min") {
      ok = ParseWhole(value, -160, 160, c.chartScaleMinDb);
      c.hasChartScale = c.hasChartScale || ok;
    } else if (key == "dB Step Chart") {
      int step = 0;
      ok = ParseWhole(value, 1, 15, step) && ValidStep(step);
      if (ok) c.chartScaleStepDb = step;
      c.hasChartScale = c.hasChartScale || ok;
    } else if (key == "dB Max Warning Chart") {
      ok = ParseWhole(value, 0, 255, c.chartWarnMaxDb);
    } else if (key == "dB Min Warning Chart") {
      ok = ParseWhole(value, 0, 255, c.chartWarnMinDb);
    } else if (key == "dB Max Warning SPL") {
      ok = ParseWhole(value, 0, 255, c.splWarnMaxDb);
    } else if (key == "dB Min Warning SPL") {
      ok = ParseWhole(value, 0, 255, c.splWarnMinDb);
    } else if (key == "Chart") {
      const std::string_view file = Trim(value);
      // "*NONE*" (tested as "NONE*", as ever) names no chart.
      ok = file.size() <= kMaxPath;
      if (ok) c.chartFile = Contains(file, "NONE*") ? std::string() : std::string(file);
    } else if (key == "Mic Type") {
      ok = ParseWhole(value, 1, 9, c.micType);
    } else if (key == "Calibrations") {
      std::array<float, 10> values = c.calibrationDb;
      std::string_view rest = value;
      for (int type : kCalibrationOrder) {
        double v = 0.0;
        size_t used = 0;
        if (!ParseNumber(rest, v, &used) || v < -200.0 || v > 200.0) {
          ok = false;
          break;
        }
        values[type] = static_cast<float>(v);
        rest = rest.substr(used);
      }
      if (ok && !Trim(rest).empty()) ok = false;
      if (ok) c.calibrationDb = values;
    } else if (key == "DisplayWeight") {
      ok = ParseFlag(value, c.displayWeight);
    } else if (key == "Channels") {
      static const std::pair<const char*, ConfigChannels> kWords[] = {{"MIC", ConfigChannels::Mic},
                                                                      {"1&2", ConfigChannels::Both},
                                                                      {"1", ConfigChannels::One},
                                                                      {"2", ConfigChannels::Two}};
      ok = ParseWord(value, kWords, c.channels);
    } else if (key == "12thOctave") {
      ok = ParseFlag(value, c.twelfthOctave);
    } else if (key == "Refresh") {
      static const std::pair<const char*, bool> kWords[] = {{"LIMIT", true}, {"FULL", false}};
      ok = ParseWord(value, kWords, c.limitRefresh);
    } else if (key == "OSK") {
      ok = ParseFlag(value, c.onScreenKeyboard);
    } else if (key == "MaxVals") {
      ok = ParseFlag(value, c.maxValues);
    } else {
      isKey = false;  // the date line, "Maxvals", or a line of a later version
    }
    if (isKey) ++known;
    if (!ok) read.replaced.push_back("line " + std::to_string(i + 1) + ": " + std::string(line));
  }
  const Rm61Config defaults;
  if (scaleGiven && c.scaleMaxDb != c.scaleMinDb + 6 * c.scaleStepDb) {
    read.replaced.push_back("the dB scale " + Decimal(c.scaleMinDb) + ".." + Decimal(c.scaleMaxDb) + " in steps of " +
                            Decimal(c.scaleStepDb) + " does not have 6 divisions");
    c.scaleMaxDb = defaults.scaleMaxDb;
    c.scaleMinDb = defaults.scaleMinDb;
    c.scaleStepDb = defaults.scaleStepDb;
  }
  if (c.hasChartScale && c.chartScaleMaxDb != c.chartScaleMinDb + 6 * c.chartScaleStepDb) {
    read.replaced.push_back("the chart's dB scale does not have 6 divisions");
    c.chartScaleMaxDb = defaults.chartScaleMaxDb;
    c.chartScaleMinDb = defaults.chartScaleMinDb;
    c.chartScaleStepDb = defaults.chartScaleStepDb;
  }
  if (c.nc && c.nr) {
    read.replaced.push_back("NC and NR were both on; NR is turned off");
    c.nr = false;
  }
  if (known == 0) {
    read.detail = "no line of the file is a line of the configuration";
    return read;
  }
  read.ok = true;
  return read;
}

ConfigRead ReadConfigFile(const std::string& path) {
  std::string text;
  std::string error;
  if (!ReadTextFile(path, kMaxConfigBytes, text, error)) {
    ConfigRead read;
    read.detail = error;
    return read;
  }
  ConfigRead read = ParseConfig(text);
  if (!read.ok) read.detail = path + ": " + read.detail;
  return read;
}

FileWrite WriteConfigFile(const std::string& path, const Rm61Config& config, std::time_t now) {
  FileWrite write = WriteTextFile(path, FormatConfig(config, now));
  if (!write.ok) write.message = kCannotCreateConfig;
  return write;
}

void MemoriesToConfig(const SpectrumMemories& memories, Rm61Config& config) {
  for (int row = 0; row < kMemoryRows; ++row) {
    const MemorySlot& slot = memories.Slot(row);
    config.memoryFolder[row] = slot.filled && slot.Stored() ? slot.folder : std::string();
    config.memoryFile[row] = slot.filled && slot.Stored() ? slot.fileName : std::string();
  }
}

std::vector<std::string> LoadConfiguredMemories(const Rm61Config& config, SpectrumMemories& memories) {
  std::vector<std::string> refused;
  for (int row = 0; row < kMemoryRows; ++row) {
    if (config.memoryFile[row].empty()) continue;
    const SpectrumRead read = memories.LoadConfigured(row, JoinPath(config.memoryFolder[row], config.memoryFile[row]));
    if (!read.ok) {
      refused.push_back("Scratch " + std::to_string(row + 1) + ": " + read.message + " (" + read.detail + ")");
    }
  }
  return refused;
}

}  // namespace apps::rm61
