// The configuration file: every line written and read back, the stored
// files' quirks, damaged and cut files falling back line by line, and the
// memories it names.
#include "apps/rm61/files/config_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/rm61/files/memories.h"

namespace apps::rm61 {
namespace {

// Every FormatConfig and WriteConfigFile call in these tests gets this same fixed time, so two
// writes of the same settings give identical text and a round trip can be compared byte for byte.
constexpr std::time_t kNow = 1797156000;

// Splits at each '\n' with getline, so a final newline adds no empty last element: a file of 38
// lines gives 38 strings, with the header line at index 0.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every setting here differs from its default, so a value that was read can be told from one that
// fell back. The scales keep max = min + 6 × step (40 + 6 × 10 = 100, 10 + 6 × 5 = 40). The folder
// of memory 9 contains ": ", so a round trip shows the reader does not cut the path at a second
// colon.
Rm61Config Unusual() {
  Rm61Config c;
  c.mode = ConfigMode::Sixth;
  c.multichannel = true;
  c.memoryFolder[0] = "/home/ann/VornUser";
  c.memoryFile[0] = "Scratch1.vsf";
  c.memoryFolder[9] = "/data/curves: old";
  c.memoryFile[9] = "Preferred.vsf";
  c.weighting = 11;
  c.speed = Detector::Impulse;
  c.cursor = ConfigCursor::Memory;
  c.chartTimeMinutes = 120;
  c.frequencyDetect = true;
  c.peakHold = true;
  c.decay = 3;
  c.powerAverage = false;
  c.nr = true;
  c.scaleMinDb = 40;
  c.scaleStepDb = 10;
  c.scaleMaxDb = 100;
  c.hasChartScale = true;
  c.chartScaleMinDb = 10;
  c.chartScaleStepDb = 5;
  c.chartScaleMaxDb = 40;
  c.chartWarnMaxDb = 85;
  c.chartWarnMinDb = 45;
  c.splWarnMaxDb = 100;
  c.splWarnMinDb = 30;
  c.chartFile = "/home/ann/VornUser/Chart.cha";
  c.micType = 9;
  // Input types 1 to 9 get -2.5, -1.0, 0.5, 2.0 … 9.5 (t × 1.5 - 4); index 0 keeps its default.
  // The file lists them in the order 1, 2, 3, 9, 4 … 8.
  for (int t = 1; t <= 9; ++t) c.calibrationDb[t] = static_cast<float>(t * 1.5 - 4.0);
  c.displayWeight = true;
  c.channels = ConfigChannels::Both;
  c.twelfthOctave = true;
  c.limitRefresh = true;
  c.onScreenKeyboard = true;
  c.maxValues = true;
  return c;
}

TEST(ConfigFile, WritesTheDefaultLinesInOrder) {
  Rm61Config c;
  // Index 0 is not written: the Calibrations line below carries only indexes 1 to 9.
  c.calibrationDb = {0, 1.25F, 2, 3, 4, 5, 6, 7, 8, 9.5F};
  const auto lines = Lines(FormatConfig(c, kNow));
  ASSERT_EQ(lines.size(), 38u);  // 29 settings, the 10 memory lines counted once
  EXPECT_NE(lines[0].find(" RM-61 RTA Software v1.59"), std::string::npos);
  // The default scale gives "dB Scale Max: 90" = 0 + 6 × 15. The default has no chart-scale lines,
  // and "Maxvals" is written with a lower-case v when the option is off.
  const std::vector<std::string> expected = {
      "Mode: 1/3 OCTAVE",      "Scratch 1: *EMPTY*",       "Scratch 2: *EMPTY*",       "Scratch 3: *EMPTY*",
      "Scratch 4: *EMPTY*",    "Scratch 5: *EMPTY*",       "Scratch 6: *EMPTY*",       "Scratch 7: *EMPTY*",
      "Scratch 8: *EMPTY*",    "Scratch 9: *EMPTY*",       "Scratch 10: *EMPTY*",      "Weighting: 0",
      "Speed: FAST",           "Cursor: DECAY",            "Chart Time: 0",            "Detect: OFF",
      "PeakHold: OFF",         "Decay: 1",                 "Average: POWER",           "NC: OFF",
      "NR: OFF",               "dB Scale Max: 90",         "dB Scale Min: 0",          "dB Step: 15",
      "dB Max Warning Chart: 90", "dB Min Warning Chart: 50", "dB Max Warning SPL: 90", "dB Min Warning SPL: 50",
      "Chart: *NONE*",         "Mic Type: 1",
      // Input types 1, 2, 3, 9, 4, 5, 6, 7, 8; "%4.1f" rounds 1.25 away from zero.
      "Calibrations:  1.3  2.0  3.0  9.5  4.0  5.0  6.0  7.0  8.0",
      "DisplayWeight: OFF",    "Channels: MIC",            "12thOctave: OFF",          "Refresh: FULL",
      "OSK: OFF",              "Maxvals: OFF"};
  // lines[0], the header, is checked separately, so expected[i] lines up with lines[i + 1].
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i + 1], expected[i]) << i;
}

