// Writing and reading the spectrum file.
#include "apps/rm61/files/spectrum_file.h"

#include <cmath>
#include <vector>

#include "apps/rm61/files/text_format.h"
#include "ui/platform/files/folders.h"

namespace apps::rm61 {

namespace {

// 2^-23: a full-scale 24-bit amplitude step, the reference of every level.
constexpr double kLevelReference = 1.0 / 8388608.0;
// Levels a file may hold: -999 marks an empty band, possibly raised by a
// scale centre of up to 160 dB; anything far outside is damage, and
// amplitudes stay well inside a float.
constexpr double kLowestFileLevelDb = -1200.0;
constexpr double kHighestFileLevelDb = 600.0;

// The file holds one block per resolution. Within a block, perStage consecutive values belong to
// one stage; the block starts at the top stage and runs down. Inside a stage, k falls from
// highestK, so octaves use k 0, thirds 3..1, sixths 9..4 and twelfths 21..10.
struct Group {
  int first;  // first value of the group in the file
  int perStage;
  int highestK;  // k of the group's lowest band within a stage (groups run high to low)
};
// Octaves, thirds, sixths, twelfths.
constexpr Group kGroups[] = {{0, 1, 0}, {11, 3, 3}, {44, 6, 9}, {110, 12, 21}};

// The bounds are cumulative group sizes: 11 octave values, then 33 thirds (11..43), 66 sixths
// (44..109) and 132 twelfths (110 on), 242 in all.
int GroupOf(int i) {
  if (i < 11) return 0;
  if (i < 44) return 1;
  if (i < 110) return 2;
  return 3;
}

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Marks read as refused and returns a copy; whatever was parsed so far stays in it.
SpectrumRead Refuse(SpectrumRead& read, const char* message, std::string detail) {
  read.ok = false;
  read.message = message;
  read.detail = std::move(detail);
  return read;
}

// index is 0-based, while the text shown is 1-based.
std::string LineText(size_t index) { return "line " + std::to_string(index + 1); }

}  // namespace

// Any value other than A or C reads as "F"; WeightingName spells the same case "Flat".
const char* WeightingLetter(SpectrumWeighting weighting) {
  switch (weighting) {
    case SpectrumWeighting::A: return "A";
    case SpectrumWeighting::C: return "C";
    default: return "F";
  }
}

const char* WeightingName(SpectrumWeighting weighting) {
  switch (weighting) {
    case SpectrumWeighting::A: return "A";
    case SpectrumWeighting::C: return "C";
    default: return "Flat";
  }
}

// Any unlisted value reads "Fast", which is also what the parser keeps when no response matches.
const char* DetectorName(Detector detector) {
  switch (detector) {
    case Detector::Slow: return "Slow";
    case Detector::Impulse: return "Impulse";
    case Detector::Peak: return "Peak";
    default: return "Fast";
  }
}

// For example, i = 12 lies in the thirds group with j = 1. That gives stage = kStages - 1 and k =
// 3 - 1 = 2, so the band is (kStages - 1)·kBandsPerStage + 2. An out-of-range i gives -1.
int FileOrderBand(int i) {
  if (i < 0 || i >= kSpectrumValues) return -1;
  const Group& g = kGroups[GroupOf(i)];
  const int j = i - g.first;
  const int stage = kStages - 1 - j / g.perStage;
  const int k = g.highestK - j % g.perStage;
  return stage * kBandsPerStage + k;
}

// An out-of-range index is clamped to the first or last group instead of failing.
Resolution FileOrderResolution(int i) {
  static constexpr Resolution kResolutions[] = {Resolution::Octave, Resolution::Third, Resolution::Sixth,
                                                Resolution::Twelfth};
  return kResolutions[GroupOf(i < 0 ? 0 : (i >= kSpectrumValues ? kSpectrumValues - 1 : i))];
}

// The level is 10·log10(a²·2^-23). The negated test also catches NaN. For example, an amplitude of
// sqrt(8388608) ≈ 2896.3 reads 0 dB.
double LevelOfAmplitude(double amplitude) {
  if (!(amplitude > 0.0)) return kEmptyLevelDb;
  return 10.0 * std::log10(amplitude * amplitude * kLevelReference);
}

double AmplitudeOfLevel(double levelDb) {
  // -999 is written for an empty band. Anything below -600 dB is empty as
  // well: its amplitude would lie among a float's denormals, where a level
  // does not survive a round trip.
  if (!(levelDb >= -600.0)) return 0.0;
  // This inverts LevelOfAmplitude: 0 dB gives sqrt(8388608) ≈ 2896.3.
  return std::sqrt(std::pow(10.0, levelDb / 10.0) / kLevelReference);
}

std::string SpectrumDateLine(std::time_t when) { return LongDateTime(when) + " File V4.1"; }

// A spectrum without date text gets the current time. Band lines follow file order, each giving
// the band's centre frequency and level. In a preferred file every level is raised by the scale
// centre, and loading into P subtracts it again. An empty band is written as LevelOfAmplitude's
// empty marker plus that raise.
std::string FormatSpectrumFile(const Spectrum& spectrum, const SpectrumFileOptions& options) {
  std::string out;
  out.reserve(8192);
  out += "VORN Spectrum File ";
  out += kProgramIdentification;
  out += '\n';
  out += spectrum.dateText.empty() ? SpectrumDateLine(std::time(nullptr)) : spectrum.dateText;
  out += '\n';
  out += "Samples:\t" + Decimal(kSpectrumValues) + "\n";
  out += "Rate:\t" + Decimal(kSpectrumRateHz) + "\n";
  out += "SPL: " + Fixed(spectrum.levelDb, 2, 6) + ", Weighting: " + WeightingName(spectrum.weighting) +
         ", Response: " + DetectorName(spectrum.detector);
  if (spectrum.averaging == Averaging::Power) out += ", Power Average";
  if (spectrum.averaging == Averaging::Arithmetic) out += ", Arith. Average";
  if (options.rating == RatingKind::NC) out += ", NC: " + Decimal(options.ratingValue);
  if (options.rating == RatingKind::NR) out += ", NR: " + Decimal(options.ratingValue);
  out += '\n';
  const double raise = options.preferred ? options.scaleCentreDb : 0.0;
  out += options.preferred ? "Prefer :\t" + Fixed(options.scaleCentreDb, 2, 6) : "Average:\t" + Fixed(0.0, 2, 6);
  out += '\n';
  for (int i = 0; i < kSpectrumValues; ++i) {
    const int band = FileOrderBand(i);
    out += "Hz:\t" + Fixed(BandCentreHz(band), 2, 6) + "\tdB:\t" +
           Fixed(LevelOfAmplitude(spectrum.amplitude[band]) + raise, 2, 6) + "\n";
  }
  return out;
}

// The header is checked in a fixed order: name, date, "Samples:" 242, "Rate:" 64000, an optional
// "SPL:" line, then "Average:" or "Prefer :". Exactly 242 band lines follow. The first failure
// returns at once, with a detail naming the line.
SpectrumRead ParseSpectrumFile(std::string_view text, bool intoPreferred) {
  SpectrumRead read;
  if (text.size() > kMaxSpectrumFileBytes) {
    return Refuse(read, kNotSpectrumFile, "the file is larger than a spectrum file can be");
  }
  std::vector<std::string_view> lines;
  size_t badLine = 0;
  if (!SplitLines(text, lines, kMaxSpectrumLineBytes, 1000000, &badLine)) {
    return Refuse(read, kNotSpectrumFile, LineText(badLine - 1) + " is longer than a spectrum file's lines");
  }
  // find rather than StartsWith is used, so the name may sit anywhere on the first line.
  if (lines.empty() || lines[0].find("VORN Spectrum File") == std::string_view::npos) {
    return Refuse(read, kNotSpectrumFile, "the first line does not name a VORN Spectrum File");
  }
  if (lines.size() < 2) return Refuse(read, kNotSpectrumFile, "the file ends after its first line");
  Spectrum& s = read.spectrum;
  // The date line is kept verbatim and not checked.
  s.dateText = std::string(lines[1]);

  size_t at = 2;
  long count = 0;
  if (at >= lines.size() || !StartsWith(lines[at], "Samples:")) {
    return Refuse(read, kNotSpectrumFile, LineText(at) + " should give the number of samples");
  }
  // substr(8) skips "Samples:"; the count must equal kSpectrumValues exactly.
  if (!ParseInteger(lines[at].substr(8), count) || count != kSpectrumValues) {
    return Refuse(read, kBadSampleLength,
                  LineText(at) + ": \"" + std::string(Trim(lines[at].substr(8))) + "\" samples, not 242");
  }
  ++at;
  long rate = 0;
  if (at >= lines.size() || !StartsWith(lines[at], "Rate:")) {
    return Refuse(read, kNotSpectrumFile, LineText(at) + " should give the sample rate");
  }
  if (!ParseInteger(lines[at].substr(5), rate) || rate != kSpectrumRateHz) {
    return Refuse(read, kBadSampleRate,
                  LineText(at) + ": a rate of \"" + std::string(Trim(lines[at].substr(5))) + "\", not 64000");
  }
  ++at;
  // Without this optional line, level, weighting, detector and averaging keep their defaults and
  // hasLevelLine stays false. The names are found by substring search, so "Power" or "Arith"
  // anywhere on the line sets the averaging.
  if (at < lines.size() && StartsWith(lines[at], "SPL:")) {
    const std::string_view line = lines[at];
    std::string_view level = line.substr(4);
    // Only the text up to the first comma is the level, so " 72.35, Weighting: A" gives 72.35.
    level = level.substr(0, level.find(','));
    double levelDb = 0.0;
    if (!ParseNumber(level, levelDb) || std::fabs(levelDb) > 1000.0) {
      return Refuse(read, kNotSpectrumFile, LineText(at) + ": the SPL is not a level");
    }
    s.levelDb = static_cast<float>(levelDb);
    if (line.find("Weighting: A") != std::string_view::npos) s.weighting = SpectrumWeighting::A;
    else if (line.find("Weighting: C") != std::string_view::npos) s.weighting = SpectrumWeighting::C;
    if (line.find("Response: Slow") != std::string_view::npos) s.detector = Detector::Slow;
    else if (line.find("Response: Impulse") != std::string_view::npos) s.detector = Detector::Impulse;
    else if (line.find("Response: Peak") != std::string_view::npos) s.detector = Detector::Peak;
    if (line.find("Power") != std::string_view::npos) s.averaging = Averaging::Power;
    else if (line.find("Arith") != std::string_view::npos) s.averaging = Averaging::Arithmetic;
    read.hasLevelLine = true;
    ++at;
  }
  if (at >= lines.size() || !(StartsWith(lines[at], "Average:") || StartsWith(lines[at], "Prefer :"))) {
    return Refuse(read, kNotSpectrumFile, LineText(at) + " should be the \"Average:\" or \"Prefer :\" line");
  }
  read.preferredFile = StartsWith(lines[at], "Prefer :");
  // substr(8) fits both "Average:" and "Prefer :", which are eight characters each.
  if (!ParseNumber(lines[at].substr(8), read.referenceDb) || std::fabs(read.referenceDb) > 1000.0) {
    return Refuse(read, kNotSpectrumFile, LineText(at) + ": the reference is not a level");
  }
  ++at;
  for (int i = 0; i < kSpectrumValues; ++i, ++at) {
    if (at >= lines.size()) {
      return Refuse(read, kNotSpectrumFile,
                    "the file ends after " + std::to_string(i) + " of its 242 band lines");
    }
    const std::string_view line = lines[at];
    const size_t db = line.find("dB:");
    if (!StartsWith(line, "Hz:") || db == std::string_view::npos) {
      return Refuse(read, kNotSpectrumFile, LineText(at) + " should be a \"Hz:\" line with \"dB:\"");
    }
    double hz = 0.0;
    // The frequency lies between "Hz:" and "dB:". It is only reported back; the band comes from
    // the line's position.
    if (!ParseNumber(line.substr(3, db - 3), hz) || !(hz > 0.0) || hz > 1.0e6) {
      return Refuse(read, kNotSpectrumFile, LineText(at) + ": the frequency is not a number of hertz");
    }
    double level = 0.0;
    const std::string_view levelText = line.substr(db + 3);
    // Old files carry an infinite level printed as "-1.#INF" (or rounded
    // to "-1.#J"); it stands for an empty band.
    if (levelText.find("-1.#") != std::string_view::npos) {
      level = kEmptyLevelDb;
    } else if (!ParseNumber(levelText, level) || level < kLowestFileLevelDb || level > kHighestFileLevelDb) {
      return Refuse(read, kNotSpectrumFile, LineText(at) + ": the level is not a number of dB");
    }
    read.frequencyHz[i] = hz;
    read.levelDb[i] = level;
    double amplitude = 0.0;
    // Loading a preferred file into P subtracts the scale centre, so a centre of 70 and a line of
    // 73 give 3 dB. Elsewhere, a preferred line equal to the centre (a value of 0 dB) is empty,
    // and other lines keep their absolute level.
    if (read.preferredFile && intoPreferred) {
      if (level - read.referenceDb > kHighestFileLevelDb) {
        return Refuse(read, kNotSpectrumFile, LineText(at) + ": the level lies far above the file's scale centre");
      }
      amplitude = AmplitudeOfLevel(level - read.referenceDb);
    } else if (read.preferredFile && level == read.referenceDb) {
      amplitude = 0.0;  // a preferred value of 0 dB is an empty band
    } else {
      amplitude = AmplitudeOfLevel(level);
    }
    // i stays below kSpectrumValues, so FileOrderBand never returns -1 here.
    s.amplitude[FileOrderBand(i)] = static_cast<float>(amplitude);
  }
  // A writer ends every line with a line feed; a last band line without
  // one may have lost digits.
  if (at == lines.size() && !text.empty() && text.back() != '\n') {
    return Refuse(read, kNotSpectrumFile, LineText(at - 1) + " is cut short (no line end)");
  }
  read.ok = true;
  return read;
}

// Read and parse failures both come back with kNotSpectrumFile; a parse detail gets the path
// prefixed.
SpectrumRead ReadSpectrumFile(const std::string& path, bool intoPreferred) {
  std::string text;
  std::string error;
  if (!ReadTextFile(path, kMaxSpectrumFileBytes, text, error)) {
    SpectrumRead read;
    return Refuse(read, kNotSpectrumFile, error);
  }
  SpectrumRead read = ParseSpectrumFile(text, intoPreferred);
  if (!read.ok) read.detail = path + ": " + read.detail;
  return read;
}

// The write goes through the platform's atomic helper. On failure the result carries
// kCannotCreateFile and the platform's error text.
FileWrite WriteTextFile(const std::string& path, const std::string& text) {
  FileWrite result;
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  std::string error;
  if (!ui::platform::WriteFileAtomically(path, bytes, error)) {
    result.message = kCannotCreateFile;
    result.detail = error;
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace apps::rm61