// An empty replaced list means no line fell back. Formatting the parsed config again must
// reproduce the first text exactly.
TEST(ConfigFile, RoundTripsEverySettingByteForByte) {
  for (const Rm61Config& c : {Rm61Config{}, Unusual()}) {
    const std::string text = FormatConfig(c, kNow);
    const ConfigRead read = ParseConfig(text);
    ASSERT_TRUE(read.ok) << read.detail;
    EXPECT_TRUE(read.replaced.empty()) << read.replaced.front();
    EXPECT_EQ(read.config, c);
    EXPECT_EQ(FormatConfig(read.config, kNow), text);
  }
  const auto lines = Lines(FormatConfig(Unusual(), kNow));
  EXPECT_EQ(lines[1], "Mode: 1/6 OCTAVE MULTICHANNEL");
  EXPECT_EQ(lines[2], "Scratch 1: /home/ann/VornUser\\Scratch1.vsf");
  EXPECT_EQ(lines[11], "Scratch 10: /data/curves: old\\Preferred.vsf");
  EXPECT_EQ(lines[25], "dB Scale Chart Max: 40");
  EXPECT_EQ(lines.back(), "MaxVals: ON");
}

// Each mode is written with peakHold set. Reading it back gives peakHold on in every mode except
// RT60, where it comes back off.
TEST(ConfigFile, ReadsEveryModeWordAndKeepsPeakHoldOffForRt60) {
  const std::pair<const char*, ConfigMode> cases[] = {
      {"1/1 OCTAVE", ConfigMode::Octave},   {"1/3 OCTAVE", ConfigMode::Third},  {"1/6 OCTAVE", ConfigMode::Sixth},
      {"CONTINUOUS", ConfigMode::Continuous}, {"LEDS 10", ConfigMode::Leds10}, {"LEDS 30", ConfigMode::Leds30},
      {"LEDS 60", ConfigMode::Leds60},      {"RT60", ConfigMode::Rt60},         {"SPL", ConfigMode::Spl},
      {"SEAT", ConfigMode::Seat},           {"CHART", ConfigMode::Chart},       {"POLARITY", ConfigMode::Polarity},
      {"SCOPE", ConfigMode::Scope},         {"VOLTMETER", ConfigMode::Voltmeter},
      {"GENERATOR", ConfigMode::Generator}};
  for (const auto& [word, mode] : cases) {
    Rm61Config c;
    c.mode = mode;
    c.peakHold = true;
    const std::string text = FormatConfig(c, kNow);
    EXPECT_NE(text.find(std::string("\nMode: ") + word + "\n"), std::string::npos) << word;
    const ConfigRead read = ParseConfig(text);
    EXPECT_EQ(read.config.mode, mode) << word;
    EXPECT_EQ(read.config.peakHold, mode != ConfigMode::Rt60) << word;
  }
  // The suffix turns multichannel on after CONTINUOUS (and after 1/6 OCTAVE in Unusual) but is
  // ignored after SCOPE.
  EXPECT_TRUE(ParseConfig("Mode: CONTINUOUS MULTICHANNEL\n").config.multichannel);
  EXPECT_FALSE(ParseConfig("Mode: SCOPE MULTICHANNEL\n").config.multichannel);
}

TEST(ConfigFile, MaxValuesOffComesFromTheDefault) {
  // The written "Maxvals: OFF" is no "MaxVals" line: the option stays at
  // its default, off, even after an "ON" earlier in the file.
  ConfigRead read = ParseConfig("Mode: SPL\nMaxVals: ON\nMaxvals: OFF\n");
  EXPECT_TRUE(read.config.maxValues);
  read = ParseConfig("Mode: SPL\nMaxvals: OFF\n");
  EXPECT_FALSE(read.config.maxValues);
  // The unknown "Maxvals" key is skipped without a note in replaced.
  EXPECT_TRUE(read.replaced.empty());
}

// Each case swaps one line of Unusual's text for a damaged form: an unknown word, a rejected
// number, wrong case, an empty value, a value too large for an int, too few or too many
// calibrations, or a Scratch path without a backslash. The file must still parse and note that
// line, and only that one setting may fall back.
TEST(ConfigFile, DamagedLinesFallBackOneByOne) {
  const std::string good = FormatConfig(Unusual(), kNow);
  struct Case {
    std::string line, damaged;
  };
  const Case cases[] = {
      {"Mode: 1/6 OCTAVE MULTICHANNEL", "Mode: SIDEWAYS"},
      {"Weighting: 11", "Weighting: 2"},
      {"Weighting: 11", "Weighting: eleven"},
      {"Speed: IMPULSE", "Speed: QUICK"},
      {"Cursor: MEMORY", "Cursor:"},
      {"Chart Time: 120", "Chart Time: -5"},
      {"Detect: REALTIME", "Detect: ON"},
      {"PeakHold: ON", "PeakHold: on"},
      {"Decay: 3", "Decay: 4"},
      {"Average: ARITHMETIC", "Average: MEDIAN"},
      {"dB Step: 10", "dB Step: 7"},
      {"dB Max Warning SPL: 100", "dB Max Warning SPL: 100000000000"},
      {"Mic Type: 9", "Mic Type: 0"},
      {"Calibrations: -2.5 -1.0  0.5  9.5  2.0  3.5  5.0  6.5  8.0", "Calibrations: -2.5 -1.0  0.5"},
      {"Calibrations: -2.5 -1.0  0.5  9.5  2.0  3.5  5.0  6.5  8.0",
       "Calibrations: -2.5 -1.0  0.5  9.5  2.0  3.5  5.0  6.5  8.0 1.0"},
      {"Channels: 1&2", "Channels: 3"},
      {"Refresh: LIMIT", "Refresh: SOMETIMES"},
      {"Scratch 1: /home/ann/VornUser\\Scratch1.vsf", "Scratch 1: nofolder"},
  };
  const Rm61Config defaults;
  for (const Case& c : cases) {
    std::string text = good;
    // Searching with the trailing "\n" matches a whole line. Replacing only c.line.size()
    // characters keeps the newline, so the next line is left intact.
    const size_t at = text.find(c.line + "\n");
    ASSERT_NE(at, std::string::npos) << c.line;
    text.replace(at, c.line.size(), c.damaged);
    const ConfigRead read = ParseConfig(text);
    ASSERT_TRUE(read.ok) << c.damaged;
    // A bad step also leaves the scale without 6 divisions: two notes.
    ASSERT_EQ(read.replaced.size(), c.line.rfind("dB Step", 0) == 0 ? 2u : 1u) << c.damaged;
    EXPECT_NE(read.replaced[0].find(c.damaged), std::string::npos) << read.replaced[0];
    // That one setting is the default again, everything else as written.
    Rm61Config expected = Unusual();
    const Rm61Config& got = read.config;
    // Mode and the MULTICHANNEL suffix come from the same line, so both fall back together.
    if (c.line.rfind("Mode", 0) == 0) {
      expected.mode = defaults.mode;
      expected.multichannel = false;
    }
    if (c.line.rfind("Weighting", 0) == 0) expected.weighting = defaults.weighting;
    if (c.line.rfind("Speed", 0) == 0) expected.speed = defaults.speed;
    if (c.line.rfind("Cursor", 0) == 0) expected.cursor = defaults.cursor;
    if (c.line.rfind("Chart Time", 0) == 0) expected.chartTimeMinutes = defaults.chartTimeMinutes;
    if (c.line.rfind("Detect", 0) == 0) expected.frequencyDetect = defaults.frequencyDetect;
    if (c.line.rfind("PeakHold", 0) == 0) expected.peakHold = defaults.peakHold;
    if (c.line.rfind("Decay", 0) == 0) expected.decay = defaults.decay;
    if (c.line.rfind("Average", 0) == 0) expected.powerAverage = defaults.powerAverage;
    if (c.line.rfind("dB Max Warning SPL", 0) == 0) expected.splWarnMaxDb = defaults.splWarnMaxDb;
    if (c.line.rfind("Mic Type", 0) == 0) expected.micType = defaults.micType;
    if (c.line.rfind("Calibrations", 0) == 0) expected.calibrationDb = defaults.calibrationDb;
    if (c.line.rfind("Channels", 0) == 0) expected.channels = defaults.channels;
    if (c.line.rfind("Refresh", 0) == 0) expected.limitRefresh = defaults.limitRefresh;
    // Without the backslash separator the memory stays unnamed: its folder and file are both empty
    // again.
    if (c.line.rfind("Scratch 1", 0) == 0) {
      expected.memoryFolder[0].clear();
      expected.memoryFile[0].clear();
    }
    if (c.line.rfind("dB Step", 0) == 0) {
      // A step that does not fit the stored maximum and minimum: the whole
      // scale falls back together, 6 divisions always.
      expected.scaleMaxDb = defaults.scaleMaxDb;
      expected.scaleMinDb = defaults.scaleMinDb;
      expected.scaleStepDb = defaults.scaleStepDb;
      EXPECT_EQ(got, expected) << c.damaged;
      continue;
    }
    EXPECT_EQ(got, expected) << c.damaged;
  }
}

// Parses every prefix of the text, from empty to whole, including cuts in the middle of a line or
// a number.
TEST(ConfigFile, SurvivesEveryCut) {
  const Rm61Config full = Unusual();
  const std::string text = FormatConfig(full, kNow);
  const Rm61Config defaults;
  for (size_t n = 0; n <= text.size(); ++n) {
    const ConfigRead read = ParseConfig(std::string_view(text).substr(0, n));
    const Rm61Config& c = read.config;
    // Each setting is what the file says or the default, never a third value.
    auto either = [](auto got, auto whole, auto fallback) { return got == whole || got == fallback; };
    ASSERT_TRUE(either(c.mode, full.mode, defaults.mode)) << n;
    ASSERT_TRUE(either(c.chartTimeMinutes, full.chartTimeMinutes, defaults.chartTimeMinutes)) << n;
    ASSERT_TRUE(either(c.scaleMaxDb, full.scaleMaxDb, defaults.scaleMaxDb)) << n;
    // This holds for every cut. For example, a cut just after "dB Scale Max: 100" leaves min and
    // step unread; keeping max 100 with the default 0 and 15 would give 0 + 90 ≠ 100, so the
    // reader must fall back to the whole default scale.
    ASSERT_EQ(c.scaleMaxDb, c.scaleMinDb + 6 * c.scaleStepDb) << n;
    ASSERT_TRUE(either(c.chartFile, full.chartFile, defaults.chartFile)) << n;
    // A cut inside the Calibrations line leaves too few values, so the whole array falls back, as
    // in the damaged case above.
    ASSERT_TRUE(either(c.calibrationDb, full.calibrationDb, defaults.calibrationDb)) << n;
    ASSERT_TRUE(either(c.memoryFolder[9], full.memoryFolder[9], defaults.memoryFolder[9])) << n;
    ASSERT_TRUE(either(c.splWarnMaxDb, full.splWarnMaxDb, defaults.splWarnMaxDb)) << n;
  }
  // Empty text, a binary header and one line of 300000 bytes all give ok false.
  EXPECT_FALSE(ParseConfig("").ok);
  EXPECT_FALSE(ParseConfig("\x89PNG\r\n\x1a\n").ok);
  EXPECT_FALSE(ParseConfig(std::string(300000, 'x')).ok);
}

// RM61_USER_DIR points the user folder at a fresh temporary folder. Its "user" subfolder is not
// made here, so reading first fails as missing and the write has to create that folder.
TEST(ConfigFile, FileInTheUserFolderWrittenAtomically) {
  std::string templ = (std::filesystem::temp_directory_path() / "rm61cfg-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const std::filesystem::path dir = templ;
  setenv("RM61_USER_DIR", (dir / "user").c_str(), 1);
  EXPECT_EQ(ConfigFilePath(), (dir / "user" / "RM61v1.cfg").string());
  EXPECT_FALSE(ReadConfigFile(ConfigFilePath()).ok);  // missing: a fresh file is due
  ASSERT_TRUE(WriteConfigFile(ConfigFilePath(), Unusual(), kNow).ok);
  const ConfigRead read = ReadConfigFile(ConfigFilePath());
  ASSERT_TRUE(read.ok) << read.detail;
  EXPECT_EQ(read.config, Unusual());
  // The config file itself stands where a folder is needed, so nothing can be created at this
  // path. The message is the config file's own, not kCannotCreateFile.
  const FileWrite refused = WriteConfigFile((dir / "user" / "RM61v1.cfg" / "x").string(), Rm61Config{}, kNow);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, std::string("Cannot create Config File :-("));
  // The refused write left the earlier file as it was.
  EXPECT_EQ(ReadConfigFile(ConfigFilePath()).config, Unusual());
  // Restoring the environment keeps later tests on their own user folder.
  unsetenv("RM61_USER_DIR");
  std::filesystem::remove_all(dir);
}

// Memories 3 and 5 (files Scratch4.vsf and Scratch6.vsf: the name uses index + 1) are stored and
// named in the config. The inner scope ends the first SpectrumMemories before the reload, as a
// restart would. The second file is then deleted.
TEST(ConfigFile, MemoriesComeBackAfterARestart) {
  std::string templ = (std::filesystem::temp_directory_path() / "rm61cfgmem-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const std::string user = templ;
  std::array<float, kBands> amplitude{};
  amplitude.fill(1000.0F);
  LiveSpectrum live;
  live.amplitude = amplitude.data();
  live.averaging = Averaging::Power;
  Rm61Config config;
  {
    DataFolder data(user);
    SpectrumMemories memories(user, data);
    memories.Store(3, live, kNow);
    memories.Store(5, live, kNow);
    MemoriesToConfig(memories, config);
  }
  EXPECT_EQ(config.memoryFile[3], "Scratch4.vsf");
  std::filesystem::remove(user + "/Scratch6.vsf");  // lost meanwhile
  const ConfigRead read = ParseConfig(FormatConfig(config, kNow));
  DataFolder data(user);
  SpectrumMemories memories(user, data);
  // One message for each memory whose file was refused, prefixed with its 1-based Scratch number.
  const std::vector<std::string> refused = LoadConfiguredMemories(read.config, memories);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("Scratch 6: Not a valid VORN Spectrum File :-(", 0), 0u) << refused[0];
  EXPECT_TRUE(memories.Filled(3));
  EXPECT_TRUE(memories.Slot(3).Stored());
  // Index 3 is button 4. Square brackets mark power averaging, read back from the file.
  EXPECT_EQ(memories.ButtonCaption(4), "[4]");  // power averaging shows after the restart
  // The memory whose file was lost stays empty, and the other memories still load.
  EXPECT_FALSE(memories.Filled(5));
  std::filesystem::remove_all(user);
}

}  // namespace
}  // namespace apps::rm61
